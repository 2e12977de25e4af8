// Extension -> MIME type, from the shared MIME database's "mime/globs2"
// files. KDE service menus name file kinds by MIME type; the catalogue names
// them by extension.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace shell_menu {

using MimeMap = std::map<std::string, std::string>;  // lower-case ASCII letters and digits -> MIME type

// The data folders in reading order: HOME/.local/share, then each absolute
// entry of XDG_DATA_DIRS (default "/usr/local/share:/usr/share").
std::vector<std::string> data_dirs(const std::string& home);

// Reads "<dir>/mime/globs2" of each folder. The highest weight wins; among
// equal weights the line read first. Unreadable files and malformed lines
// add nothing; never fails.
MimeMap mime_types_from(const std::vector<std::string>& dirs);
MimeMap mime_types_by_extension(const std::string& home);

// The MIME types of the given extensions, byte-sorted, without duplicates;
// unknown extensions add nothing.
std::vector<std::string> mimes_for(const std::vector<std::string>& extensions, const MimeMap& map);

}  // namespace shell_menu
