// Output names reserved beside the sources of a quick job: an empty
// placeholder claimed on disk at once, recorded with its source and the
// worker window that asked, until the page releases or discards it.
#pragma once

#include <optional>
#include <string>

#include "shell/json.h"
#include "shell/result.h"

namespace quick {

enum class OutputKind { File, Folder };
enum class Naming { Converted, Compressed };  // Compressed adds " (compressed)" to the stem

struct ReservedOutput {
    std::string path;  // the placeholder's full path
    bool folder = false;
};

shell::Json to_json(const ReservedOutput& output);

// Trimmed, leading dots removed, lower case; nullopt when empty or not made
// of ASCII letters, digits and "_".
std::optional<std::string> normalize_extension(const std::string& extension);

// Finds the first free name beside the source ("clip.mp4", "clip 2.mp4" …,
// never the source itself), creates it exclusively as an empty file or
// folder, admits it to the file-system scope and records it for `owner`.
// Fails with one sentence; nothing is created or recorded then.
shell::Result<ReservedOutput> reserve_output(const std::string& owner, const std::string& source,
                                             const std::string& extension, Naming naming, OutputKind kind);

// Forgets the owner's reservation of this path; the file stays. A path the
// owner did not reserve is left alone.
void release_output(const std::string& owner, const std::string& path);

// Forgets the owner's reservation and removes the placeholder while it is
// still empty (an empty file, an empty folder). Filled outputs stay.
void discard_output(const std::string& owner, const std::string& path);

// The owner is gone (window destroyed, page crashed): discards all its
// reservations as above.
void discard_outputs_of(const std::string& owner);

// True when some reservation has this source (compared as normalised paths).
bool is_reserved_source(const std::string& source);

void reset_reservations_for_tests();

}  // namespace quick
