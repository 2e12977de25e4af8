// The menu catalogue the page sends to the menu writer: its labels, the
// conversions per source extension and the compressible extensions.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "shell/json.h"
#include "shell/result.h"

namespace shell_menu {

struct MenuLabels {
    std::string convert_to;  // "convertTo": KDE submenu, Nemo names, Nautilus folder
    std::string compress;
    std::string open;
    std::string balanced;
    std::string smallest;
    std::string needs;       // holds "{tool}", replaced by a needs text
};

struct ShellMenu {
    MenuLabels labels;
    std::map<std::string, std::vector<std::string>> popular;               // source -> targets, best first
    std::map<std::string, std::vector<std::vector<std::string>>> targets;  // source -> [target, needs?, …]
    std::vector<std::string> compress;
    bool compress_enabled = true;  // absent in the JSON means true
};

// Reads the page's `menu` value. Keys other than labels, popular, targets,
// compress and compressEnabled are skipped whatever they hold. A failure is
// the JSON reader's sentence ("missing field `labels`", "invalid type: null,
// expected a boolean"). Values are taken as they stand; the plan checks them.
shell::Result<ShellMenu> read_shell_menu(const shell::Json& value);

}  // namespace shell_menu
