// One running instance per user session. The first process owns a
// well-known name on the session bus; a later one hands its launch
// arguments to the owner and ends before creating any window.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace shell::single_instance {

inline constexpr const char* kInterface = "org.SingleInstance.DBus";
inline constexpr const char* kMethod = "ExecuteCallback";

// "co.example.app" -> "co.example.app.SingleInstance"
std::string bus_name(const std::string& identifier);
// "co.example.app" -> "/co/example/app/SingleInstance"; characters outside
// [A-Za-z0-9_] become "_" so any identifier gives a valid object path.
std::string object_path(const std::string& identifier);

// Called for every later launch, on the event-loop thread, with the other
// process's arguments (program path first) and working directory ("" when
// it could not be read).
using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;

enum class Role {
    Primary,        // this process owns the name and serves hand-overs
    Unregistered,   // no bus or the name could not be taken: runs alone
};

// The sentence that refuses a launch argument whose bytes are not UTF-8
// (D-Bus strings and the page's JSON carry only UTF-8). The name is shown
// with its valid parts as they are and every other byte as "\xNN".
std::string non_utf8_refusal(const std::string& argument);

// Tries to become the running instance. When another process already owns
// the name it hands `args` and the working directory over, waits for the
// call and ends this process: status 0 when the owner took the call, 1 with
// a sentence on standard error when it could not be reached. Arguments that
// are not UTF-8 are not handed over: each is refused on standard error with
// non_utf8_refusal and the others go on (a program path that is not UTF-8
// is sent as its display name).
Role claim_or_hand_over(const std::string& identifier, const std::vector<std::string>& args, Callback callback);

// Gives the name up and stops serving hand-overs, so that a program started
// next becomes the running instance. Blocking (one bus round trip); nothing
// happens when this process never owned the name.
void release();

}  // namespace shell::single_instance
