// The helper executables of each request kind beside the program: the same
// answers as "morvane --conversion-helper", without the window's libraries.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../conversion_jobs/engine_support.h"
#include "conversion_helper/parent.h"

namespace fs = std::filesystem;
using shell::Json;

namespace {

// Starts the helper executables and the main program as shell commands and expects the same exit
// status and standard output from both for a table of requests. The quoting and running functions
// turn an argument list into one captured outcome, and the drawn images are then compared byte for
// byte. Another check lists the shared libraries the executables name and looks for forbidden and
// required ones. The last check calls the parent code in this process with no executable named, so
// it has to find the helper beside the test binary.
struct Outcome {
    int status;
    std::string out;
};

// Single quotes stop the shell from expanding anything inside. A quote within the text closes the
// string, adds an escaped quote and opens it again, so a'b becomes 'a'\''b'. Empty text becomes ''
// and still counts as an argument.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The command goes through popen's shell, so a bare name such as readelf is looked up in PATH.
// Standard error is dropped and takes no part in the comparisons.
Outcome run(const std::string& exe, const std::vector<std::string>& args) {
    std::string command = quoted(exe);
    for (const auto& a : args) command += " " + quoted(a);
    command += " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    // The pipe has been read to its end by now, so the child cannot be stuck on a full pipe while
    // pclose waits for it.
    int status = pclose(pipe);
    return {WEXITSTATUS(status), out};
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(LeanHelper, AnswersEveryRequestAsTheProgramDoes) {
    engine_support::TempDir dir;
    fs::path svg = dir.path / "badge.svg";
    std::ofstream(svg) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><rect x="4" y="4" width="30" height="20" fill="#1f4e79"/><circle cx="20" cy="15" r="6" fill="#e4572e"/></svg>)";
    // The output name varies so that the program and the helper draw the same picture into
    // separate files, which can then be compared.
    auto vector_request = [&](const char* name) {
        return Json{{"kind", "vector"}, {"input", svg.string()}, {"output", (dir.path / name).string()}, {"format", "png"}, {"args", nullptr}}.dump();
    };
    std::string missing = Json{{"kind", "vector"}, {"input", (dir.path / "none.svg").string()}, {"output", (dir.path / "none.png").string()}, {"format", "png"}}.dump();
    const std::string vector_helper = MORVANE_VECTOR_HELPER_EXE, comic_helper = MORVANE_COMIC_HELPER_EXE;
    std::string comic_to_cbt = Json{{"kind", "comic"}, {"input", (dir.path / "none.cbr").string()}, {"format", "cbt"}}.dump();
    // The helper member is a reference, so the two path strings above must outlive the table.
    struct Row {
        const char* name;
        const std::string& helper;
        std::vector<std::string> program_args, helper_args;  // differ only where each writes its own output
    } rows[] = {
        {"no_request", vector_helper, {"--conversion-helper"}, {"--conversion-helper"}},
        {"not_json", comic_helper, {"--conversion-helper", "not json"}, {"--conversion-helper", "not json"}},
        {"comic_without_format", comic_helper, {"--conversion-helper", R"({"kind":"comic","input":"/a.cbr"})"}, {"--conversion-helper", R"({"kind":"comic","input":"/a.cbr"})"}},
        {"comic_missing_input", comic_helper, {"--conversion-helper", comic_to_cbt}, {"--conversion-helper", comic_to_cbt}},
        {"vector_missing_input", vector_helper, {"--conversion-helper", missing}, {"--conversion-helper", missing}},
        {"svg_to_png", vector_helper, {"--conversion-helper", vector_request("program.png")}, {"--conversion-helper", vector_request("helper.png")}},
    };
    for (const auto& row : rows) {
        Outcome program = run(MORVANE_EXE, row.program_args);
        Outcome helper = run(row.helper, row.helper_args);
        EXPECT_EQ(helper.status, program.status) << row.name;
        EXPECT_EQ(helper.out, program.out) << row.name;
        // Two commands that both failed to start could agree on an empty output; requiring the
        // result marker rules that out.
        EXPECT_NE(helper.out.find("MRV_RESULT:"), std::string::npos) << row.name;
    }
    std::string drawn = read_file(dir.path / "helper.png");
    // A PNG file opens with an eight-byte signature whose bytes 1 to 3 are the letters PNG. A
    // missing file reads as empty and stops here, before substr(1, 3) could throw.
    ASSERT_GT(drawn.size(), 8u);
    EXPECT_EQ(drawn.substr(1, 3), "PNG");
    EXPECT_EQ(drawn, read_file(dir.path / "program.png"));
    // Anything but the flag is not a request: no result line, a usage failure.
    Outcome bare = run(MORVANE_COMIC_HELPER_EXE, {});
    EXPECT_NE(bare.status, 0);
    EXPECT_EQ(bare.out, "");
    // Each serves its own kind only.
    EXPECT_EQ(run(MORVANE_COMIC_HELPER_EXE, {"--conversion-helper", vector_request("comic.png")}).out,
              "MRV_RESULT:{\"Err\":\"Unknown native conversion helper\"}\n");
    EXPECT_FALSE(fs::exists(dir.path / "comic.png"));
}

TEST(LeanHelper, NeedsNoWindowLibrary) {
    // Takes the name between the brackets that follow each (NEEDED) entry, so "[libfoo.so.1]"
    // gives libfoo.so.1. These are the direct dependencies; what those libraries load in turn is
    // not listed.
    auto needed = [](const char* exe) {
        Outcome listing = run("readelf", {"-d", exe});
        std::vector<std::string> names;
        for (size_t at = listing.out.find("(NEEDED)"); at != std::string::npos; at = listing.out.find("(NEEDED)", at + 1)) {
            size_t open = listing.out.find('[', at), close = listing.out.find(']', open);
            names.push_back(listing.out.substr(open + 1, close - open - 1));
        }
        return names;
    };
    // Returns the first matching library name, so a failed expectation prints the culprit; an
    // empty string means no match.
    auto any_of = [](const std::vector<std::string>& names, std::vector<const char*> parts) {
        for (const auto& name : names)
            for (const char* part : parts)
                if (name.find(part) != std::string::npos) return name;
        return std::string();
    };
    const std::vector<const char*> window = {"gtk", "gdk", "webkit", "javascriptcore", "soup", "curl", "brotli"};
    // If readelf were absent, the lists would be empty and the "no window library" checks below
    // would pass for nothing. The program itself must therefore show a match first.
    ASSERT_NE(any_of(needed(MORVANE_EXE), window), "") << "the listing is read";
    auto vector_needs = needed(MORVANE_VECTOR_HELPER_EXE), comic_needs = needed(MORVANE_COMIC_HELPER_EXE);
    EXPECT_EQ(any_of(vector_needs, window), "");
    EXPECT_NE(any_of(vector_needs, {"rsvg"}), "");
    EXPECT_EQ(any_of(comic_needs, window), "");
    // A comic's repack loads no renderer.
    EXPECT_EQ(any_of(comic_needs, {"rsvg", "cairo", "pango"}), "");
    EXPECT_NE(any_of(comic_needs, {"archive"}), "");
}

// The test executable has the kinds' helpers beside it, as the program does,
// and could not serve a request itself: an answer shows the helper was found.
TEST(LeanHelper, IsWhatTheParentStartsWhenNoExecutableIsNamed) {
    // Without it the parent would start this test executable, which runs every test.
    ASSERT_TRUE(fs::is_regular_file(fs::read_symlink("/proc/self/exe").parent_path() / conversion_helper::helper_file_name("comic")));
    EXPECT_EQ(conversion_helper::helper_file_name("vector"), fs::path(MORVANE_VECTOR_HELPER_EXE).filename());
    engine_support::PrivateTmpdir tmp;
    // The empty last field leaves the executable unnamed. The request lacks a format, so the error
    // expected below is one that the helper gives.
    auto answer = conversion_helper::run_conversion_helper(conversion_helper::HelperRun{
        Json{{"kind", "comic"}, {"input", "/a.cbr"}}, "main", std::nullopt, ""});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Missing comic format");
    EXPECT_TRUE(fs::is_empty(tmp.temp));
}
