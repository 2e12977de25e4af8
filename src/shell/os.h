// What the pages learn about the system: the user's locale and the
// platform's names. Reads the environment and /etc/os-release; any thread.
#pragma once

#include <optional>
#include <string>

namespace shell::os {

// The first of LC_ALL, LC_MESSAGES and LANG that is set, not empty and not
// "C"/"POSIX", as a language tag: "de_DE.UTF-8@euro" gives "de-DE". nullopt
// when none names a language.
std::optional<std::string> locale();

// The same rule over given values, for the environment-free tests.
std::optional<std::string> locale_from(const char* lc_all, const char* lc_messages, const char* lang);

// "linux", "x86_64" (the processor this build runs on), "unix".
std::string platform();
std::string arch();
std::string family();
// The distribution's VERSION_ID, else the kernel release.
std::string version();

}  // namespace shell::os
