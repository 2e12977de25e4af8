// The confinement of a tool child: a new user and network namespace with no
// interface up (no network at all), and a Landlock ruleset that lets it read
// the system's program and data folders plus what the grants name, and write
// only the folders the grants name. The ruleset is built in the parent; the
// child enters it between clone and exec with async-signal-safe calls only.
// Where the kernel offers neither, a child runs unconfined and the log says
// once which protection is missing.
#pragma once

#include <string>
#include <vector>

#include "conversion_jobs/fd.h"
#include "shell/result.h"

namespace tool_sandbox {

struct Grants {
    std::vector<std::string> programs;  // folders read and run with everything below (the tool's own)
    std::vector<std::string> inputs;    // files read only; a missing one is skipped
    std::vector<std::string> beside;    // folders whose entries below are read, hidden ones and links never
    std::vector<std::string> writable;  // folders read and written with everything below; must exist
    std::vector<std::string> sockets;   // folders where it may only make and remove sockets and files (a fixed pipe folder)
};

struct Support {
    bool namespaces = false;  // a new user + network namespace can be made here
    int landlock_abi = 0;     // 0: no Landlock
};
// Probed once per process (forks a short child the first time). Any thread.
const Support& support();

// What a child enters. Move-only; the ruleset descriptor is close-on-exec.
struct Confinement {
    conversion_jobs::UniqueFd ruleset;  // -1: no Landlock ruleset
    bool namespaces = false;            // clone the child into new user + network namespaces
    char uid_map[32] = {}, gid_map[32] = {};  // "<id> <id> 1": the ids mapped to themselves
};

// Builds the ruleset for the grants (blocking: the beside folders are walked,
// at most kBesideEntries entries). Never fails: a protection the kernel lacks
// is left out and logged once (and everything, after
// set_confinement_for_tests(false)).
Confinement prepare(const Grants& grants);
inline constexpr size_t kBesideEntries = 4096;

// Tests whose scripted tools note their starts in the test's own folders
// run them unconfined. On unless turned off; any thread.
void set_confinement_for_tests(bool on);

// In the child, after clone with the namespace flags the confinement asks
// for: maps the ids, sets no_new_privs and restricts itself to the ruleset.
// Async-signal-safe; answers 0 or an errno.
int enter(const Confinement& confinement) noexcept;

// True for a file whose format loads resources by relative name from its own
// folder (Markdown, HTML, SVG, office documents, LaTeX), by extension.
bool reads_files_beside(const std::string& path);

}  // namespace tool_sandbox
