// A store save that fails half-way, forced with a file-size limit in a forked
// child (as a full disk would): the old file stays byte for byte, the call
// reports the failure, and no half-written file is left beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "shell/json.h"
#include "shell/store.h"

namespace fs = std::filesystem;
using shell::Json;

namespace {

struct StoreDir {
    fs::path dir = fs::temp_directory_path() / ("morvane-store-failure-" + std::to_string(getpid()));
    fs::path data = dir / "co.morvane.converter";
    StoreDir() {
        fs::remove_all(dir);
        fs::create_directories(data);
        shell::store::reset_for_tests();
        shell::store::set_directory(data.string());
    }
    ~StoreDir() {
        shell::store::reset_for_tests();
        fs::remove_all(dir);
    }
    std::string read(const std::string& name) const {
        std::ifstream in(data / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(data)) out.push_back(entry.path().filename().string());
        return out;
    }
};

// Runs `operation` in a child whose files may not grow past `limit` bytes and
// returns its answer: "ok" or the failure sentence.
std::string in_child_with_file_limit(rlim_t limit, const std::function<shell::Status()>& operation) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of killing the child
        rlimit small{};
        getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = std::min(limit, small.rlim_max);
        std::string answer = setrlimit(RLIMIT_FSIZE, &small) != 0 ? "setrlimit failed" : "";
        if (answer.empty()) {
            auto status = operation();
            answer = status ? "ok" : status.error();
        }
        (void)!::write(fds[1], answer.data(), answer.size());
        _exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return "the child died";
    return answer;
}

}  // namespace

TEST(StoreFailure, ASaveThatFailsHalfWayLeavesTheOldFileAndSaysSo) {
    // The old file is larger than the limit, so a removal that shrinks it
    // still writes past the limit.
    const std::string old_text =
        Json{{"theme", {{"value", "dark"}}}, {"a", std::string(20000, 'a')}, {"b", std::string(20000, 'b')}}.dump(2) + "\n";
    const std::string big(30000, 'n');
    struct Row {
        const char* name;
        std::function<shell::Status()> change;
    } rows[] = {
        {"save after a set",
         [&] {
             if (auto set = shell::store::set("settings.json", "theme", Json{{"value", big}}); !set) return set;
             return shell::store::save("settings.json");
         }},
        {"automatic save of a set",
         [&] {
             if (auto on = shell::store::set_auto_save("settings.json", true); !on) return on;
             return shell::store::set("settings.json", "theme", Json{{"value", big}});
         }},
        {"automatic save of a removal",
         [&] {
             if (auto on = shell::store::set_auto_save("settings.json", true); !on) return on;
             auto removed = shell::store::remove("settings.json", "a");
             if (!removed) return shell::Status(shell::fail(removed.error()));
             return removed.value() ? shell::ok() : shell::Status(shell::fail("nothing was removed"));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StoreDir store;
        std::ofstream(store.data / "settings.json") << old_text;

        EXPECT_EQ(in_child_with_file_limit(4096, row.change), "failed to save store: File too large");
        EXPECT_EQ(store.read("settings.json"), old_text);
        EXPECT_EQ(store.names(), std::vector<std::string>{"settings.json"}) << "no half-written file beside it";

        // Without the limit the same change reaches the file.
        EXPECT_EQ(in_child_with_file_limit(RLIM_INFINITY, row.change), "ok");
        EXPECT_NE(store.read("settings.json"), old_text);
        EXPECT_EQ(store.names(), std::vector<std::string>{"settings.json"});
    }
}
