/*
 * Answers questions about the system from the environment, uname and /etc/os-release, reading them
 * afresh on each call and keeping no state of its own. register_os publishes the functions as
 * "plugin:os|" commands that take no arguments and answer on the event-loop thread; a missing
 * locale reaches the page as JSON null.
 */
#include "shell/os.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>

#include "shell/router.h"

namespace shell::os {

// A value that names no language passes the turn to the next one: LC_ALL "C.UTF-8" with LANG
// "pt_BR.UTF-8" gives "pt-BR".
std::optional<std::string> locale_from(const char* lc_all, const char* lc_messages, const char* lang) {
    for (const char* value : {lc_all, lc_messages, lang}) {
        if (!value || !*value) continue;
        std::string text = value;
        if (text == "C" || text == "POSIX" || text.rfind("C.", 0) == 0) continue;
        // "language_TERRITORY.codeset@modifier": only the first two count.
        text = text.substr(0, text.find_first_of(".@"));
        // ".UTF-8" is empty after the cut and counts as unset.
        if (text.empty()) continue;
        for (char& c : text)
            if (c == '_') c = '-';
        return text;
    }
    return std::nullopt;
}

std::optional<std::string> locale() {
    return locale_from(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

std::string platform() { return "linux"; }

std::string arch() {
    utsname names{};
    if (uname(&names) == 0) return names.machine;
    return "x86_64";
}

std::string family() { return "unix"; }

std::string version() {
    std::ifstream release("/etc/os-release");
    std::string line;
    while (std::getline(release, line)) {
        if (line.rfind("VERSION_ID=", 0) != 0) continue;
        // 11 is the length of "VERSION_ID=".
        std::string value = line.substr(11);
        // The size test keeps a lone quote from counting as both ends, where size() - 2 would wrap
        // around.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (!value.empty()) return value;
    }
    utsname names{};
    return uname(&names) == 0 ? names.release : "";
}

}  // namespace shell::os

namespace shell::router {

void register_os() {
    struct Row {
        const char* verb;
        Json (*answer)();
    };
    // Static because the registered lambdas keep references to these rows after the function
    // returns.
    static const Row rows[] = {
        {"locale", [] { auto tag = os::locale(); return tag ? Json(*tag) : Json(nullptr); }},
        {"platform", [] { return Json(os::platform()); }},
        {"os_type", [] { return Json(os::platform()); }},
        {"arch", [] { return Json(os::arch()); }},
        {"family", [] { return Json(os::family()); }},
        {"version", [] { return Json(os::version()); }},
        {"exe_extension", [] { return Json(""); }},
    };
    for (const Row& row : rows)
        add({std::string("plugin:os|") + row.verb, Runs::Main, [&row](const Call&) -> Result<Json> { return row.answer(); }});
}

}  // namespace shell::router
