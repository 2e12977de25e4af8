/*
 * Takes a program installed as a single file through an update: ask_endpoint() fetches and judges
 * an answer, download_package() writes the offered package beside the program and verifies its
 * signature, install_package() renames it over the program, and restart() starts the result. The
 * Config set by configure() is the shared state here; current_config() copies it out under the
 * mutex, so network work runs without the lock. A Package is returned only after verification, and
 * from then on the caller owns its file and must install or discard it.
 */
#include "updater/service.h"

#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>

#include "shell/app.h"
#include "shell/single_instance.h"
#include "disk_writer/disk_writer.h"
#include "signature/signature.h"
#include "tool_install/http_client.h"

extern char** environ;

namespace updater {
namespace {

namespace http = tool_install::http;

// 1 MiB, 1048576 bytes.
constexpr size_t kMaxAnswer = 1u << 20;            // the endpoint's JSON answer
constexpr std::chrono::seconds kStallLimit{60};    // a download below 1 byte/s this long fails

std::mutex g_config_mutex;
Config g_config;

std::string system_text(int code) { return std::strerror(code); }

// The search resumes after the inserted text, so a replacement that contains `from` isn't expanded
// again. `from` must not be empty, as it would match without end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Percent-encodes everything but the unreserved characters: "1.2.0+5" becomes "1.2.0%2B5", so the
// plus can't be read as a space in a query.
std::string escaped(const std::string& value) {
    g_autofree char* text = g_uri_escape_string(value.c_str(), nullptr, FALSE);
    return text ? text : "";
}

// Beyond the scheme, compared without case, this demands a non-empty host and refuses an address
// that carries user information.
bool is_https(const std::string& url) {
    g_autoptr(GUri) uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return false;
    const char* host = g_uri_get_host(uri);
    return g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0 && host && *host && !g_uri_get_userinfo(uri);
}

// Semantic version 2.0.0: the core numbers and the pre-release identifiers;
// build metadata does not take part in precedence.
struct Version {
    uint64_t core[3] = {0, 0, 0};
    std::vector<std::string> pre;
};

// Digits only, of any length; the value may exceed what 64 bits hold.
bool numeric(std::string_view id) { return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos; }

bool parse_number(std::string_view text, uint64_t& out) {
    // "0" passes and "01" doesn't. A number too large for 64 bits fails in from_chars, which makes
    // the whole version invalid.
    if (!numeric(text) || (text.size() > 1 && text.front() == '0')) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part. The
// callers rely on this to reject stray separators. The parts are views into `text`, which must
// outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

bool valid_identifier(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!g_ascii_isalnum(c) && c != '-') return false;
    return true;
}

// Strict parsing, with no prefix such as "v" accepted. "1.2.0-rc.1+b5" loses "b5" first, then
// yields the identifiers "rc" and "1", and leaves "1.2.0" as the core.
std::optional<Version> parse_version(std::string_view text) {
    Version v;
    // Build metadata goes first because it may contain hyphens: in "1.0.0+a-b" there is no
    // pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto id : split(text.substr(plus + 1), '.'))
            if (!valid_identifier(id)) return std::nullopt;
        text = text.substr(0, plus);
    }
    // The first hyphen is the separator; later ones belong to an identifier, as in "1.0.0-rc-1".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            // A leading zero is refused only in purely numeric identifiers: "01" fails, "0a"
            // passes. compare() depends on this.
            if (!valid_identifier(id) || (numeric(id) && id.size() > 1 && id.front() == '0')) return std::nullopt;
            v.pre.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (!parse_number(core[i], v.core[i])) return std::nullopt;
    return v;
}

// <0, 0, >0 as a precedes, equals or follows b.
int compare(const Version& a, const Version& b) {
    for (int i = 0; i < 3; ++i)
        if (a.core[i] != b.core[i]) return a.core[i] < b.core[i] ? -1 : 1;
    // With equal cores, a release outranks its pre-releases: 1.0.0 follows 1.0.0-rc.1.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const std::string &x = a.pre[i], &y = b.pre[i];
        if (x == y) continue;
        bool nx = numeric(x), ny = numeric(y);
        // Without leading zeros the longer number is the larger one, and equal lengths compare as
        // text. So "9" precedes "10", and no length can overflow.
        if (nx && ny) return x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : (x < y ? -1 : 1);
        if (nx != ny) return nx ? -1 : 1;  // numeric identifiers come first
        return x < y ? -1 : 1;
    }
    // When the shared identifiers are equal, the longer list wins: 1.0.0-rc precedes 1.0.0-rc.1.
    return a.pre.size() == b.pre.size() ? 0 : (a.pre.size() < b.pre.size() ? -1 : 1);
}

// An empty file gives an empty string; nullopt means it couldn't be opened.
std::optional<std::string> read_small_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

#ifdef MORVANE_TEST_COMMANDS
// Test builds: the endpoint, key and CA from a file of the test's.
void apply_test_config(Config& config) {
    const char* file = std::getenv("MORVANE_TEST_UPDATER");
    // Without the variable, the configured values stay as they are.
    if (!file || !*file) return;
    std::string error;
    auto text = read_small_file(file);
    shell::Json json = text ? shell::parse_json(*text, &error) : shell::Json();
    auto string_of = [&](const char* key) -> std::optional<std::string> {
        if (!json.is_object()) return std::nullopt;
        auto it = json.find(key);
        if (it == json.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto endpoint = string_of("endpoint"), key = string_of("publicKey"), ca = string_of("caFile");
    if (!endpoint || !key) {
        // Never fall back to the vendor from a test: no address, no key.
        std::fprintf(stderr, "MORVANE_TEST_UPDATER=%s: needs \"endpoint\" and \"publicKey\" strings\n", file);
        config.endpoint.clear();
        config.public_key.clear();
        return;
    }
    config.endpoint = *endpoint;
    config.public_key = *key;
    config.ca_file = ca;
}
#endif

// The package file while it is being written: removed unless disarmed.
struct PackageGuard {
    std::string path;
    int fd = -1;
    bool armed = true;
    ~PackageGuard() {
        if (fd >= 0) close(fd);
        if (armed && !path.empty()) unlink(path.c_str());
    }
};

// Expects an absolute path, such as program_file() returns. "/prog" gives "/", since cutting
// before the slash would leave nothing.
std::string folder_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

shell::Status verify_whole_file(const signature::MinisignSignature& s, const signature::MinisignKey& key, int fd,
                                uint64_t size) {
    // mmap refuses a length of zero, so an empty file is checked as an empty view.
    if (size == 0) return signature::check_minisign_file(s, key, {});
    // The mapping starts at offset 0 whatever the descriptor's position, so the file needs no
    // rewind after writing.
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return shell::fail("Couldn't read the download back: " + system_text(errno));
    auto checked = signature::check_minisign_file(s, key, std::string_view(static_cast<const char*>(mapped), size));
    munmap(mapped, size);
    return checked;
}

}  // namespace

// Takes the first endpoint and no other. Missing or wrongly typed entries raise no error here;
// they keep the Config defaults, and an empty endpoint is reported later by ask_endpoint().
Config config_from_section(const shell::Json& section, std::string version) {
    Config config;
    config.version = std::move(version);
    if (!section.is_object()) return config;
    if (auto it = section.find("endpoints"); it != section.end() && it->is_array() && !it->empty() &&
                                             it->front().is_string())
        config.endpoint = it->front().get<std::string>();
    if (auto it = section.find("pubkey"); it != section.end() && it->is_string()) config.public_key = it->get<std::string>();
    return config;
}

void configure(Config config) {
    std::lock_guard lock(g_config_mutex);
    g_config = std::move(config);
}

Config current_config() {
    Config config;
    {
        std::lock_guard lock(g_config_mutex);
        config = g_config;
    }
#ifdef MORVANE_TEST_COMMANDS
    // Applied to the copy, after the lock is released: the file is read again at each call and the
    // shared Config stays unchanged.
    apply_test_config(config);
#endif
    return config;
}

// The replacements can run one after another because escaping encodes braces, so an inserted value
// can't form another placeholder. An endpoint without placeholders is used unchanged.
std::string request_url(const std::string& endpoint, const std::string& version) {
    std::string url = replace_all(endpoint, "{{target}}", escaped(kTarget));
    url = replace_all(url, "{{arch}}", escaped(kArch));
    return replace_all(url, "{{current_version}}", escaped(version));
}

// nullopt means that one of the two doesn't parse, which is different from false, "not newer".
// 1.2.0 is newer than 1.2.0-rc.1; 1.2.0+2 is not newer than 1.2.0+1.
std::optional<bool> newer_version(std::string_view offered, std::string_view running) {
    auto a = parse_version(offered), b = parse_version(running);
    if (!a || !b) return std::nullopt;
    return compare(*a, *b) > 0;
}

// Has three results: an Offer, an empty optional when there is nothing newer, and an error. A 204
// means nothing newer and its body is ignored.
shell::Result<std::optional<Offer>> read_answer(long status, std::string_view body, std::string_view running) {
    if (status == 204) return std::optional<Offer>();
    if (status != 200) return shell::fail("the update endpoint answered " + http::status_text(status));
    std::string error;
    shell::Json json = shell::parse_json(body, &error);
    if (!json.is_object()) return shell::fail("the update endpoint's answer is not a JSON object: " + error);
    auto text = [&](const char* key, bool required) -> shell::Result<std::optional<std::string>> {
        auto it = json.find(key);
        // A JSON null counts as a missing field, while another type is an error even for an
        // optional one.
        if (it == json.end() || it->is_null()) {
            if (required) return shell::fail(std::string("the update answer has no ") + key);
            return std::optional<std::string>();
        }
        if (!it->is_string()) return shell::fail(std::string("the update answer's ") + key + " is not a string");
        return std::optional<std::string>(it->get<std::string>());
    };
    auto version = text("version", true);
    auto notes = text("notes", false);
    auto date = text("pub_date", false);
    auto url = text("url", true);
    auto signed_with = text("signature", false);
    // Checked together before a value is read, so the first bad field in this order gives the
    // error.
    for (auto* field : {&version, &notes, &date, &url, &signed_with})
        if (!*field) return field->take_error();
    auto newer = newer_version(*version.value(), running);
    if (!newer) return shell::fail("the offered version " + *version.value() + " is not a semantic version");
    // An equal or older version ends here, before its address is looked at.
    if (!*newer) return std::optional<Offer>();
    if (!is_https(*url.value())) return shell::fail("the update package address is not https");
    Offer offer;
    offer.version = *version.value();
    offer.notes = notes.value();
    offer.pub_date = date.value().value_or("");
    offer.url = *url.value();
    // A missing signature still makes an offer; download_package() is what refuses it.
    offer.signature = signed_with.value().value_or("");
    return std::optional<Offer>(std::move(offer));
}

CheckOutcome ask_endpoint(const Config& config) {
    // Fixed at entry, so setting up the client also counts against the time for the whole check.
    auto deadline = http::Clock::now() + config.check_deadline;
    if (config.endpoint.empty()) return {CheckOutcome::End::Failed, {}, "no update endpoint is configured"};
    http::ClientOptions options;
    options.user_agent = kUserAgent;
    options.ca_file = config.ca_file;
    options.request_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(config.request_timeout);
    auto client = http::make_client(options);
    if (!client) return {CheckOutcome::End::Failed, {}, client.error()};

    std::string body;
    bool too_large = false, timed_out = false;
    http::StreamHandlers handlers;
    handlers.on_chunk = [&](std::string_view chunk) {
        // The assignment sets the flag and its negation returns false, which stops the transfer.
        // Testing before appending keeps the body within the limit; exactly 1048576 bytes still
        // pass.
        if (body.size() + chunk.size() > kMaxAnswer) return !(too_large = true);
        body.append(chunk);
        return true;
    };
    // The assignment records that the deadline caused the stop, which is how TimedOut is told from
    // other endings below.
    handlers.cancelled = [&] { return timed_out = http::Clock::now() >= deadline; };
    auto got = http::stream_get(client.value(), request_url(config.endpoint, config.version), handlers);
    using End = http::StreamResult::End;
    if (got.end == End::Cancelled && timed_out) return {CheckOutcome::End::TimedOut, {}, {}};
    // Tested before the general endings, so the real reason isn't hidden by the message for a
    // stopped transfer.
    if (too_large) return {CheckOutcome::End::Failed, {}, "the update endpoint's answer is too large"};
    if (got.end == End::RequestFailed || got.end == End::TransferFailed)
        return {CheckOutcome::End::Failed, {}, got.error};
    // A refused request goes on to read_answer(), which turns its status into the message.
    if (got.end != End::Finished && got.end != End::Refused)
        return {CheckOutcome::End::Failed, {}, "the update check was stopped"};
    auto answer = read_answer(got.status, body, config.version);
    if (!answer) return {CheckOutcome::End::Failed, {}, answer.error()};
    return {CheckOutcome::End::Answered, std::move(answer).value(), {}};
}

// Gives the file an update may replace, or nullopt when the argument is null, relative,
// unresolvable or not a regular file.
std::optional<std::string> program_file(const char* appimage) {
    if (!appimage || appimage[0] != '/') return std::nullopt;
    // Links are resolved so that the later rename replaces the program itself and not a link to
    // it, and so that the download lands in the real file's folder.
    g_autofree char* resolved = realpath(appimage, nullptr);
    struct stat info;
    if (!resolved || stat(resolved, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return std::string(resolved);
}

shell::Result<Package> download_package(const Config& config, const Offer& offer, const std::string& program,
                                        const DownloadHandlers& handlers) {
    // Everything that needs no byte of the package is checked first.
    auto key = signature::read_minisign_key(config.public_key);
    if (!key) return key.take_error();
    if (offer.signature.empty()) return shell::fail("The update is not signed");
    auto signed_as = signature::read_minisign_signature(offer.signature);
    if (!signed_as) return signed_as.take_error();
    if (auto header = signature::check_minisign_header(signed_as.value(), key.value(), offer.version); !header)
        return header.take_error();
    // Checked again here because an Offer is a plain struct that need not come from read_answer().
    if (!is_https(offer.url)) return shell::fail("the update package address is not https");

    PackageGuard guard;
    // In the program's own folder, because rename can't move a file across file systems.
    guard.path = folder_of(program) + "/.morvane-update-XXXXXX";
    // Fills in the X's in place, creating a new file that its owner alone can read and write;
    // install_package() sets the final mode.
    guard.fd = mkostemp(guard.path.data(), O_CLOEXEC);
    if (guard.fd < 0) {
        // errno is saved before other calls can change it, and the path is cleared so that the
        // guard doesn't unlink a name it didn't create.
        int code = errno;
        guard.path.clear();
        return shell::fail("Couldn't create the update file beside the program: " + system_text(code));
    }

    http::ClientOptions options;
    options.user_agent = kUserAgent;
    options.ca_file = config.ca_file;
    options.request_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(config.request_timeout);
    options.stall_limit = kStallLimit;
    auto client = http::make_client(options);
    if (!client) return client.take_error();

    // Declared, like the guard, before the writers. Locals are destroyed in reverse order, so on
    // an early return the writers go while the hash and descriptor they use still exist.
    signature::Blake2b512 hash;
    if (!hash.ok()) return shell::fail("the hash library could not start");
    std::function<void(std::string_view)> hash_piece;
    // A prehashed signature covers the BLAKE2b-512 digest, which can be built as pieces arrive.
    // Otherwise it covers the file's bytes, so hash_piece stays empty and the finished file is
    // checked whole.
    if (signed_as.value().prehashed) hash_piece = [&hash](std::string_view piece) { hash.update(piece); };
    // Written and hashed on two threads of their own while this one only
    // receives: the hash alone, inline, costs about a quarter of the rate.
    std::unique_ptr<disk_writer::DiskWriter> writer, hasher;
    try {
        writer = std::make_unique<disk_writer::DiskWriter>(guard.fd, nullptr);
        if (hash_piece) hasher = std::make_unique<disk_writer::DiskWriter>(-1, hash_piece);
    } catch (const std::system_error&) {
        // Both are dropped even if only the second failed to start, so the chunk handler has two
        // clear modes: threads for both jobs, or none.
        writer.reset();  // no thread to spare: write and hash inline
        hasher.reset();
    }
    std::optional<uint64_t> total;
    uint64_t received = 0;
    std::string problem;
    auto write_failure = [](int code) { return "Couldn't write the update file: " + system_text(code); };
    http::StreamHandlers stream;
    // The size is required because the end of the stream is later judged against it.
    stream.on_start = [&](std::optional<uint64_t> announced) {
        if (!announced) problem = "the package's size was not announced";
        total = announced;
        return announced.has_value();
    };
    stream.on_chunk = [&](std::string_view chunk) {
        // Keeps received at or below the announced size and stops before the excess is written. It
        // relies on on_start having set the total.
        if (received + chunk.size() > *total) {
            problem = "the package is larger than announced";
            return false;
        }
        if (writer) {
            if (!writer->push(chunk)) {
                // The write happens on another thread, so the error may belong to an earlier
                // chunk.
                problem = write_failure(writer->error());
                return false;
            }
            if (hasher) hasher->push(chunk);
        } else if (int failed = disk_writer::write_all(guard.fd, chunk)) {
            problem = write_failure(failed);
            return false;
        } else if (hash_piece) {
            hash_piece(chunk);
        }
        received += chunk.size();
        // Reports accepted bytes; with a writer thread they may not have reached the file yet.
        if (handlers.on_chunk) handlers.on_chunk(chunk.size(), total);
        return true;
    };
    auto got = http::stream_get(client.value(), offer.url, stream);
    // Both threads must finish before the file is mapped or the digest taken. A late write error
    // surfaces here, but doesn't replace an earlier problem.
    if (writer) {
        if (int failed = writer->finish(); failed && problem.empty()) problem = write_failure(failed);
        if (hasher) hasher->finish();
        writer.reset();
    }
    using End = http::StreamResult::End;
    // A reason set by the handlers comes first, as the stream's own result would merely say that
    // it was stopped.
    if (!problem.empty()) return shell::fail(problem);
    if (got.end == End::Refused) return shell::fail("the package server answered " + http::status_text(got.status));
    if (got.end != End::Finished) return shell::fail(got.error.empty() ? "the download was stopped" : got.error);
    // With 5000 bytes announced and 4200 received, the download fails here, before verification.
    if (!total || received != *total) return shell::fail("the package ended before its announced size");
    // Signals that the bytes have arrived, not that they are verified.
    if (handlers.on_complete) handlers.on_complete();

    shell::Status verified = signed_as.value().prehashed
                                 ? signature::check_minisign_file(signed_as.value(), key.value(), hash.finish())
                                 : verify_whole_file(signed_as.value(), key.value(), guard.fd, received);
    if (!verified) return verified.take_error();
    // From here the file belongs to the caller. Its data isn't forced to disk until
    // install_package().
    guard.armed = false;
    return Package{guard.path, received};
}

// The order guards against a crash: the new file gets its mode and reaches the disk before the
// rename, so the program's name refers to either the old file or the complete new one. On failure
// up to the rename, the package file stays for the caller to discard.
shell::Status install_package(const Package& package, const std::string& program) {
    struct stat original;
    if (stat(program.c_str(), &original) != 0) return shell::fail("The program file is gone: " + system_text(errno));
    int fd = open(package.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return shell::fail("Couldn't open the update file: " + system_text(errno));
    // Copies the program's permission bits, without setuid, setgid or sticky: a 0755 program turns
    // the 0600 download into 0755. Without this the new file couldn't be run.
    bool ready = fchmod(fd, original.st_mode & 0777) == 0 && fsync(fd) == 0;
    // close() may overwrite errno, so it is kept for the message.
    int code = errno;
    close(fd);
    if (!ready) return shell::fail("Couldn't prepare the update file: " + system_text(code));
    // Replaces the name in one step; a running process keeps the old file's contents.
    if (rename(package.path.c_str(), program.c_str()) != 0)
        return shell::fail("Couldn't put the update in place: " + system_text(errno));
    // The rename is durable once the folder's entry is on disk.
    int dir = open(folder_of(program).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure here isn't reported, since the update is already in place.
    if (dir >= 0) {
        (void)fsync(dir);
        close(dir);
    }
    return shell::ok();
}

void discard_package(const Package& package) {
    // An empty path means there is no package. The result is ignored, so a file already gone is
    // not an error.
    if (!package.path.empty()) unlink(package.path.c_str());
}

shell::Status restart(const Config& config, const std::string& program) {
    // The new program must become the running instance, not hand its launch
    // over to this one as it ends.
    shell::single_instance::release();

    // Collected in a map so that overrides can replace or remove variables by name. Entries
    // without "=" are dropped, and of duplicates the first one stays.
    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text = *entry;
        auto equals = text.find('=');
        if (equals != std::string_view::npos)
            environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    for (const auto& [name, value] : config.restart_environment) {
        // A name without a value removes the variable from the new program's environment; a name
        // with an empty value keeps it, set to nothing.
        if (value) environment[name] = *value;
        else environment.erase(name);
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
    // Pointers are taken only once the list is complete: growing it could move the strings and
    // leave earlier pointers dangling. The closing null marks the end for posix_spawn.
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    // argv needs writable characters, hence the copy. The new program gets no further arguments.
    std::string argv0 = program;
    char* argv[] = {argv0.data(), nullptr};

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: it outlives this process and its process group.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself instead of setting errno. Quitting comes after
    // this test, so a failed start leaves the current process running.
    if (rc != 0) return shell::fail("Couldn't start the updated program: " + system_text(rc));
    shell::quit(0);
    return shell::ok();
}

}  // namespace updater
