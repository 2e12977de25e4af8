// The application context: the embedded configuration read once, before the
// shell starts, and immutable afterwards.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/assets.h"
#include "shell/json.h"
#include "shell/permissions.h"
#include "shell/result.h"

namespace app {

struct SemanticVersion {
    unsigned major = 0, minor = 0, patch = 0;
    std::string pre_release, build;  // empty when absent
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::vector<std::string> authors;
    std::string description;
    std::string component_name;
};

struct DeclaredWindow {
    shell::WindowConfig config;
    bool create = true;  // false: the shell opens it only when asked
};

struct AppContext {
    std::string product_name;
    std::string identifier;  // names the data directory and the bus name
    std::string version;     // dotted text, as stored by the tool-setup record
    PackageInfo package;
    std::vector<DeclaredWindow> windows;
    shell::Json updater;     // the updater section as data
    shell::Json security;
    // Grants and scopes of the shell's services, from config/permissions.json.
    std::shared_ptr<const shell::permissions::Authority> permissions;
};

// Parses "2.1.2", "1.0.0-rc.1+b5"; fails on anything else.
shell::Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Builds the context from the embedded configuration and permission table;
// a label glob that does not compile fails it like any broken literal.
shell::Result<AppContext> build_context(std::string_view config_json,
                                        std::string_view permissions_json = shell::assets::config_file("permissions.json"));

// The context of this run; only valid once install_context() was called.
const AppContext& context();
bool context_installed();
void install_context(AppContext context);

}  // namespace app
