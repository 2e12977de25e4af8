// Preview files: the posters and playback movies the editors make, stored as
// owned files ("vessa-temp-{uuid}.png" / ".mp4") directly in the system
// temporary directory, the space check before one is made, and the sentence
// a failed preview run shows. Stateless; safe from any thread. Which paths
// count as owned previews is compression_editor::is_owned_preview.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace preview_storage {

// Free space strictly below this is low; unknown free space never is.
inline constexpr uint64_t kLowSpaceBytes = 64ull * 1024 * 1024;

inline constexpr const char* kLowSpace = "Not enough free disk space for a preview. Free some space, then reopen the file.";
inline constexpr const char* kWriteFailed =
    "Couldn\u2019t write the preview. Check free disk space and temporary-folder permissions.";
inline constexpr const char* kTooLarge = "This image is too large for an automatic preview. You can still convert it.";
inline constexpr const char* kDecodeFailed = "Couldn\u2019t decode a preview of this file. You can still try converting it.";
// A preview's path goes to the page as text, so a folder whose name is not
// UTF-8 cannot hold one.
inline constexpr const char* kTempDirNotUtf8 =
    "The temporary folder\u2019s path is not valid UTF-8, so no preview can be made there.";

// Bytes an unprivileged process may still use on the file system of the
// temporary directory (looked up afresh); nullopt when it cannot be measured
// (a missing folder, a NUL in TMPDIR). Saturates at the largest value.
std::optional<uint64_t> available_bytes();

// True when `free_bytes` is known and below kLowSpaceBytes.
bool is_low_space(std::optional<uint64_t> free_bytes);

// The space check every preview command makes before it creates a file:
// fails with kLowSpace when available_bytes() is low. Runs nothing, logs nothing.
shell::Status check_space();

// The sentence for a failed preview run, from the tool's error output (lossy
// UTF-8): logs "Preview generation failed: " + the text as a warning, then
// picks by the lower-cased text and the free space (see the .cpp's table).
// Always one of the four sentences above, never the tool's own words.
std::string failure(std::string_view error_text);
// The same with the free space given, not measured (tests, and callers that
// measured already).
std::string failure(std::string_view error_text, std::optional<uint64_t> free_bytes);

// Creates a new empty preview file "vessa-temp-{uuid}.{extension}" directly
// in the temporary directory (O_EXCL|O_NOFOLLOW, mode 0600, so a planted
// name is never written through and private media stay private) before any
// tool writes it, and notes it as made by this process. Answers its path as
// text. Fails with kTempDirNotUtf8 (nothing created) when the folder's path
// is not valid UTF-8, with kWriteFailed when the file cannot be created.
// The caller removes it on failure (CreatedPreviews does that).
shell::Result<std::string> create_preview_file(std::string_view extension);

// Removes a preview file this call made; a failure to remove is ignored.
// Only a regular file or a link itself is unlinked, never a folder.
void remove_preview(const std::string& path);

// True when the file at `path` (links followed) is a regular file of at
// least one byte: what a tool run must leave for its preview to count.
bool has_content(const std::string& path);

// The previews one command call has made: removed together when the guard
// goes, unless keep() was called once the call succeeded.
class CreatedPreviews {
public:
    CreatedPreviews() = default;
    CreatedPreviews(const CreatedPreviews&) = delete;
    CreatedPreviews& operator=(const CreatedPreviews&) = delete;
    ~CreatedPreviews();

    // create_preview_file, and the new path is remembered here.
    shell::Result<std::string> create(std::string_view extension);
    // Remembers a path made another way (a tool's own output).
    void add(std::string path) { paths_.push_back(std::move(path)); }
    // Removes every remembered file now; the guard is empty afterwards.
    void remove_all();
    // Disarms: the files stay for the page.
    void keep() { paths_.clear(); }
    const std::vector<std::string>& paths() const { return paths_; }

private:
    std::vector<std::string> paths_;
};

}  // namespace preview_storage
