// The idle helper: runs forked from it are children of this process, in
// groups of their own, confined and cancelled exactly as started helpers;
// a gone idle helper costs a start-up and is replaced; it ends with its
// program. Against the real executable's test-only "test-helper" kind.
#include "conversion_helper/idle.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "../conversion_jobs/engine_support.h"
#include "../support/wait.h"
#include "../tool_sandbox/listener.h"
#include "conversion_helper/helper.h"
#include "conversion_helper/parent.h"
#include "tool_sandbox/sandbox.h"

namespace fs = std::filesystem;
using conversion_helper::HelperRun;
using conversion_helper::idle_helper_pid;
using conversion_helper::idle_helper_ready;
using conversion_helper::run_conversion_helper;
using shell::Json;

namespace {

enum class Start { Started, Forked };

class IdleHelper : public ::testing::Test {
protected:
    void SetUp() override {
        auto probe = helper({{"mode", "crlf"}});
        if (!probe && probe.error() == "Unknown native conversion helper")
            GTEST_SKIP() << "the executable was built without MORVANE_TEST_COMMANDS";
    }
    void TearDown() override { conversion_helper::stop_idle_helper(); }

    void use(Start start) {
        conversion_helper::stop_idle_helper();
        if (start == Start::Started) return;
        ASSERT_TRUE(conversion_helper::start_idle_helper(MORVANE_EXE));
        ASSERT_TRUE(test_support::wait_until([] { return idle_helper_ready(); }));
    }
    shell::Result<Json> helper(Json request, const conversion_jobs::Id& id = std::nullopt) {
        request["kind"] = "test-helper";
        if (!request.contains("input")) request["input"] = "/unused";
        return run_conversion_helper(HelperRun{request, "main", id, MORVANE_EXE});
    }
    // Runs the posted replacement, as the program's event loop would.
    void run_posted_work() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    engine_support::PrivateTmpdir tmpdir_;
    const fs::path& temp_ = tmpdir_.temp;
};

const char* name(Start start) { return start == Start::Forked ? "forked" : "started"; }

}  // namespace

TEST_F(IdleHelper, AForkedRunBeginsAsAStartedOne) {
    for (Start start : {Start::Started, Start::Forked}) {
        SCOPED_TRACE(name(start));
        use(start);
        auto idle = idle_helper_pid();
        auto origin = helper({{"mode", "origin"}});
        ASSERT_TRUE(origin) << origin.error();
        const Json& o = origin.value();
        EXPECT_EQ(o["forked"], start == Start::Forked);
        EXPECT_EQ(o["parent"], ::getpid()) << "a child of the program, waited for and reaped by it";
        EXPECT_EQ(o["group"], o["pid"]) << "in a process group of its own";
        EXPECT_NE(o["pid"], idle.value_or(0));
        EXPECT_EQ(o["cwd"], o["tmpdir"]);
        EXPECT_EQ(fs::path(o["tmpdir"].get<std::string>()).parent_path(), temp_);
        EXPECT_TRUE(o["stdin"].get<bool>()) << "standard input is empty";
        // Its answers and failures are those of a started helper.
        auto crlf = helper({{"mode", "crlf"}});
        ASSERT_TRUE(crlf) << crlf.error();
        EXPECT_EQ(crlf.value(), Json::array({1, 2}));
        EXPECT_EQ(helper({{"mode", "fail-exit"}}).error(), "Native conversion helper failed");
        EXPECT_EQ(helper({{"mode", "silent"}}).error(), "Native conversion helper returned no result");
        EXPECT_EQ(idle_helper_pid(), idle) << "the idle helper serves on";
        EXPECT_TRUE(fs::is_empty(temp_));
    }
}

TEST_F(IdleHelper, AForkedRunIsConfinedAsAStartedOne) {
    const auto& support = tool_sandbox::support();
    if (!support.namespaces || support.landlock_abi == 0) GTEST_SKIP() << "this kernel cannot confine the helper";
    engine_support::TempDir outside;
    std::ofstream(outside.path / "secret.txt") << "Sesame";
    std::ofstream(outside.path / "granted.txt") << "Granted";
    sandbox_support::Listener server;
    for (Start start : {Start::Started, Start::Forked}) {
        SCOPED_TRACE(name(start));
        use(start);
        struct Row {
            bool confined;
            const char* file;
            std::string read;     // the answer or the error
            bool connects;
        } rows[] = {
            {false, "secret.txt", "Sesame", true},
            {true, "secret.txt", "could not read", false},
            {true, "granted.txt", "Granted", false},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.file) + (row.confined ? " confined" : " unconfined"));
            tool_sandbox::set_confinement_for_tests(row.confined);
            // The run may read its input only.
            auto read = helper({{"mode", "read"},
                                {"input", (outside.path / "granted.txt").string()},
                                {"path", (outside.path / row.file).string()}});
            EXPECT_EQ(read ? read.value().get<std::string>() : read.error(), row.read);
            auto origin = helper({{"mode", "origin"}});
            ASSERT_TRUE(origin) << origin.error();
            EXPECT_EQ(origin.value()["forked"], start == Start::Forked);
            (void)helper({{"mode", "connect"}, {"port", server.port()}});
            EXPECT_EQ(server.connections() > 0, row.connects);
        }
        tool_sandbox::set_confinement_for_tests(true);
    }
}

TEST_F(IdleHelper, CancelKillsAForkedRunAndItsGroupOnly) {
    use(Start::Forked);
    auto idle = idle_helper_pid();
    std::string id = "idle-cancel-" + std::to_string(getpid());
    ASSERT_TRUE(conversion_jobs::begin("main", id));
    auto run = std::async(std::launch::async, [&] { return helper({{"mode", "sleep"}}, id); });
    auto find_pids = [&]() -> fs::path {
        for (const auto& entry : fs::directory_iterator(temp_))
            if (fs::exists(entry.path() / "pids")) return entry.path() / "pids";
        return {};
    };
    fs::path pids;
    ASSERT_TRUE(test_support::wait_until([&] { return !(pids = find_pids()).empty(); }));
    pid_t helper_pid = 0, grandchild = 0;
    std::ifstream(pids) >> helper_pid >> grandchild;
    ASSERT_GT(grandchild, 0);
    ASSERT_TRUE(conversion_jobs::cancel("main", id));
    auto result = run.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Conversion cancelled");
    EXPECT_TRUE(engine_support::eventually_gone(helper_pid));
    EXPECT_TRUE(engine_support::eventually_gone(grandchild));
    EXPECT_TRUE(conversion_jobs::finish("main", id));
    EXPECT_TRUE(fs::is_empty(temp_));
    // The idle helper was not part of the cancelled group.
    EXPECT_EQ(idle_helper_pid(), idle);
    EXPECT_TRUE(idle_helper_ready());
    auto next = helper({{"mode", "origin"}});
    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE(next.value()["forked"].get<bool>());
}

TEST_F(IdleHelper, AGoneIdleHelperCostsAStartAndIsReplaced) {
    use(Start::Forked);
    pid_t first = idle_helper_pid().value();
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    // The run in flight when it is found gone is started as ever.
    auto during = helper({{"mode", "origin"}});
    ASSERT_TRUE(during) << during.error();
    EXPECT_FALSE(during.value()["forked"].get<bool>());
    EXPECT_TRUE(fs::is_empty(temp_));
    // The gone helper was reaped, and a new one is on its way.
    EXPECT_TRUE(test_support::wait_until([&] {
        run_posted_work();
        auto now = idle_helper_pid();
        return now && *now != first && idle_helper_ready();
    }));
    siginfo_t info{};
    EXPECT_NE(::waitid(P_PID, static_cast<id_t>(first), &info, WEXITED | WNOHANG), 0) << "reaped already";
    auto after = helper({{"mode", "origin"}});
    ASSERT_TRUE(after) << after.error();
    EXPECT_TRUE(after.value()["forked"].get<bool>());
}

// The program's side of the channel gone (the program quit or crashed): the
// idle helper ends by itself. A request it cannot serve is refused, and it
// serves on.
TEST_F(IdleHelper, EndsWhenTheProgramHasGoneAndRefusesWhatItCannotServe) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    conversion_jobs::UniqueFd ours(ends[0]), theirs(ends[1]);
    conversion_jobs::SpawnOptions options;
    options.program = MORVANE_EXE;
    options.args = {conversion_helper::kIdleFlag};
    options.stdout_mode = conversion_jobs::Stream::File;
    options.stdout_fd = theirs.get();
    options.stderr_mode = conversion_jobs::Stream::Null;
    auto pid = conversion_jobs::start_unmanaged(options);
    ASSERT_TRUE(pid) << pid.error();
    theirs.reset();
    int32_t reply[2] = {-1, -1};
    ASSERT_EQ(::recv(ours.get(), reply, sizeof reply, 0), static_cast<ssize_t>(sizeof reply));
    EXPECT_EQ(reply[0], 0) << "ready";
    auto fields = [](std::vector<std::string> list) {
        std::string out;
        for (const auto& field : list) out += field + '\0';
        return out;
    };
    struct Row {
        const char* what;
        std::string message;
    } rows[] = {
        {"not a request", "garbage"},
        {"a program other than the helper", fields({"", "000", "0", "", "", "2", "/bin/sh", "-c"})},
        {"descriptors it did not get", fields({"", "110", "0", "", "", "2", "/x", conversion_helper::kFlag})},
        {"more arguments than it has", fields({"", "000", "0", "", "", "9", "/x", conversion_helper::kFlag})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(::send(ours.get(), row.message.data(), row.message.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(row.message.size()));
        ASSERT_EQ(::recv(ours.get(), reply, sizeof reply, 0), static_cast<ssize_t>(sizeof reply));
        EXPECT_EQ(reply[0], 0) << "nothing was made";
        EXPECT_EQ(reply[1], EINVAL);
    }
    ours.reset();
    int status = 0;
    ASSERT_EQ(::waitpid(pid.value(), &status, 0), pid.value());
    conversion_jobs::forget_child(pid.value());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
