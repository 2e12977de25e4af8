// Which window made which owned temporary file, so that a window's leftover
// files go when it closes and every window's go at exit. The page removes
// its files as their results are cleared; this is the net below it for a
// page that closed, crashed or never got to it. Thread-safe.
#pragma once

#include <cstddef>
#include <string>

namespace temp_files::registry {

// Records an owned file that write_temp_file made for the window `label`.
// A path that is not an owned name ("vessa-temp-…") directly in a folder is
// ignored. Entries whose files are gone are forgotten now and then, so a
// long-lived window does not grow the record without bound.
void record(const std::string& label, const std::string& path);

// Removes the files recorded for `label`, with the files named after them
// ("<owned name>-0.log", "<owned name>.cutree", …: what a tool writes beside
// a name it was given), and forgets them. Only regular files and links (the
// link itself) are removed, never a folder and never another name. Answers
// how many were removed.
size_t remove_window(const std::string& label);

// remove_window for every window; the program's exit path.
size_t remove_all();

// How many files are recorded for `label` (for tests).
size_t recorded(const std::string& label);

// The names of owned files this process made or chose, whatever the window:
// every new_owned_path (so write_temp_file's files and the previews). Only
// such a name can pass the owned-preview test, so a look-alike planted in a
// shared temporary folder never does. Names whose files are long gone are
// forgotten now and then.
void note_made(const std::string& path);
// Whether `name` (a last path component) was noted by note_made.
bool was_made_here(const std::string& name);

}  // namespace temp_files::registry
