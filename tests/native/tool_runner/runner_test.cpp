// The local tool runner with the real ffmpeg of this machine: log lines as
// they come, standard output, the failure sentences, cancel, and the checks
// at its boundary.
#include "tool_runner/runner.h"
#include "conversion_jobs/fd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "../conversion_jobs/engine_support.h"
#include "shell/fs_scope.h"
#include "temp_files/temp_files.h"
#include "../support/wait.h"

namespace fs = std::filesystem;
using namespace tool_runner;
using namespace std::chrono_literals;
using engine_support::TempDir;

namespace {

// These tests drive call_local_tool from outside and compare its answer, its log lines and the
// processes it leaves with exact expectations. A Log collects what the sink receives, split into
// lines for all windows and events for the calling window. Tests that must act during a run start
// the call with std::async, wait for a sign that FFmpeg is at work, and then cancel or kill it.
// Smaller tests cover the pieces alone: cutting lines, joining run events, queries and failed
// starts. Environment, file scope, jobs and the emission observer belong to the whole process, so
// tests that change the environment or the observer put it back.
struct Log {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> lines;  // to every window: event, line
    std::vector<std::pair<std::string, shell::Json>> own;    // to the caller alone: event, payload
    std::function<void(Audience, const std::string&, const shell::Json&)> sink() {
        return [this](Audience audience, const std::string& event, const shell::Json& payload) {
            std::lock_guard lock(mutex);
            if (audience == Audience::Everyone)
                lines.emplace_back(event, payload.get<std::string>());
            else
                own.emplace_back(event, payload);
        };
    }
    // Takes the lock because the cancel test polls it while the call is still adding lines on
    // another thread.
    size_t size() {
        std::lock_guard lock(mutex);
        return lines.size();
    }
};

ToolCall ffmpeg(std::vector<std::string> args, Log& log, conversion_jobs::Id id = std::nullopt,
               std::optional<std::string> log_id = std::nullopt) {
    return ToolCall{"ffmpeg", std::move(args), "", std::nullopt, std::move(id), "main", std::move(log_id), log.sink()};
}

// Environment variables changed for one test and put back afterwards.
struct ScopedEnv {
    // Holds one entry for each call of set, in order. An empty optional means that the variable
    // did not exist, which differs from an empty value.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void set(const char* name, const std::optional<std::string>& value) {
        const char* old = getenv(name);
        // The old value is copied before the change, since setenv may invalidate the pointer that
        // getenv gave.
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    ~ScopedEnv() {
        // Goes backwards so that the oldest value wins when a name was set twice. With PATH
        // changed from A to B to C, the entries are A and B, and undoing B first leaves A.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            it->second ? setenv(it->first.c_str(), it->second->c_str(), 1) : unsetenv(it->first.c_str());
    }
};

// Finds the live FFmpeg processes whose parent is this test by reading /proc, so it also sees a
// child the runner has lost track of.
std::vector<pid_t> ffmpeg_children() {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // Process folders have numeric names, and the other entries of /proc are passed over.
        if (!std::isdigit(static_cast<unsigned char>(entry.path().filename().string()[0]))) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string all((std::istreambuf_iterator<char>(stat)), {});
        // The program name stands in parentheses and may itself hold spaces or parentheses, so the
        // last closing one marks its end.
        auto open = all.find('('), close = all.rfind(')');
        // A process can end between the listing and the read, which leaves the text empty.
        if (open == std::string::npos || close == std::string::npos) continue;
        // In "4711 (ffmpeg) S 1200", the state is two characters after the closing parenthesis and
        // the parent's id starts at four.
        char state = all[close + 2];
        pid_t ppid = std::atoi(all.c_str() + close + 4);
        // A zombie has already ended and only waits to be collected, so it does not count as
        // running.
        if (all.substr(open + 1, close - open - 1) == "ffmpeg" && ppid == getpid() && state != 'Z')
            out.push_back(std::atoi(all.c_str()));
    }
    return out;
}

}  // namespace

// Carriage return and line feed both end a line, and lines that are empty after trimming are
// dropped. This is why "\r\n" does not add a line of its own: "a\r\nb\rc" gives a, b and c.
TEST(LineSplitter, CutsTrimsAndKeepsCharactersWhole) {
    struct Row {
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
    } rows[] = {
        {{"a\r\nb\rc"}, {"a", "b", "c"}},
        {{"\n\r\n  \n\t\r"}, {}},
        {{"  padded\u00a0\u2003 \n"}, {"padded"}},
        {{"fra", "me= 1\nfra", "me= 2"}, {"frame= 1", "frame= 2"}},
        // "é" split between two reads stays one character.
        {{"caf\xc3", "\xa9\n"}, {"caf\u00e9"}},
        {{"bad \xff byte\n"}, {"bad \ufffd byte"}},
    };
    for (const auto& row : rows) {
        std::vector<std::string> got;
        LineSplitter split([&](const std::string& line) { got.push_back(line); });
        // Each piece stands for one read, so a line or a character may be cut anywhere between two
        // of them.
        for (const auto& piece : row.pieces) split.feed(piece);
        // Delivers the text after the last line end. Without it "frame= 2" and the closing "c" of
        // the first row would be missing.
        split.finish();
        EXPECT_EQ(got, row.lines) << row.pieces[0];
    }
}

// ASCII lines are trimmed without decoding: every ASCII byte around a line
// must be kept or dropped exactly as the decoding path does it.
TEST(LineSplitter, AsciiLinesTrimAsDecodedLinesDo) {
    for (int c = 1; c < 0x80; ++c) {
        // These two would cut the line instead of standing at its edge.
        if (c == '\n' || c == '\r') continue;
        const std::string edge(1, static_cast<char>(c));
        const std::string line = edge + "x" + edge;
        std::vector<std::string> got;
        LineSplitter split([&](const std::string& l) { got.push_back(l); });
        split.feed(line + "\n");
        // The expected text comes from the decoding trim itself, so the two ways are held to each
        // other and not to a list written here.
        const std::string decoded = conversion_jobs::trim_unicode(line);
        EXPECT_EQ(got, std::vector<std::string>{decoded}) << "byte " << c;
    }
    // A line of ASCII and one character beyond it, in one read.
    std::vector<std::string> got;
    LineSplitter split([&](const std::string& l) { got.push_back(l); });
    // The first line loses its form feed, space and tab, and the second its wide spaces. The
    // carriage return then ends an empty line, and the third keeps its vertical tabs because those
    // are not trimmed.
    split.feed("\f plain\t\n\u2003wide\u00a0\r\v tab\v\n");
    EXPECT_EQ(got, (std::vector<std::string>{"plain", "wide", "\v tab\v"}));
}

TEST(ToolRunner, FfmpegStreamsItsLinesInOrderAndAnswersItsOutput) {
    Log log;
    // The checksums go to standard output through "-" and the log goes to standard error, so the
    // two can be checked apart.
    auto out = call_local_tool(ffmpeg({"-hide_banner", "-nostats", "-f", "lavfi", "-i", "sine=d=0.1", "-f", "framemd5", "-"}, log));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out.value().rfind("#format: frame checksums\n", 0), 0u) << out.value();
    std::vector<std::string> lines;
    for (const auto& [event, line] : log.lines) {
        EXPECT_EQ(event, "ffmpeg-log");
        lines.push_back(line);
    }
    // Gives the index of the first line with this start, or the number of lines if there is none.
    auto at = [&](const std::string& start) {
        return std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(start, 0) == 0; }) - lines.begin();
    };
    // A missing line has the highest index, so the bounds here and at the end are needed to show
    // that the lines exist. The comparisons between them then show their order.
    ASSERT_LT(at("Input #0, lavfi"), static_cast<long>(lines.size()));
    EXPECT_LT(at("Input #0, lavfi"), at("Stream mapping:"));
    EXPECT_LT(at("Stream mapping:"), at("Output #0, framemd5"));
    EXPECT_LT(at("Output #0, framemd5"), static_cast<long>(lines.size()));
}

TEST(ToolRunner, FailedRunGivesItsWholeErrorOutputAndTheSameLines) {
    Log log;
    // An owned name that was never made: the check admits it, FFmpeg cannot open it.
    std::string missing = temp_files::new_owned_path("mp4");
    auto result = call_local_tool(ffmpeg({"-hide_banner", "-i", missing, "-f", "null", "-"}, log));
    ASSERT_FALSE(result);
    // The error keeps FFmpeg's output as it was, with the line feed at the end, while the log line
    // below is trimmed.
    EXPECT_EQ(result.error(), "ffmpeg exited with code 1: " + missing + ": No such file or directory\n");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].second, missing + ": No such file or directory");
}

TEST(ToolRunner, MissingToolIsReportedAsNotStarted) {
    TempDir home;
    ScopedEnv env;
    env.set("HOME", home.path.string());
    // Both places point at an empty folder, so neither a managed copy under HOME nor a program in
    // PATH can be found. The variables are restored before the folder is removed, because env was
    // declared after home.
    env.set("PATH", home.path.string());
    Log log;
    auto result = call_local_tool(ffmpeg({"-version"}, log));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Error calling ffmpeg: Could not start ffmpeg: No such file or directory");
    EXPECT_EQ(log.size(), 0u);
}

TEST(ToolRunner, CancelEndsALongRunAndLeavesNoChild) {
    std::string id = "runner-cancel-" + std::to_string(getpid());
    // The job must exist before the run starts, so that cancel has something to find under this
    // id.
    ASSERT_TRUE(conversion_jobs::begin("main", id));
    Log log;
    auto run = std::async(std::launch::async, [&] {
        // With -re FFmpeg reads at playing speed, so the tone lasts a minute. Without it the run
        // to the null output could be over before the cancel.
        return call_local_tool(ffmpeg({"-hide_banner", "-re", "-f", "lavfi", "-i", "sine=d=60", "-f", "null", "-"}, log, id));
    });
    // The first log line shows that FFmpeg has really started, so the cancel meets a running
    // process and not one about to start.
    test_support::wait_until([&] { return log.size() > 0; });
    ASSERT_GT(log.size(), 0u) << "ffmpeg never spoke";
    EXPECT_EQ(ffmpeg_children().size(), 1u);
    ASSERT_TRUE(conversion_jobs::cancel("main", id));
    // Ten seconds are far less than the minute the tone would last, so a run that ends in time
    // ended through the cancel.
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    auto result = run.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Conversion cancelled");
    EXPECT_TRUE(ffmpeg_children().empty());
    // Finishing frees the id, which lets the same one begin again below.
    EXPECT_TRUE(conversion_jobs::finish("main", id));
    // A cancelled job is never retried and starts nothing.
    ASSERT_TRUE(conversion_jobs::begin("main", id));
    ASSERT_TRUE(conversion_jobs::cancel("main", id));
    // The version query would succeed at once if it ran, so the cancel sentence shows that the
    // job's state is checked first.
    EXPECT_EQ(call_local_tool(ffmpeg({"-version"}, log, id)).error(), "Conversion cancelled");
    EXPECT_TRUE(conversion_jobs::finish("main", id));
}

TEST(ToolRunner, RefusesCallersToolsAndFoldersOutsideItsRules) {
    Log log;
    struct Row {
        ToolCall call;
        std::string sentence;
    } rows[] = {
        {{"ffmpeg", {"-version"}, "", std::nullopt, std::nullopt, "settings", std::nullopt, log.sink()},
         "Only the converter and its worker windows can run local tools"},
        {{"ffmpeg", {"-version"}, "", std::nullopt, std::nullopt, "quick-job-not-a-uuid", std::nullopt, log.sink()},
         "Only the converter and its worker windows can run local tools"},
        {{"sips", {}, "", std::nullopt, std::nullopt, "main", std::nullopt, log.sink()}, "sips is only available on macOS"},
        {{"iconutil", {}, "", std::nullopt, std::nullopt, "main", std::nullopt, log.sink()}, "iconutil is only available on macOS"},
        {{"sh", {"-c", "id"}, "/bin/sh", std::nullopt, std::nullopt, "main", std::nullopt, log.sink()}, "Unknown tool: sh"},
        {{"ffmpeg", {"-version"}, "", std::string("/etc"), std::nullopt, "main", std::nullopt, log.sink()},
         "Working directory is outside the permitted scope: /etc"},
    };
    // The rows cover the window label, the platform, the tool name and the folder. The row for sh
    // also shows that a given path does not make an unknown tool acceptable.
    for (const auto& row : rows) EXPECT_EQ(call_local_tool(row.call).error(), row.sentence) << row.call.tool;
    // A worker window may run tools, and a page-given path never names the program.
    auto worker = ToolCall{"ffmpeg", {"-version"}, "/bin/false", std::nullopt, std::nullopt,
                           "quick-job-0b3c6f0e-1d2a-4c5b-8e9f-0a1b2c3d4e5f", std::nullopt, log.sink()};
    auto version = call_local_tool(worker);
    ASSERT_TRUE(version) << version.error();
    // /bin/false prints nothing and exits with 1, so this output can only come from a real FFmpeg.
    EXPECT_EQ(version.value().rfind("ffmpeg version", 0), 0u);
}

// Pandoc runs where the document lies, so its relative pictures resolve,
// though only the document (not its folder) is in the scope; a folder that
// holds no permitted file named in the call stays refused.
TEST(ToolRunner, RunsInTheFolderOfAFileItIsGiven) {
    TempDir dir;
    // A 1x1 PNG.
    const unsigned char png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
                                 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4,
                                 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
                                 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
                                 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    std::ofstream(dir.path / "pic.png", std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof png);
    std::ofstream(dir.path / "page.md") << "![p](pic.png)\n";
    std::string page = (dir.path / "page.md").string();
    // Permits the page alone. The picture beside it and the folder stay outside the scope.
    shell::fs_scope::allow_path(page);
    std::string output = temp_files::new_owned_path("html");
    Log log;
    auto in_folder = [&](const std::string& input, const std::string& folder) {
        return call_local_tool(ToolCall{"pandoc", {input, "-f", "markdown", "-t", "html", "--self-contained", "-o", output}, "",
                                        folder, std::nullopt, "main", std::nullopt, log.sink()});
    };
    auto ran = in_folder(page, dir.path.string());
    ASSERT_TRUE(ran) << ran.error();
    std::stringstream html;
    html << std::ifstream(output).rdbuf();
    // Removed before the refused calls, so that the last check can tell whether one of them wrote
    // it again.
    fs::remove(output);
    // The page names the picture by a relative path, so the embedded data shows that Pandoc ran in
    // the page's folder.
    EXPECT_NE(html.str().find("src=\"data:image/png;base64,"), std::string::npos) << html.str();
    TempDir elsewhere;
    EXPECT_EQ(in_folder(page, elsewhere.path.string()).error(),
              "Working directory is outside the permitted scope: " + elsewhere.path.string());
    // The page is still a permitted input here, but it does not lie in this folder and so does not
    // open it.
    EXPECT_EQ(in_folder(page, "/etc").error(), "Working directory is outside the permitted scope: /etc");
    EXPECT_FALSE(fs::exists(output));
}

TEST(ToolRunner, ManagedCopyAndPandocSearchPath) {
    TempDir home;
    fs::create_directories(home.path / ".morvane/pandoc/bin");
    fs::path script = home.path / ".morvane/pandoc/bin/pandoc";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s' \"$PATH\" \"$PWD\"\n";
    fs::permissions(script, fs::perms::owner_all);
    ScopedEnv env;
    env.set("HOME", home.path.string());
    // With no PATH to inherit, what the script prints is the part that the runner supplies.
    env.set("PATH", std::nullopt);
    // Run in an owned temporary folder, which the working-folder check admits.
    std::string folder = temp_files::new_owned_path("d");
    fs::create_directory(folder);
    Log log;
    auto out = call_local_tool(ToolCall{"pandoc", {}, "", folder, std::nullopt, "main", std::nullopt, log.sink()});
    // Removed before the assertion, which would leave the test early on a failure.
    fs::remove(folder);
    ASSERT_TRUE(out) << out.error();
    std::string expected;
    // Adds 24 folders, from 2023 down to 2000. The order counts because a search takes the first
    // match, so the newest TeX Live wins.
    for (int year = 2023; year >= 2000; --year)
        expected += "/usr/local/texlive/" + std::to_string(year) + "/bin/x86_64-linux:";
    expected += "/usr/share/texlive/texmf-dist/web2c:/usr/share/texmf/web2c|" + folder;
    EXPECT_EQ(out.value(), expected);
}

// Only the first line is considered. "x\r\nrest" gives x without its carriage return, while an
// empty first line is an error even if text follows it. A script that kills its own shell has no
// exit code, hence None.
TEST(ToolRunner, FirstLineOfAQuery) {
    struct Row {
        std::string script;
        std::optional<std::string> line;
        std::string error;
    } rows[] = {
        {"printf 'x\\r\\nrest'", "x", ""},
        {"printf 'only'", "only", ""},
        {"printf '\\r\\nother'", std::nullopt, "'/bin/sh' produced empty output"},
        {"echo broken >&2; exit 1", std::nullopt, "'/bin/sh' exited with non-zero code Some(1): broken\n"},
        {"kill -9 $$", std::nullopt, "'/bin/sh' exited with non-zero code None: "},
    };
    for (const auto& row : rows) {
        auto result = run_command_and_get_first_line("/bin/sh", {"-c", row.script});
        // A row without a line expects a failure, and its error text is compared whole, with the
        // standard error output at its end.
        if (row.line)
            EXPECT_EQ(result.value(), *row.line) << row.script;
        else
            EXPECT_EQ(result.error(), row.error) << row.script;
    }
    // A program that cannot be started gets a different sentence from one that ran and failed.
    EXPECT_EQ(run_command_and_get_first_line("no-such-query", {}).error(),
              "Could not spawn 'no-such-query': No such file or directory");
}

// The last argument decides the outcome. With none the error gains its "Error calling" prefix, and
// with the bare name ffmpeg or with flatpak it comes back unchanged. Only the full path in the
// last case is answered as a value, a program to try instead.
TEST(ToolRunner, AfterAFailedStart) {
    const std::string error = "Could not start ffmpeg: No such file or directory";
    EXPECT_EQ(after_failed_start("ffmpeg", "ffmpeg", error, std::nullopt).error(), "Error calling ffmpeg: " + error);
    EXPECT_EQ(after_failed_start("ffmpeg", "ffmpeg", error, std::string("ffmpeg")).error(), error);
    EXPECT_EQ(after_failed_start("libreoffice", "soffice", error, std::string("flatpak")).error(), error);
    EXPECT_EQ(after_failed_start("ffmpeg", "ffmpeg", error, std::string("/opt/ffmpeg")).value(), "/opt/ffmpeg");
}

TEST(ToolRunner, EachLineAlsoGoesToItsOwnRunOnceAndInOrder) {
    Log log;
    // ashowinfo prints one line per audio frame: enough lines to spread over many reads.
    auto out = call_local_tool(ffmpeg({"-hide_banner", "-nostats", "-f", "lavfi", "-i", "sine=d=2", "-af", "ashowinfo", "-f",
                                       "null", "-"},
                                      log, std::nullopt, std::string("run_A-1")));
    ASSERT_TRUE(out) << out.error();
    // Two seconds of sine at its default 44100 samples a second are 88200 samples. In frames of
    // 1024 that makes 87 lines from the filter alone.
    ASSERT_GT(log.lines.size(), 80u);
    // Equal sizes rule out lost and doubled lines, and they keep the index below inside both
    // lists.
    ASSERT_EQ(log.own.size(), log.lines.size());
    for (size_t i = 0; i < log.lines.size(); ++i) {
        EXPECT_EQ(log.own[i].first, "tool-log://lines");
        EXPECT_EQ(log.own[i].second, (shell::Json{{"logId", "run_A-1"}, {"text", log.lines[i].second}})) << i;
    }
    // Without an id the run sends only the shared event.
    Log plain;
    // The same kind of run without a log id, so a caller that gives none gets no events of its
    // own.
    ASSERT_TRUE(call_local_tool(ffmpeg({"-hide_banner", "-f", "lavfi", "-i", "sine=d=0.1", "-f", "null", "-"}, plain)));
    EXPECT_GT(plain.lines.size(), 0u);
    EXPECT_TRUE(plain.own.empty());
}

TEST(ToolRunner, ARunsLinesJoinTheEventTheyFollow) {
    using shell::Emission;
    using shell::Json;
    // Builds an event for one window and one run. The label can be changed, since two windows may
    // use the same log id and must stay apart.
    auto run = [](const char* id, const char* text, std::optional<std::string> label = "main") {
        return Emission{std::move(label), std::string(kRunLogEvent), Json{{"logId", id}, {"text", text}}};
    };
    // A shared line has no label, which means that it goes to every window.
    auto shared = [](const char* line) { return Emission{std::nullopt, "ffmpeg-log", Json(line)}; };
    struct Row {
        const char* name;
        std::vector<Emission> in;
        std::vector<Emission> out;
    } rows[] = {
        {"one run's lines become one event, in order",
         {run("a", "1"), run("a", "2\n3"), run("a", "4")},
         {run("a", "1\n2\n3\n4")}},
        {"another run starts its own event", {run("a", "1"), run("b", "2"), run("a", "3")},
         {run("a", "1"), run("b", "2"), run("a", "3")}},
        {"another window starts its own event", {run("a", "1"), run("a", "2", "quick")},
         {run("a", "1"), run("a", "2", "quick")}},
        {"only what follows directly joins", {run("a", "1"), shared("x"), run("a", "2")},
         {run("a", "1"), shared("x"), run("a", "2")}},
        {"shared lines stay one event each", {shared("x"), shared("y")}, {shared("x"), shared("y")}},
    };
    for (auto& row : rows) {
        std::vector<Emission> queue;
        // Offers the events one by one, as they would arrive. Text is added to the last event in
        // the queue after a line feed if window and log id both match, and otherwise a new event
        // is appended. In the first row "1", "2\n3" and "4" grow into "1\n2\n3\n4".
        for (auto& e : row.in) join_run_lines(queue, e);
        // Must hold before the loop, which uses one index for both lists.
        ASSERT_EQ(queue.size(), row.out.size()) << row.name;
        for (size_t i = 0; i < queue.size(); ++i) {
            EXPECT_EQ(queue[i].label, row.out[i].label) << row.name;
            EXPECT_EQ(queue[i].event, row.out[i].event) << row.name;
            EXPECT_EQ(queue[i].payload, row.out[i].payload) << row.name;
        }
    }
}

TEST(ToolRunner, TheLinesOfARunLeaveInFewEventsOnceAndInOrder) {
    // Without a sink the lines take the way to the pages; the observer sees
    // each event as the shell is handed it.
    std::mutex mutex;
    // The first list gets one entry for each shared event and the second one for each line cut out
    // of the run's own events, so the two can be compared directly.
    std::vector<std::string> shared, own;
    size_t own_events = 0;
    // No page listens here: only the observer makes the shared lines worth building.
    EXPECT_FALSE(shell::listened_to("ffmpeg-log"));
    // The observer writes to local variables of this test, under a lock because events may come
    // from another thread. It has to be taken away before those variables end.
    shell::set_emission_observer([&](const shell::Emission& e) {
        std::lock_guard lock(mutex);
        if (e.event == "ffmpeg-log" && !e.label) shared.push_back(e.payload.get<std::string>());
        // Other events are passed over. What remains must name this window and this run.
        if (e.event != kRunLogEvent) return;
        ASSERT_EQ(e.label, std::optional<std::string>("main"));
        ASSERT_EQ(e.payload.at("logId"), "run-B");
        ++own_events;
        // The lines of one event, joined by line feeds; no line holds one.
        const std::string text = e.payload.at("text").get<std::string>();
        // Cuts the text at its line feeds and also keeps the last part, which has none after it.
        // For "a\nb" the first round adds a and moves to 2, and the second finds no line feed,
        // adds b and stops.
        for (std::size_t at = 0;;) {
            std::size_t end = text.find('\n', at);
            own.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
    });
    EXPECT_TRUE(shell::listened_to("ffmpeg-log"));
    Log unused;
    ToolCall call = ffmpeg({"-hide_banner", "-nostats", "-f", "lavfi", "-i", "sine=d=2", "-af", "ashowinfo", "-f", "null", "-"},
                           unused, std::nullopt, std::string("run-B"));
    // An empty sink makes the runner hand its events to the shell, where the observer sees them.
    call.emit = {};
    auto out = call_local_tool(call);
    // Removed before the assertions, because a failed one leaves the test and would let the
    // observer refer to variables that are gone.
    shell::set_emission_observer({});
    ASSERT_TRUE(out) << out.error();
    ASSERT_GT(shared.size(), 80u);
    // Equality of the lists covers order, loss and doubling at once.
    EXPECT_EQ(own, shared);
    // Asks for more than ten lines an event on average. With 90 lines, for example, 8 events pass
    // and 9 fail.
    EXPECT_LT(own_events * 10, own.size()) << "a burst of lines leaves as a few events, not one a line";
}

TEST(ToolRunner, LogIdsOutsideTheirRuleAreRefusedBeforeAnythingRuns) {
    Log log;
    // The longest id that is accepted. One more character makes the row that is refused.
    const std::string longest(64, 'a');
    struct Row {
        std::string id;
        bool valid;
    } rows[] = {
        {"a", true}, {longest, true}, {"A-z_09", true},
        {"", false}, {longest + "a", false}, {"a b", false}, {"a.b", false}, {"a/b", false}, {"\u00e9", false}, {"a\n", false},
    };
    for (const auto& row : rows) {
        // An id has 1 to 64 characters out of ASCII letters, digits, hyphen and underscore. The
        // row with a line feed at the end catches a check that overlooks it.
        EXPECT_EQ(is_valid_log_id(row.id), row.valid) << row.id;
        // Each id also goes through a real call, which shows that the runner applies the same rule
        // and that a good id does not hinder the run.
        auto result = call_local_tool(ffmpeg({"-version"}, log, std::nullopt, row.id));
        if (row.valid)
            EXPECT_TRUE(result) << row.id << ": " << result.error();
        else
            EXPECT_EQ(result.error(), "Invalid log id") << row.id;
    }
}

TEST(ToolRunner, RefusedArgumentsStartNothingAndWriteNothing) {
    engine_support::TempDir outside;
    fs::path existing = outside.path / "existing.txt";
    // The content is compared at the end. The second row passes -y, so an FFmpeg that was started
    // could overwrite this file without asking.
    std::ofstream(existing) << "keep me";
    Log log;
    struct Row {
        std::vector<std::string> args;
        std::string sentence;
    } rows[] = {
        {{"-y", "-i", "/etc/passwd", "-f", "data", (outside.path / "copy").string()},
         "FFmpeg input is outside the permitted scope: /etc/passwd"},
        {{"-y", "-f", "lavfi", "-i", "anullsrc", "-t", "0.1", "-f", "data", existing.string()},
         "FFmpeg output is not a temporary file of the converter: " + existing.string()},
        {{"-y", "-f", "lavfi", "-i", "movie=/etc/passwd", "-f", "null", "-"},
         "FFmpeg filter movie option filename is outside the permitted scope: /etc/passwd"},
    };
    // The rows try a forbidden input, a forbidden output and a file named inside a filter, which a
    // check of the plain arguments alone would not see.
    for (const auto& row : rows) EXPECT_EQ(call_local_tool(ffmpeg(row.args, log)).error(), row.sentence);
    // FFmpeg prints its banner even when it fails, so an empty log shows that it was not started.
    EXPECT_EQ(log.size(), 0u);
    EXPECT_FALSE(fs::exists(outside.path / "copy"));
    std::ifstream kept(existing);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "keep me");
}

TEST(ToolRunner, AToolKilledByASignalIsAFailureEvenWithOutputWritten) {
    engine_support::PrivateTmpdir tmp;
    // The file is made empty in advance, because file_size throws on a missing file and the wait
    // below may ask before FFmpeg has opened it.
    std::string output = temp_files::write_temp_file("", std::string("wav")).value();
    Log log;
    auto run = std::async(std::launch::async, [&] {
        // Reading at playing speed keeps FFmpeg busy for a minute, which leaves time to find and
        // kill it.
        return call_local_tool(ffmpeg({"-hide_banner", "-y", "-re", "-f", "lavfi", "-i", "sine=d=60", output}, log));
    });
    // Wait until FFmpeg has written part of its output, then kill it behind the runner's back.
    for (int i = 0; i < 250 && (fs::file_size(output) < 4096 || ffmpeg_children().empty()); ++i)
        std::this_thread::sleep_for(20ms);
    // The wait gives up after 250 rounds of 20 ms, about five seconds, so the checks below must
    // confirm that it ended with a child and enough output.
    auto children = ffmpeg_children();
    // With exactly one child, the signal below cannot hit another run.
    ASSERT_EQ(children.size(), 1u);
    ASSERT_GE(fs::file_size(output), 4096u);
    ASSERT_EQ(kill(children[0], SIGKILL), 0);
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    auto result = run.get();
    ASSERT_FALSE(result) << "a killed tool was reported as a success";
    // A process ended by a signal has no exit code, hence None. Only the start is compared,
    // because FFmpeg's own error output follows it.
    EXPECT_EQ(result.error().rfind("ffmpeg exited with code None: ", 0), 0u) << result.error();
    fs::remove(output);
}
