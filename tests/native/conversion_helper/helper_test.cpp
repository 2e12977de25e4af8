#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "conversion_helper/helper.h"

using conversion_helper::serve_request;
using shell::Json;

namespace {

struct RunResult {
    int status;
    std::string out;
};

// Runs the real executable; arguments are passed as a vector, never a shell line.
RunResult run_exe(const std::vector<std::string>& args, const std::string& env_prefix = "") {
    std::string command = env_prefix + " '" MORVANE_EXE "'";
    for (const auto& a : args) {
        std::string quoted = "'";
        for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += " " + quoted + "'";
    }
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    int status = pclose(pipe);
    return {WEXITSTATUS(status), out};
}

}  // namespace

TEST(HelperRequest, RefusalsAreTaggedErrors) {
    struct Row {
        const char* request;  // nullptr: flag without a request
        const char* sentence;
    } rows[] = {
        {nullptr, "Missing helper request"},
        {"{\"kind\":\"vector\"}", "Missing input path"},
        {"{\"kind\":\"comic\",\"input\":5}", "Missing input path"},
        {"[1,2]", "Missing input path"},
        {"{\"input\":\"/a.svg\"}", "Unknown native conversion helper"},
        {"{\"input\":\"/a.svg\",\"kind\":7}", "Unknown native conversion helper"},
        {"{\"input\":\"/a.svg\",\"kind\":\"raster\"}", "Unknown native conversion helper"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(serve_request(row.request), (Json{{"Err", row.sentence}})) << (row.request ? row.request : "(none)");
    }
}

TEST(HelperRequest, ParseFailuresCarryTheReaderText) {
    for (const char* text : {"not json", "", "MRV_RESULT:", "{\"input\":"}) {
        Json tagged = serve_request(text);
        ASSERT_TRUE(tagged.contains("Err")) << text;
        std::string sentence = tagged["Err"];
        EXPECT_NE(sentence.find("parse error"), std::string::npos) << sentence;
        EXPECT_EQ(sentence.find("[json.exception"), std::string::npos) << "the library tag is dropped: " << sentence;
    }
}

TEST(HelperRequest, RegisteredKindsServeTheirRequests) {
    conversion_helper::register_kind("test-echo", [](const Json& request) -> shell::Result<Json> {
        if (request.value("fail", false)) return shell::fail("echo failed");
        return Json{{"input", request["input"]}};
    });
    EXPECT_EQ(serve_request(R"({"kind":"test-echo","input":"/in"})"), (Json{{"Ok", {{"input", "/in"}}}}));
    EXPECT_EQ(serve_request(R"({"kind":"test-echo","input":"/in","fail":true})"), (Json{{"Err", "echo failed"}}));
}

TEST(HelperRequest, ResultLineIsOneCompactLine) {
    std::string line = conversion_helper::result_line(Json{{"Err", "bad \"quote\"\nnext"}});
    EXPECT_EQ(line, "MRV_RESULT:{\"Err\":\"bad \\\"quote\\\"\\nnext\"}\n");
}

TEST(HelperProcess, ServesOneRequestWithoutWindowOrEnvironmentChanges) {
    namespace fs = std::filesystem;
    fs::path cache = fs::temp_directory_path() / ("morvane-helper-cache-" + std::to_string(getpid()));
    fs::remove_all(cache);
    // No display either: helper mode must never touch GTK.
    auto result = run_exe({"--conversion-helper", R"({"input":"/x","kind":"nope"})"},
                          "env -u DISPLAY -u WAYLAND_DISPLAY XDG_CACHE_HOME='" + cache.string() + "'");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "MRV_RESULT:{\"Err\":\"Unknown native conversion helper\"}\n");
    EXPECT_FALSE(fs::exists(cache)) << "helper mode creates no cache directory";

    auto missing = run_exe({"--conversion-helper"}, "env -u DISPLAY");
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(missing.out, "MRV_RESULT:{\"Err\":\"Missing helper request\"}\n");
}
