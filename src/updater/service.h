// The update service the updater drives: ask the endpoint whether a newer
// version exists, download the offered package into a file beside the
// program while hashing it, verify its minisign signature, put it in place
// of the program file atomically and start the new program. Blocking
// functions; never on the event loop. The wire format is in the README.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/json.h"
#include "shell/result.h"

namespace updater {

inline constexpr const char* kTarget = "linux";
inline constexpr const char* kArch = "x86_64";
inline constexpr const char* kUserAgent = "Morvane/2.1.2";

struct Config {
    std::string endpoint;                     // https, with {{target}}, {{arch}}, {{current_version}}
    std::string public_key;                   // a minisign public key file, base64 once more as configured
    std::optional<std::string> ca_file;       // replaces the system's roots; tests only
    std::string version;                      // the running program's, dotted
    std::chrono::milliseconds check_deadline{20'000};  // the whole endpoint query
    std::chrono::seconds request_timeout{600};         // any one request, whole transfer
    // Environment changes for the restarted program: a value, or none to unset.
    std::vector<std::pair<std::string, std::optional<std::string>>> restart_environment;
};

// From the configuration's updater section: "endpoints"[0] and "pubkey".
Config config_from_section(const shell::Json& section, std::string version);

// Set once at start-up. Test builds let MORVANE_TEST_UPDATER (a JSON file
// with "endpoint", "publicKey" and "caFile") replace the vendor's address,
// key and CA; a file that does not read leaves no address, so a test never
// reaches the vendor.
void configure(Config config);
Config current_config();

// What a check found newer: the handle installation works from.
struct Offer {
    std::string version;
    std::optional<std::string> notes;  // plain text
    std::string pub_date;
    std::string url;                   // https only
    std::string signature;             // the minisign signature file, base64 once more
};

// The endpoint address for this program: placeholders filled, URL-escaped.
std::string request_url(const std::string& endpoint, const std::string& version);

// "a" > "b" by semantic-version precedence; nullopt when either does not parse.
std::optional<bool> newer_version(std::string_view offered, std::string_view running);

// Reads the endpoint's answer: 204 is nothing newer; 200 carries {version,
// notes, pub_date, url, signature}, nothing newer unless strictly greater
// than `running`. Anything else, a malformed body or a url that is not
// https, is the failure text.
shell::Result<std::optional<Offer>> read_answer(long status, std::string_view body, std::string_view running);

struct CheckOutcome {
    enum class End { Answered, Failed, TimedOut } end = End::Answered;
    std::optional<Offer> offer;  // Answered: none when nothing is newer
    std::string failure;         // Failed: the diagnostic text
};
// Asks the endpoint once within the config's check deadline.
CheckOutcome ask_endpoint(const Config& config);

// A downloaded package that passed verification: a hidden file beside the
// program file, owned by the updater until installed or discarded.
struct Package {
    std::string path;
    uint64_t size = 0;
};

// The program file that "APPIMAGE" names, resolved: an absolute path to an
// existing regular file. None when unset, empty, relative or anything else.
std::optional<std::string> program_file(const char* appimage);

struct DownloadHandlers {
    std::function<void(uint64_t chunk, std::optional<uint64_t> total)> on_chunk;  // each piece received
    std::function<void()> on_complete;                                           // once, the last byte in
};
// Streams the offer's package into a new hidden file beside `program`
// (mode 0600 until installed), hashing it on the way, then verifies the
// minisign signature against the config's key and the offered version.
// Refused: no Content-Length, a body longer than announced, a status
// outside 200–299, an unsigned package, another key, another signed
// version. The file is removed on every failure.
shell::Result<Package> download_package(const Config& config, const Offer& offer, const std::string& program,
                                        const DownloadHandlers& handlers);

// The package takes the program file's place: its permission bits copied
// (never set-user or set-group bits), flushed,
// renamed over it, the folder flushed. On failure the program file is as it was.
shell::Status install_package(const Package& package, const std::string& program);

// Removes the package file (gone already is fine).
void discard_package(const Package& package);

// Releases the single-instance name, starts `program` on its own, with the
// config's environment changes, and asks the event loop to end.
shell::Status restart(const Config& config, const std::string& program);

}  // namespace updater
