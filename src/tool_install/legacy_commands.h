// The older per-tool commands beside the catalogue installer: three version
// checks that answer one summary sentence (FFmpeg with Pandoc and
// ImageMagick, LibreOffice, TeX), clearing a legacy "installed" flag, and
// the two steps that follow the older zip download of all tools: unpacking
// the zip and marking the tools executable. The checks print their
// progress lines on standard output. Everything here blocks.
#pragma once

#include <string>
#include <vector>

#include "shell/result.h"

namespace tool_install {

// The hidden folder's copy (~/.morvane/{name}/bin/{name}, else
// ~/.morvane/{name}/{name}) first, then the bare name on PATH; each run is
// the version probe with its 90 s limit. After a local failure L and a
// system failure G: "local {name}: {L}; system {name}: {G}".
shell::Result<std::string> check_local_then_global(const std::string& name, const std::vector<std::string>& args);

// "FFmpeg: {}; Pandoc: {}; Magick {}", or "{Tool} check failed: {}" for the
// first that fails.
shell::Result<std::string> check_ffmpeg_and_pandoc();
// "Libreoffice: {}", "Libreoffice: {} (LibreOffice Flatpak)", or
// "Libreoffice check failed: {}; LibreOffice Flatpak check failed: {}".
shell::Result<std::string> check_libreoffice();
// pdflatex with the TeX folders first on its PATH: "TeX/LaTeX: {}", or
// "Could not spawn pdflatex: {}", "TeX/LaTeX not found", "pdflatex produced
// empty output".
shell::Result<std::string> check_tex();

// Sets the tool's legacy flag in "settings.json" to a plain false: "tex",
// "raw", "libreoffice" or "ffmpeg"; "Invalid tool specified" otherwise.
shell::Status clear_installation(const std::string& tool);

// Unpacks a zip without its top folder into the target: every entry into a
// staging folder inside the target first, moved into place only when all of
// them passed. Refuses "..", "." and absolute names ("Invalid file path in
// zip: {}") and links, devices and FIFOs ("Refused to unpack {}"); bounded
// by the free space and 20 × the zip's size. A stale folder named like the
// top folder is removed afterwards unless it is a tool folder, "receipts",
// ".downloads" or was written by this run. The zip is deleted on success.
shell::Status extract_zip(const std::string& zip, const std::string& target);

// Makes every folder below the folder traversable, then sets the six fixed
// tool programs and every "*.dylib" to 0755. Links are never followed:
// a tool program that is a link fails.
shell::Status mark_files_as_executable(const std::string& folder);
void chmod_dirs_traversable(const std::string& folder);
void collect_dylibs_inner(const std::string& folder, std::vector<std::string>& found);

// A path in its quoted debug form: "\"", "\\" and control characters
// escaped, bytes that are not UTF-8 as \xNN.
std::string quoted_path(const std::string& path);

// The older download of all tools as one zip into ~/.morvane, limited to
// what the verified catalogue lists: `url` must be one of an asset's two
// addresses and `sha256` that asset's digest (letter case ignored), else
// "This download is not in the signed tool catalogue" before any request; a
// catalogue that cannot be loaded answers its own failure. The body is
// streamed and checked against the digest before extract_zip sees it, then
// the tools are marked executable and the answer is check_ffmpeg_and_pandoc's.
// Sends "download_progress" (percent, a number) to every window. Blocking.
shell::Result<std::string> download_dependencies(const std::string& url, const std::string& sha256);

// check_ffmpeg_and_pandoc, check_libreoffice, check_tex, download_dependencies
// (on the worker pool) and clear_installation.
void register_legacy_commands();

}  // namespace tool_install
