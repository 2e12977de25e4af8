// The process environment the web engine and the tools start from: the web
// engine's cache directory and the PATH prefix.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace app::linux_startup {

inline constexpr const char* kCacheSuffix = "morvane/webkit-gtk-v1";

// The chosen cache directory. A temporary one is removed with everything in
// it when the Cache is destroyed; a persistent one is left alone.
class Cache {
public:
    Cache(std::string directory, bool temporary) : directory_(std::move(directory)), temporary_(temporary) {}
    Cache(Cache&& other) noexcept;
    Cache& operator=(Cache&&) = delete;
    ~Cache();
    const std::string& directory() const { return directory_; }
    bool temporary() const { return temporary_; }

private:
    std::string directory_;
    bool temporary_;
};

// Picks the cache directory from the user's cache directory (nullopt when
// there is none). A persistent directory that cannot be created or written
// falls back to a temporary one in temp_root, with `warning` set to the line
// for standard error. Fails only when no temporary directory can be made.
shell::Result<Cache> choose_cache_dir(const std::optional<std::string>& user_cache_dir, const std::string& temp_root,
                                      std::string* warning);

// choose_cache_dir for this process, then XDG_CACHE_HOME set to the result.
shell::Result<Cache> initialize();

// The 28 directories put in front of PATH, newest TeX Live first.
std::vector<std::string> path_prefix();

// The new PATH: the prefix joined with ":", then ":" and the inherited value
// when that is not empty.
std::string prefixed_path(const std::string& inherited);

// Without a GPU render node the web engine's GPU path runs on a software
// GL driver, which draws a first frame several times slower than its CPU
// rasteriser. True when `dri_dir` holds no "renderD*" node.
bool lacks_gpu_render_node(const std::string& dri_dir = "/dev/dri");

// Asks the web engine for CPU rendering when there is no GPU render node,
// unless the user chose a rendering mode already. Called before any thread
// exists, like the other environment changes. True when it did.
bool prefer_cpu_rendering_without_gpu();

}  // namespace app::linux_startup
