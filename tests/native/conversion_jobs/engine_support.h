// Small fixtures the conversion-engine tests share: a private folder, a
// private TMPDIR, and whether a process has ended.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include "../support/wait.h"

namespace engine_support {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // Under the test run's own temporary folder, so a crashed test's
        // leftovers are seen there.
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/mrv-engine-test-XXXXXX";
        path = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// TMPDIR points at a fresh folder until the object goes.
struct PrivateTmpdir {
    TempDir root;
    std::filesystem::path temp = root.path / "tmp";
    std::optional<std::string> saved;
    PrivateTmpdir() {
        if (const char* old = getenv("TMPDIR")) saved = old;
        std::filesystem::create_directory(temp);
        setenv("TMPDIR", temp.c_str(), 1);
    }
    ~PrivateTmpdir() { saved ? setenv("TMPDIR", saved->c_str(), 1) : unsetenv("TMPDIR"); }
};

// Gone, or a zombie nobody reaped yet: either way it runs no more.
inline bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    auto close = all.rfind(')');
    return close != std::string::npos && all.size() > close + 2 && all[close + 2] == 'Z';
}

inline bool eventually_gone(pid_t pid) {
    return test_support::wait_until([&] { return process_gone(pid); }, std::chrono::seconds(60));
}

}  // namespace engine_support
