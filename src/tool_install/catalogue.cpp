#include "tool_install/catalogue.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "shell/app.h"
#include "shell/json.h"
#include "tool_install/http_client.h"

namespace tool_install {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kBudget{8'000};  // one network refresh, all candidates
constexpr size_t kLargestCacheFile = 16u * 1024u * 1024u;  // what the client accepts, too

struct RefreshRecord {
    Clock::time_point at;             // when the refresh finished
    shell::Result<Manifest> outcome;  // a catalogue or the failure sentence
};

// The catalogue fields of the process. The two plain mutexes are held only
// to copy a value in or out (and current_mutex across the small disk read
// of a refresh); neither is held while the other is taken, nor across the
// network. refresh_lock is held for a whole network refresh.
struct CatalogueState {
    std::mutex current_mutex;
    std::optional<Manifest> current_manifest;  // never cleared once set
    std::mutex record_mutex;
    std::optional<RefreshRecord> refresh_record;
    std::mutex refresh_lock;
    std::atomic<bool> catalogue_refresh_started{false};  // never reset but by tests

    std::mutex directory_mutex;
    std::string data_directory;

    std::atomic<bool> cancel{false};  // tests: ends a running refresh's attempts early
    std::mutex background_mutex;
    std::condition_variable background_ended;
    int background_running = 0;
};

// Never destroyed: a detached background refresh may still run at exit.
CatalogueState& state() {
    static auto* s = new CatalogueState;
    return *s;
}

std::optional<std::string> read_small_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<size_t>(in.gcount()));
        if (bytes.size() > kLargestCacheFile) return std::nullopt;
    }
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Beside the target, then renamed over it: a reader sees the old file or the new one.
bool write_whole(const std::string& path, const std::string& bytes) {
    std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush()) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) std::filesystem::remove(temporary, ec);
    return !ec;
}

// Every failure is ignored: an unwritten pair is simply not there next time,
// and half a pair does not verify.
void write_cache(const CachePaths& paths, const std::string& octets, const std::string& signature) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(paths.manifest).parent_path(), ignored);
    (void)write_whole(paths.manifest, octets);
    (void)write_whole(paths.signature, signature);
}

std::string fallback_manifest_url(const std::string& base, const std::string& bundle) {
    std::string trimmed = base;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    return trimmed + "/" + bundle + "/manifest.json";
}

// Nothing, or where the text stops being UTF-8.
std::optional<std::string> utf8_problem(const std::string& text) {
    const gchar* end = nullptr;
    if (g_utf8_validate_len(text.data(), text.size(), &end)) return std::nullopt;
    return "The tools manifest signature is not UTF-8 text (invalid byte at offset " +
           std::to_string(end - text.data()) + ")";
}

struct Fetched {
    std::string octets;     // the signed bytes as received
    std::string signature;  // the signature text as received, untrimmed
    Manifest manifest;
};

// One candidate: the catalogue and its ".sig" at once, then the signature.
shell::Result<Fetched> fetch_candidate(http::Client& client, const std::string& url, const std::string& public_key,
                                       Clock::time_point deadline) {
    auto batch = http::fetch_all(client, {url, url + ".sig"}, deadline, &state().cancel);
    switch (batch.end) {
        case http::BatchResult::End::DeadlinePassed: return shell::fail(url + ": timed out");
        case http::BatchResult::End::Cancelled: return shell::fail(url + ": cancelled");
        case http::BatchResult::End::OneFailed: return shell::fail(batch.failure);
        case http::BatchResult::End::AllFetched: break;
    }
    if (auto problem = utf8_problem(batch.bodies[1])) return shell::fail(*problem);
    auto verified = verify_manifest(batch.bodies[0], batch.bodies[1], public_key);
    if (!verified) return verified.take_error();
    return Fetched{std::move(batch.bodies[0]), std::move(batch.bodies[1]), std::move(verified).value()};
}

// Each candidate in order, each attempt given budget / candidates and never
// past the overall deadline; no new candidate once the deadline passed.
shell::Result<Fetched> fetch_manifest_candidates(http::Client& client, const std::vector<std::string>& candidates,
                                                 const std::string& public_key, std::chrono::milliseconds budget) {
    const auto deadline = Clock::now() + budget;
    const std::chrono::milliseconds per_attempt = budget / static_cast<int64_t>(std::max<size_t>(candidates.size(), 1));
    std::vector<std::string> failures;
    for (const auto& url : candidates) {
        auto attempt_deadline = std::min(deadline, Clock::now() + per_attempt);
        auto fetched = fetch_candidate(client, url, public_key, attempt_deadline);
        if (fetched) return fetched;
        failures.push_back(fetched.error());
        if (Clock::now() >= deadline || state().cancel.load()) break;
    }
    std::string joined;
    for (const auto& failure : failures) joined += (joined.empty() ? "" : "; ") + failure;
    return shell::fail("Couldn't load tool downloads (" + joined + ")");
}

// The network path, shared by overlapping callers: one whose request began
// no later than the last refresh's end takes that refresh's outcome.
shell::Result<Manifest> refresh_manifest_cache(const VendorConfig& config, const std::optional<CachePaths>& paths,
                                               Clock::time_point start) {
    auto& s = state();
    std::lock_guard refreshing(s.refresh_lock);
    {
        std::lock_guard lock(s.record_mutex);
        if (s.refresh_record && s.refresh_record->at >= start) return s.refresh_record->outcome;
    }
    std::optional<Manifest> known;
    {
        std::lock_guard lock(s.current_mutex);
        known = s.current_manifest ? s.current_manifest : verified_cached_manifest(paths, config.bundle.public_key);
    }
    const std::string& bundle = known ? known->bundle : config.bundle.default_bundle;
    std::vector<std::string> candidates{config.bundle.manifest_url,
                                        fallback_manifest_url(config.bundle.fallback_base_url, bundle)};

    auto client = http::make_client({kUserAgent, config.ca_file});
    if (!client) return client.take_error();

    auto fetched = fetch_manifest_candidates(client.value(), candidates, config.bundle.public_key, kBudget);
    shell::Result<Manifest> outcome = [&]() -> shell::Result<Manifest> {
        if (fetched) {
            if (paths) write_cache(*paths, fetched.value().octets, fetched.value().signature);
            return std::move(fetched.value().manifest);
        }
        if (known) return *known;  // a failed refresh never loses what is known
        return fetched.take_error();
    }();
    if (outcome) {
        std::lock_guard lock(s.current_mutex);
        s.current_manifest = outcome.value();
    }
    {
        std::lock_guard lock(s.record_mutex);
        s.refresh_record = RefreshRecord{Clock::now(), outcome};
    }
    return outcome;
}

void run_background_refresh() {
    auto& s = state();
    std::optional<std::string> before;
    {
        std::lock_guard lock(s.current_mutex);
        if (s.current_manifest) before = canonical_json(*s.current_manifest);
    }
    auto outcome = refresh_manifest_cache(vendor_config(), cache_paths(), Clock::now());
    // Compared in canonical form: whitespace, key order or unknown fields
    // in the download are no change.
    if (outcome && (!before || *before != canonical_json(outcome.value())))
        shell::emit(kCatalogueChangedEvent, shell::Json(nullptr));
}

#ifdef MORVANE_TEST_COMMANDS
// Test builds: the vendor's addresses, key and CA from a file of the test's.
std::optional<VendorConfig> test_vendor_config() {
    const char* file = std::getenv("MORVANE_TEST_TOOLS_BUNDLE");
    if (!file || !*file) return std::nullopt;
    auto text = read_small_file(file);
    std::string problem;
    if (!text) problem = "cannot read it";
    std::optional<VendorConfig> config;
    if (text) {
        auto bundle = parse_bundle_config(*text);
        std::string error;
        auto json = shell::parse_json(*text, &error);
        if (!bundle) problem = bundle.error();
        else if (auto ca = json.find("caFile"); ca != json.end() && !ca->is_null() && !ca->is_string())
            problem = "caFile is not a string";
        else {
            config = VendorConfig{bundle.value(), std::nullopt};
            if (ca != json.end() && ca->is_string()) config->ca_file = ca->get<std::string>();
        }
    }
    if (config) return config;
    // Never fall back to the real vendor from a test: no address, no key.
    std::fprintf(stderr, "MORVANE_TEST_TOOLS_BUNDLE=%s: %s\n", file, problem.c_str());
    return VendorConfig{};
}
#endif

}  // namespace

VendorConfig vendor_config() {
#ifdef MORVANE_TEST_COMMANDS
    if (auto config = test_vendor_config()) return *config;
#endif
    return VendorConfig{bundle_config(), std::nullopt};
}

void set_data_directory(std::string directory) {
    std::lock_guard lock(state().directory_mutex);
    state().data_directory = std::move(directory);
}

std::optional<CachePaths> cache_paths() {
    std::lock_guard lock(state().directory_mutex);
    const std::string& dir = state().data_directory;
    if (dir.empty()) return std::nullopt;
    return CachePaths{dir + "/tools-manifest.json", dir + "/tools-manifest.json.sig"};
}

std::optional<Manifest> verified_cached_manifest(const std::optional<CachePaths>& paths, const std::string& public_key) {
    if (!paths) return std::nullopt;
    auto octets = read_small_file(paths->manifest);
    auto signature = read_small_file(paths->signature);
    if (!octets || !signature || utf8_problem(*signature)) return std::nullopt;
    auto verified = verify_manifest(*octets, *signature, public_key);
    if (!verified) return std::nullopt;
    return std::move(verified).value();
}

std::optional<Manifest> manifest_in_memory() {
    auto& s = state();
    std::lock_guard lock(s.current_mutex);
    return s.current_manifest;
}

shell::Result<Manifest> load_manifest(bool refresh) {
    auto& s = state();
    // A warm load is one lock and one copy: nothing is read before it.
    if (!refresh) {
        std::lock_guard lock(s.current_mutex);
        if (s.current_manifest) return *s.current_manifest;
    }
    VendorConfig config = vendor_config();
    auto paths = cache_paths();
    if (!refresh) {
        if (auto disk = verified_cached_manifest(paths, config.bundle.public_key)) {
            Manifest answer;
            {
                std::lock_guard lock(s.current_mutex);
                if (!s.current_manifest) s.current_manifest = std::move(*disk);  // else another caller's stays
                answer = *s.current_manifest;
            }
            start_catalogue_refresh();
            return answer;
        }
    }
    // This run went to the network itself: no background refresh after it.
    s.catalogue_refresh_started.store(true);
    return refresh_manifest_cache(config, paths, Clock::now());
}

void start_catalogue_refresh() {
    auto& s = state();
    if (s.catalogue_refresh_started.exchange(true)) return;
    {
        std::lock_guard lock(s.background_mutex);
        ++s.background_running;
    }
    auto ended = [] {
        auto& st = state();
        std::lock_guard lock(st.background_mutex);
        --st.background_running;
        st.background_ended.notify_all();
    };
    try {
        // A thread of its own rather than a pool task: it waits on
        // refresh_lock, which a pool task may hold.
        std::thread([ended] {
            run_background_refresh();
            ended();
        }).detach();
    } catch (const std::system_error&) {
        ended();
    }
}

bool wait_for_background_refresh_for_tests(std::chrono::milliseconds limit) {
    auto& s = state();
    std::unique_lock lock(s.background_mutex);
    return s.background_ended.wait_for(lock, limit, [&] { return s.background_running == 0; });
}

void reset_catalogue_for_tests() {
    auto& s = state();
    s.cancel.store(true);
    (void)wait_for_background_refresh_for_tests(std::chrono::seconds(30));
    std::lock_guard refreshing(s.refresh_lock);
    {
        std::lock_guard lock(s.current_mutex);
        s.current_manifest.reset();
    }
    {
        std::lock_guard lock(s.record_mutex);
        s.refresh_record.reset();
    }
    s.catalogue_refresh_started.store(false);
    s.cancel.store(false);
}

}  // namespace tool_install
