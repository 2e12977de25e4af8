/*
 * Answers the platform questions a window may ask through commands. The OS key is worked out from
 * the kernel's type name, read from /proc on each call and mapped by platform_key(). The
 * notification commands return fixed values and consult no service.
 */
#include "app/platform_commands.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "shell/commands.h"

namespace app::platform_commands {

// The match is exact and case-sensitive, and the architecture part is a constant.
shell::Result<std::string> platform_key(const std::string& os_type) {
    if (os_type == "Linux") return std::string("linux_x86_64");
    if (os_type == "Darwin") return std::string("mac_x86_64");
    if (os_type == "Windows") return std::string("windows_x86_64");
    return shell::fail("Unsupported OS: " + os_type);
}

shell::Result<std::string> get_user_os() {
    std::ifstream file("/proc/sys/kernel/ostype");
    if (!file) return shell::fail(std::string("Failed to get OS type: ") + std::strerror(errno));
    std::stringstream text;
    text << file.rdbuf();
    std::string type = text.str();
    // The kernel ends the value with a newline; left in place, "Linux\n" would match no known
    // type.
    if (!type.empty() && type.back() == '\n') type.pop_back();
    return platform_key(type);
}

void register_commands() {
    using namespace shell::commands;
    register_command({"get_user_os", Mode::Async, {}, [](const Call&) -> shell::Result<shell::Json> {
                          auto key = get_user_os();
                          // The error text of either step, reading or mapping, reaches the caller
                          // unchanged.
                          if (!key) return key.take_error();
                          return shell::Json(key.value());
                      }});
    // Opens nothing and answers null, so a page can call it without a special case.
    register_command({"open_notification_settings", Mode::Sync, {},
                      [](const Call&) -> shell::Result<shell::Json> { return shell::Json(nullptr); }});
    // Desktop notifications need no permission here.
    register_command({"request_notification_permission", Mode::Sync, {},
                      [](const Call&) -> shell::Result<shell::Json> { return shell::Json(nullptr); }});
    register_command({"notification_permission", Mode::Async, {},
                      [](const Call&) -> shell::Result<shell::Json> { return shell::Json("allowed"); }});
}

}  // namespace app::platform_commands
