// The export folder as the user chose it: the folders picked for that purpose
// in the native folder dialog, kept in a record in the application data
// directory that no page can write (its name begins with a dot, which the
// store service refuses, and no file-system scope reaches it). The
// preference default_export_location is only its display: a value the page
// wrote without the dialog names no folder the program saves into.
#pragma once

#include <string>

#include "shell/result.h"

namespace staged_output::export_folder {

// The record's file name inside the application data directory.
inline constexpr const char* kRecordName = ".export-folders.json";
inline constexpr size_t kMaxRecorded = 32;  // the oldest picks are forgotten first

// Where the record lives; empty when there is no application data directory
// (then nothing is recorded and no export folder counts).
std::string record_path();

// Adds a normalised folder to the record (as its newest entry) and writes the
// record beside itself and renames it into place, so a failed write keeps the
// old record. Fails with a sentence when it cannot be written.
shell::Status remember(const std::string& folder);

// True when the normalised folder is in the record as it is on disk now.
bool is_recorded(const std::string& folder);

// The refusal for an export folder that is not in the record.
std::string not_chosen(const std::string& folder);

// choose_export_folder {title?, defaultPath?}: the main and settings windows
// open the native folder dialog; the answer is recorded, written to the
// preference for display, and returned (null when cancelled). One such
// dialog at a time.
void register_commands();

// Tests name their own data directory (empty: the application's again).
void set_directory_for_tests(std::string directory);

}  // namespace staged_output::export_folder
