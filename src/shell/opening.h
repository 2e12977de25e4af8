// Opening addresses and files with the desktop's default programs, and
// showing files in the file manager: the pages' opener service (open_url,
// reveal_item_in_dir: only the program's temporary entries and paths in the
// run-time scope) and the shell service's open.
#pragma once

#include <string>

#include "shell/result.h"

namespace shell::opening {

// Hands an address or a file:// URI to its default program. Any thread.
Status launch_default(const std::string& uri);

// What "plugin:shell|open" accepts: http, https, mailto and tel addresses.
bool is_web_or_contact_address(const std::string& text);

// Shows the item in the file manager, selected; when no file manager answers
// on the session bus, opens the folder that holds it. Blocking.
Status reveal(const std::string& path);

}  // namespace shell::opening
