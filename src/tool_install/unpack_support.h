// What the two archive readers of the tool manager share: the rule for an
// entry name, the size bound, and a thread whose working folder is the
// staging folder, so that entries stay relative to it while the rest of the
// process keeps its own folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace tool_install::unpack {

// The components of a relative name, empty ones (doubled or trailing "/")
// dropped; nullopt for an empty or absolute name, "." or "..", or text that
// is not UTF-8.
std::optional<std::vector<std::string>> plain_components(const std::string& name);
std::string join(const std::vector<std::string>& parts, size_t from = 0);

// What an archive may unpack to: at most `ratio` × its own size, and no
// more than the free space when that is known. Sums saturate.
class SizeBudget {
public:
    SizeBudget(uint64_t archive_size, uint64_t ratio, std::optional<uint64_t> free_bytes);
    enum class Over { No, Ratio, Space };
    Over add(uint64_t bytes);  // counts the bytes; which bound the total crossed, if any

private:
    uint64_t by_ratio_, total_ = 0;
    std::optional<uint64_t> free_;
};

// Runs the work on a thread of its own whose working folder (and only its)
// is the folder, and waits for it. Fails with the system's text when the
// thread cannot get a private working folder or enter the folder.
shell::Status in_folder(const std::string& folder, const std::function<shell::Status()>& work);

// The symbolic link at `link` (relative to the working folder), followed
// through the links already on disk, stays in the folder named by the
// link's first component. Missing components are taken as written.
bool link_stays_inside(const std::vector<std::string>& link, const std::string& target);

// A random version-4 UUID in lower-case hyphenated form.
std::string random_uuid();

}  // namespace tool_install::unpack
