/*
 * Stores one JSON receipt per tool under the home folder and builds the time stamps and download
 * addresses that go with an installation. Reader and writer share the same folder lookup and name
 * check, so they agree on the path for an id. Nothing is cached in memory: a read sees whatever
 * the last completed write left on disk.
 */
#include "tool_install/receipts.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/json.h"
#include "shell/paths.h"

namespace tool_install {
namespace {

// Tool ids become file names: only plain names, never a path.
bool plain_name(const std::string& tool) {
    // An embedded NUL is refused because C file calls stop at it and would open a shorter path
    // than the one built.
    return !tool.empty() && tool != "." && tool != ".." && tool.find('/') == std::string::npos &&
           tool.find('\0') == std::string::npos;
}

// Valid text passes unchanged; otherwise invalid bytes are replaced. The GLib buffer is copied
// into the result before g_autofree releases it.
std::string lossy(const std::string& text) {
    if (g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) return text;
    g_autofree char* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    return valid;
}

}  // namespace

// An empty home is treated like a missing one; otherwise the folder would land at the filesystem
// root.
std::optional<std::string> tool_dir() {
    auto home = shell::paths::home_dir();
    if (!home || home->empty()) return std::nullopt;
    return *home + "/.morvane";
}

std::optional<std::string> receipts_dir() {
    auto dir = tool_dir();
    if (!dir) return std::nullopt;
    return *dir + "/receipts";
}

// ordered_json keeps the keys in the order they are set here, where the default type would sort
// them.
std::string receipt_text(const Receipt& r) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["tool"] = r.tool;
    json["version"] = r.version;
    json["bundle"] = r.bundle;
    json["asset"] = r.asset;
    json["sha256"] = r.sha256;
    json["bin"] = lossy(r.bin);
    json["installedAt"] = r.installed_at;
    // With the replace handler, invalid UTF-8 in a field is substituted; the default handler would
    // throw.
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A missing, unreadable or malformed file all answer nothing, which tool_info treats as no
// receipt. Extra keys are ignored.
std::optional<Receipt> read_receipt(const std::string& tool) {
    auto dir = receipts_dir();
    if (!dir || !plain_name(tool)) return std::nullopt;
    std::ifstream in(*dir + "/" + tool + ".json", std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    shell::Json json = shell::parse_json(text.str(), &error);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    Receipt r;
    std::pair<const char*, std::string*> fields[] = {{"tool", &r.tool},     {"version", &r.version},
                                                     {"bundle", &r.bundle}, {"asset", &r.asset},
                                                     {"sha256", &r.sha256}, {"bin", &r.bin},
                                                     {"installedAt", &r.installed_at}};
    // All seven fields must be present as strings; one failure discards the half-filled record.
    for (auto& [key, out] : fields) {
        auto it = json.find(key);
        if (it == json.end() || !it->is_string()) return std::nullopt;
        *out = it->get<std::string>();
    }
    return r;
}

shell::Status write_receipt(const Receipt& receipt) {
    auto dir = receipts_dir();
    if (!dir) return shell::fail("No home folder");
    if (!plain_name(receipt.tool)) return shell::fail("Invalid tool id: " + receipt.tool);
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return shell::fail(ec.message());
    const std::string path = *dir + "/" + receipt.tool + ".json";
    // The temporary file lies beside the target, so the rename stays on one filesystem and swaps
    // the file in one step: a reader finds the old receipt or the new one, not a partial text.
    const std::string temp = path + ".tmp";
    {
        std::FILE* file = std::fopen(temp.c_str(), "wb");
        if (!file) return shell::fail(std::strerror(errno));
        std::string text = receipt_text(receipt);
        bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        // Saved at once, because fclose may change errno.
        int write_error = errno;
        // Buffered bytes may reach the disk only at close, so a full disk can first show here. An
        // earlier write error is kept.
        if (std::fclose(file) != 0 && written) {
            written = false;
            write_error = errno;
        }
        if (!written) return shell::fail(std::strerror(write_error));
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) return shell::fail(std::strerror(errno));
    return shell::ok();
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto since = when.time_since_epoch();
    // Rounding down keeps the fraction positive before 1970 too: half a second before the epoch is
    // second -1 plus 500000000 ns.
    auto secs = floor<seconds>(since);
    auto nanos = duration_cast<nanoseconds>(since - secs).count();
    std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char base[32];
    std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = base;
    if (nanos != 0) {
        char fraction[32];
        // The shortest of 3, 6 or 9 digits that loses nothing: 120000000 ns gives ".120",
        // 120500000 gives ".120500" and 1 gives ".000000001".
        if (nanos % 1000000 == 0) std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(nanos / 1000000));
        else if (nanos % 1000 == 0) std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(nanos / 1000));
        else std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
        out += fraction;
    }
    return out + "+00:00";
}

// The first address lies beside the manifest, the second under the fallback base. With manifest
// "a/b/m.json", base "c//", bundle "v1" and asset "x.tgz" they are "a/b/v1/x.tgz" and
// "c/v1/x.tgz".
std::array<std::string, 2> asset_urls(const std::string& manifest_url, const std::string& fallback_base_url,
                                      const std::string& bundle, const std::string& asset) {
    auto slash = manifest_url.rfind('/');
    std::string beside = slash == std::string::npos ? std::string() : manifest_url.substr(0, slash);
    std::string base = fallback_base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return {beside + "/" + bundle + "/" + asset, base + "/" + bundle + "/" + asset};
}

}  // namespace tool_install
