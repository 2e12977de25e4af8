/*
 * Prepares the process environment: a usable cache directory for the web engine, the PATH prefix
 * and the choice of CPU rendering. initialize() tries the persistent cache, proves it writable,
 * falls back to a temporary directory and exports the result. The returned Cache owns a temporary
 * directory, so it has to live as long as the cache is in use. The functions that call setenv()
 * belong before the first thread, because changing the environment is not thread-safe.
 */
#include "app/linux_startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "shell/paths.h"

namespace app::linux_startup {
namespace {

namespace fs = std::filesystem;

// Compares text only, without touching the disk. Trailing slashes are dropped first, and the slash
// in front of the suffix makes it match whole path components: "/x/morvane/webkit-gtk-v1/"
// matches, "/x/notmorvane/webkit-gtk-v1" does not.
bool ends_with_suffix(const std::string& dir) {
    fs::path path = fs::path(dir).lexically_normal();
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::string suffix = std::string("/") + kCacheSuffix;
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string system_error_text(int code) { return std::strerror(code) + std::string(" (os error ") + std::to_string(code) + ")"; }

// Proves the directory is writable with a file nobody else ever sees.
shell::Status probe_writable(const std::string& dir) {
    // O_TMPFILE creates a file without a name, which disappears when it is closed.
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
        return shell::ok();
    }
    // These three codes can mean that the kernel or file system lacks O_TMPFILE, so a named file
    // is tried next. Other errors, such as a denied permission, are the answer.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return shell::fail(system_error_text(errno));
    std::string pattern = dir + "/.morvane-probe-XXXXXX";
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return shell::fail(system_error_text(errno));
    // Removing the name while the file is open leaves nothing behind in the directory.
    unlink(pattern.c_str());
    close(fd);
    return shell::ok();
}

shell::Status create_dirs(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return shell::fail(system_error_text(ec.value()));
    if (!fs::is_directory(dir, ec)) return shell::fail(system_error_text(ENOTDIR));
    return shell::ok();
}

}  // namespace

Cache::Cache(Cache&& other) noexcept : directory_(std::move(other.directory_)), temporary_(other.temporary_) {
    // Without this the moved-from object could delete the directory that the new owner still uses.
    other.temporary_ = false;
}

Cache::~Cache() {
    if (!temporary_ || directory_.empty()) return;
    std::error_code ec;
    // The error_code overload lets a failed removal pass silently instead of throwing from the
    // destructor.
    fs::remove_all(directory_, ec);
}

shell::Result<Cache> choose_cache_dir(const std::optional<std::string>& user_cache_dir, const std::string& temp_root,
                                      std::string* warning) {
    // A missing or relative directory goes straight to the temporary cache and sets no warning.
    if (user_cache_dir && shell::paths::is_absolute(*user_cache_dir)) {
        // A child of ours inherits XDG_CACHE_HOME already pointing here.
        std::string dir = ends_with_suffix(*user_cache_dir) ? *user_cache_dir : *user_cache_dir + "/" + kCacheSuffix;
        shell::Status made = create_dirs(dir);
        if (made) made = probe_writable(dir);
        if (made) return Cache(dir, false);
        if (warning)
            *warning = "Morvane could not use its persistent Linux cache (" + made.error() + "); using a temporary cache.";
    }
    std::string pattern = temp_root + "/morvane-cache-XXXXXX";
    // mkdtemp() replaces the X characters in place, so pattern holds the real path afterwards.
    if (!mkdtemp(pattern.data())) return shell::fail(system_error_text(errno));
    return Cache(pattern, true);
}

shell::Result<Cache> initialize() {
    std::string warning;
    auto cache = choose_cache_dir(shell::paths::user_cache_dir(), shell::paths::temp_dir(), &warning);
    if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
    // Overwrites an inherited value, and child processes see the new one.
    if (cache) setenv("XDG_CACHE_HOME", cache.value().directory().c_str(), 1);
    return cache;
}

std::vector<std::string> path_prefix() {
    std::vector<std::string> dirs = {"/usr/local/bin", "/usr/bin"};
    // Runs from 2023 down to 2000, which is 24 entries; with the two before and the two after, the
    // list has 28.
    for (int year = 2023; year >= 2000; --year)
        dirs.push_back("/usr/local/texlive/" + std::to_string(year) + "/bin/x86_64-linux");
    dirs.push_back("/usr/share/texlive/texmf-dist/web2c");
    dirs.push_back("/usr/share/texmf/web2c");
    return dirs;
}

std::string prefixed_path(const std::string& inherited) {
    std::string path;
    for (const auto& dir : path_prefix()) {
        if (!path.empty()) path += ':';
        path += dir;
    }
    // The separator is added only with a value behind it, since an empty PATH entry means the
    // current directory.
    if (!inherited.empty()) path += ":" + inherited;
    return path;
}

bool lacks_gpu_render_node(const std::string& dri_dir) {
    std::error_code ec;
    // A directory that is missing or cannot be read ends the loop at once and counts as having no
    // node. The name test is a prefix match: "renderD128" matches, "card0" does not.
    for (fs::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind("renderD", 0) == 0) return false;
    return true;
}

bool prefer_cpu_rendering_without_gpu() {
    // Presence alone counts as a choice, even when the variable is empty.
    if (std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING") || std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE")) return false;
    if (!lacks_gpu_render_node()) return false;
    setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 1);
    return true;
}

}  // namespace app::linux_startup
