// Committing a finished conversion to where the user wants it: the bytes go
// into a hidden ".morvane-XXXXXX" file (owner-only while it is written)
// beside the destination, which is flushed and renamed over it, so the
// destination is always either the old file or the whole new one. A new
// file gets the mode the user's umask gives (0666 minus the umask); a
// replaced one keeps the old file's permission bits (set-id bits dropped).
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "busy_file/busy_file.h"
#include "conversion_jobs/jobs.h"
#include "shell/result.h"

namespace staged_output {

inline constexpr const char* kOutsideScope = "Converted file or destination is outside the permitted scope";

// Whether an existing destination may be replaced.
enum class Replace {
    Allowed,  // the user's save-dialog answer, a reservation, an owned temporary file
    Never,    // anything else: only a new file is created; an existing one is refused
};

// Copies source into a staged file beside destination in 1 MiB chunks (the
// job is checked before each), flushes it and places it with the busy
// retries and the copy fallback. The source is never touched; on failure no
// staged file remains and the destination is as it was. With Replace::Never
// a destination that exists (also one that appears meanwhile) fails with
// shell::fs_scope::kNotReplaceable + destination. Blocking.
shell::Result<busy_file::Placed> commit_completed_file(const std::string& label, const conversion_jobs::Id& id,
                                                       const std::string& source, const std::string& destination,
                                                       Replace replace = Replace::Allowed);

// The sentence for the user, or nullopt when the first rename succeeded.
std::optional<std::string> notice(const busy_file::Placed& placed);

// The fallback: writes the staged content over destination in place. The old
// content is kept in a hidden backup beside it first and written back when
// the copy fails (a destination that did not exist is removed again). With
// Replace::Never it only creates a new file (EEXIST otherwise).
std::optional<busy_file::StepError> copy_into_place(int staged_fd, const std::string& destination,
                                                    Replace replace = Replace::Allowed);

// The permission bits a new file gets here: 0666 minus the process's umask
// (read without changing it).
mode_t new_file_mode();

// Commits like commit_completed_file but never replaces a file: the staged
// copy takes the first free one of "name.ext", "name (1).ext", "name (2).ext"
// … in folder (a name is taken the moment anything of that name exists).
// file_name is one path component. Answers the path taken; on failure no
// staged file remains. Blocking.
shell::Result<std::string> commit_to_free_name(const std::string& label, const conversion_jobs::Id& id,
                                               const std::string& source, const std::string& folder,
                                               const std::string& file_name);

// A document and the files it refers to by name, saved together.
struct BundleFiles {
    std::vector<std::string> sources;     // owned temporary files, in order; the first is the document
    std::vector<std::string> file_names;  // one plain name per source, unique ignoring case
    std::string folder;                   // normalised; the caller checked the scope
    std::string folder_name;              // base of a collision folder; reduced to a safe name here
};

struct BundleSaved {
    std::string destination_directory;  // folder itself, or the collision folder made in it
    std::vector<std::string> saved_paths;  // in the order of the sources
    bool used_collision_directory = false;
};

// Saves every file under its own name, as new files only. When any name is
// taken in folder, all go into a new "<safe folder_name>-files" (then
// " (2)" … " (9999)") made in it instead. A failure removes the files placed
// so far (and a collision folder made for them, when it is empty again); a
// name that got taken in folder meanwhile gets one retry into a new collision
// folder. Names and counts are checked again here. Blocking.
shell::Result<BundleSaved> commit_bundle(const std::string& label, const conversion_jobs::Id& id, const BundleFiles& files);

// The file-name part shared with the page: runs of anything but ASCII
// letters, digits, ".", "_" and "-" become one "-", outer "-" go, at most
// 100 characters; fallback when nothing is left.
std::string safe_name(const std::string& text, const std::string& fallback);

// A plain copy with the source's permission bits, written beside the
// destination and renamed over it. Blocking.
shell::Status copy_file_preserving_resources(const std::string& source, const std::string& destination);

// Called on the copying thread after each chunk of a staged copy with the
// bytes written so far, so tests can watch a commit mid-copy. Empty: none.
void set_copy_hook_for_tests(std::function<void(off_t)> hook);

void register_commands();

}  // namespace staged_output
