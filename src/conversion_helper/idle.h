// The idle conversion helper: this executable started once in helper mode
// ("--idle-conversion-helper"), its libraries loaded and relocated, waiting
// on a socket. Each helper run it is asked for is a fork of it that the
// kernel makes a child of the program (CLONE_PARENT), so the run is waited
// for, cancelled and killed exactly as a started helper is; the fork takes
// the run's arguments, environment, folder, descriptors and confinement and
// serves the request as a freshly started helper would.
// An idle helper that is missing, not ready yet or gone costs only the
// start-up it would have saved: the run is started the usual way, and a gone
// helper is replaced on the event-loop thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conversion_jobs/jobs.h"
#include "shell/result.h"

namespace conversion_helper {

inline constexpr const char* kIdleFlag = "--idle-conversion-helper";

// The running program's own executable, from /proc/self/exe.
shell::Result<std::string> running_executable();

// Starts the idle helper of `executable` (empty: the running program) unless
// one runs already. Call it on the event-loop thread: the helper and every
// fork of it go when the thread that started them ends.
shell::Status start_idle_helper(const std::string& executable = {});

// Ends the idle helper and reaps it; nothing when none runs. Any thread.
void stop_idle_helper();

// The idle helper's pid while one runs; ready: it has loaded and waits.
std::optional<pid_t> idle_helper_pid();
bool idle_helper_ready();

// The starter for one run of `executable`: empty when no idle helper of that
// executable runs. When it answers an errno with *fall_back set, nothing was
// started and the caller starts the run the usual way; other errnos are the
// run's own start failure (its confinement could not be entered).
conversion_jobs::Starter idle_starter(const std::string& executable, std::shared_ptr<bool> fall_back);

// True in a run forked from the idle helper (for tests).
bool forked_from_idle_helper();

// The helper side: serves the channel on standard output until the program
// closes it. Answers the exit status; a fork returns never.
int serve_idle_helper();

}  // namespace conversion_helper
