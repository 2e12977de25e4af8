// Every launch of the executable, first or handed over by a second one,
// passes through handle_launch: right-click work becomes a quick job for a
// worker window, anything else shows (or creates) the main window.
#pragma once

#include <string>
#include <vector>

#include "quick/request.h"
#include "shell/result.h"

namespace quick {

enum class Launch { Initial, HandedOver };

// Parses the launch arguments (program path first) and acts on them. Safe
// from any thread: window work runs on the event-loop thread and is waited
// for. Fails only when the main window should open and cannot.
shell::Status handle_launch(const std::vector<std::string>& launch_args, Launch launch);

// Queues one parsed request: "open" goes to the main window, anything else
// to a worker window ("quick", or "quick-job-" + the job id while "quick"
// is busy), built hidden when missing and told with "quick://jobs". A
// worker window that cannot be built undoes the job and tells the user.
void submit(const QuickRequest& request);

// [main] Leaves background mode and shows and focuses the main window,
// creating it from the declared configuration when it does not exist.
shell::Status create_main_window();

// Admits the files to the file-system scope, queues them for the main
// window's page, opens the main window and sends it "main://open-files".
// Failures are reported on standard error; the files stay queued.
void open_in_main_window(const std::vector<std::string>& files);

// [main] A window is gone: a worker's job, busy mark, owned files and empty
// placeholders go with it; the main window's end either leaves the workers
// to finish in background mode or closes the idle hidden worker.
void on_window_destroyed(const std::string& label);

// Destroys a worker window once the current callback has returned (its own
// command reply, a signal handler). Any thread.
void close_worker_later(const std::string& label);

// [main] A window's page process ended. A worker window is closed (so its
// state is cleaned up as above) and is not given new jobs meanwhile.
void on_page_crashed(const std::string& label);

}  // namespace quick
