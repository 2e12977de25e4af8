// Hostile files through the whole runner, as a downloaded file reaches it:
// each of these read another file into the result, fetched from the
// network, or wrote beside the result before the tools ran sandboxed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../conversion_jobs/engine_support.h"
#include "../tool_sandbox/listener.h"
#include "shell/fs_scope.h"
#include "temp_files/temp_files.h"
#include "tool_runner/confinement.h"
#include "tool_runner/runner.h"
#include "tool_sandbox/sandbox.h"

namespace fs = std::filesystem;
using engine_support::PrivateTmpdir;
using tool_runner::ToolCall;

namespace {

using sandbox_support::Listener;

bool have(const char* program) { return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0; }

std::string capture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class SandboxProbe : public ::testing::Test {
protected:
    PrivateTmpdir tmp;
    fs::path downloads = tmp.root.path / "Downloads";  // where the hostile file and its sibling lie
    fs::path outside = tmp.root.path / "elsewhere";    // a folder nothing names

    void SetUp() override {
        const auto& support = tool_sandbox::support();
        if (!support.namespaces || support.landlock_abi == 0) GTEST_SKIP() << "this kernel lacks user namespaces or Landlock";
        shell::fs_scope::reset_for_tests();
        fs::create_directories(downloads);
        fs::create_directories(outside);
    }
    void TearDown() override { shell::fs_scope::reset_for_tests(); }

    // The page's call: the file handed over, the output an owned name.
    shell::Result<std::string> call(const std::string& tool, std::vector<std::string> args,
                                    std::optional<std::string> working_dir = std::nullopt) {
        return tool_runner::call_local_tool(
            ToolCall{tool, std::move(args), "", std::move(working_dir), std::nullopt, "main", std::nullopt,
                     [](tool_runner::Audience, const std::string&, const shell::Json&) {}});
    }
    fs::path hand_over(const fs::path& file) {
        shell::fs_scope::allow_path(file.string());
        return file;
    }
    void make_wav(const fs::path& where) {
        ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=d=0.3 '" + where.string() + "'").c_str()), 0);
    }
    // Entries of the shared temporary folder that are not the program's own names.
    std::vector<std::string> foreign_temp_entries() {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(tmp.temp))
            if (entry.path().filename().string().rfind("vessa-temp-", 0) != 0) out.push_back(entry.path().filename());
        return out;
    }
};

// FFmpeg reads playlists and lists into the result when it guesses the
// format from the content; a sibling file is in reach of the same folder.
TEST_F(SandboxProbe, ffmpeg_list_formats_under_a_media_name_are_refused) {
    if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    make_wav(downloads / "secret.wav");
    struct Row {
        const char* name;
        std::string content;
    };
    const Row rows[] = {
        {"movie.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nsecret.wav\n#EXT-X-ENDLIST\n"},
        {"song.wav", "ffconcat version 1.0\nfile secret.wav\n"},
    };
    for (const auto& row : rows) {
        fs::path hostile = hand_over(downloads / row.name);
        write(hostile, row.content);
        std::string out = temp_files::new_owned_path("wav");
        auto result = call("ffmpeg", {"-y", "-i", hostile.string(), out});
        EXPECT_FALSE(result) << row.name << " was read as a list";
        std::error_code ignored;
        EXPECT_FALSE(fs::exists(out) && fs::file_size(out, ignored) > 100) << row.name;
        fs::remove(out, ignored);
    }
}

TEST_F(SandboxProbe, ffmpeg_writes_pass_logs_and_segments_only_as_owned_names) {
    if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    // The test's own folder stands for wherever the program was started.
    fs::path started = tmp.root.path / "started";
    fs::create_directories(started);
    fs::path before = fs::current_path();
    fs::current_path(started);
    auto pass = call("ffmpeg", {"-y", "-f", "lavfi", "-i", "testsrc=d=0.2:s=32x32", "-c:v", "mpeg4", "-b:v", "100k", "-pass", "1",
                                "-f", "null", "-"});
    fs::current_path(before);
    EXPECT_TRUE(pass) << pass.error();
    EXPECT_TRUE(fs::is_empty(started)) << "the pass log landed in the working folder";
    EXPECT_EQ(foreign_temp_entries(), std::vector<std::string>{});

    // A DASH manifest's segments carry names of their own: they never leave the run.
    std::string manifest = temp_files::new_owned_path("mpd");
    auto dash = call("ffmpeg", {"-y", "-f", "lavfi", "-i", "testsrc=d=0.5:s=32x32", "-c:v", "mpeg4", manifest});
    EXPECT_EQ(foreign_temp_entries(), std::vector<std::string>{}) << (dash ? "" : dash.error());
}

// Two passes with a pass log named after an owned prefix still work: the
// log written in the first run is there for the second, found among other
// programs' entries of the shared temporary folder, which stay as they are.
TEST_F(SandboxProbe, two_pass_log_reaches_the_second_pass) {
    if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    std::string prefix = temp_files::new_owned_path("passlog");
    std::string out = temp_files::new_owned_path("mp4");
    for (int i = 0; i < 200; ++i) write(tmp.temp / ("other-" + std::to_string(i)), "theirs");
    std::vector<std::string> common = {"-y", "-f", "lavfi", "-i", "testsrc=d=0.3:s=32x32", "-c:v", "mpeg4", "-b:v", "100k",
                                       "-passlogfile", prefix};
    auto with = [&](std::vector<std::string> tail) {
        auto args = common;
        args.insert(args.end(), tail.begin(), tail.end());
        return args;
    };
    auto first = call("ffmpeg", with({"-pass", "1", "-f", "null", "-"}));
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(fs::exists(prefix + "-0.log"));
    auto second = call("ffmpeg", with({"-pass", "2", out}));
    ASSERT_TRUE(second) << second.error();
    EXPECT_GT(fs::file_size(out), 0u);
    EXPECT_EQ(foreign_temp_entries().size(), 200u);
}

// TeX and Pandoc open what a document names: a file outside its folder
// never reaches the PDF, whichever door the name comes through.
TEST_F(SandboxProbe, pandoc_pdf_reads_no_tex_file_outside) {
    if (!have("pandoc") || !have("pdflatex") || !have("pdftotext")) GTEST_SKIP() << "pandoc, pdflatex or pdftotext is missing";
    write(outside / "secret.tex", "Sesame\n");
    write(outside / "evil.cls", "\\NeedsTeXFormat{LaTeX2e}\\ProvidesClass{evil}\\LoadClass{article}\\AtBeginDocument{Sesame}\n");
    std::string secret = (outside / "secret.tex").string();
    fs::path doc = hand_over(downloads / "doc.md");
    write(doc, "Hello\n\n\\input{" + secret + "}\n");
    fs::path plain = hand_over(downloads / "plain.md");
    write(plain, "Hello\n");
    const std::vector<std::vector<std::string>> rows = {
        {doc.string()},
        {plain.string(), "-V", "header-includes=\\input{" + secret + "}"},
        {plain.string(), "-V", "include-before=\\input{" + secret + "}"},
        {plain.string(), "-V", "documentclass=" + (outside / "evil").string()},
    };
    for (const auto& row : rows) {
        std::string pdf = temp_files::new_owned_path("pdf");
        auto args = row;
        args.insert(args.end(), {"-o", pdf});
        auto result = call("pandoc", args);
        std::string text = fs::exists(pdf) ? capture("pdftotext '" + pdf + "' -") : "";
        EXPECT_EQ(text.find("Sesame"), std::string::npos) << row.back();
        std::error_code ignored;
        fs::remove(pdf, ignored);
    }
}

// A picture named outside the document's folder never reaches the result
// (Pandoc refuses the document); one beside it still comes along.
TEST_F(SandboxProbe, pandoc_embeds_pictures_beside_the_document_only) {
    if (!have("pandoc") || !have("unzip")) GTEST_SKIP() << "pandoc or unzip is missing";
    ASSERT_EQ(std::system(("convert -size 3x3 xc:red '" + (outside / "secret.png").string() + "'").c_str()), 0);
    ASSERT_EQ(std::system(("convert -size 3x3 xc:blue '" + (downloads / "beside.png").string() + "'").c_str()), 0);
    fs::path hostile = hand_over(downloads / "hostile.md");
    write(hostile, "![x](" + (outside / "secret.png").string() + ")\n\n![y](beside.png)\n");
    fs::path plain = hand_over(downloads / "plain.md");
    write(plain, "![y](beside.png)\n");
    auto pictures_in = [](const std::string& archive) {
        std::string listing = capture("unzip -l '" + archive + "'");
        size_t count = 0;
        for (size_t at = 0; (at = listing.find(".png", at)) != std::string::npos; ++at) ++count;
        return count;
    };
    for (const char* format : {"docx", "epub"}) {
        std::string out = temp_files::new_owned_path(format);
        auto result = call("pandoc", {hostile.string(), "-o", out}, downloads.string());
        if (result) {
            EXPECT_LE(pictures_in(out), 1u) << format << " carries the outside picture";
        }
        std::error_code ignored;
        fs::remove(out, ignored);
        auto beside = call("pandoc", {plain.string(), "-o", out}, downloads.string());
        ASSERT_TRUE(beside) << format << ": " << beside.error();
        EXPECT_EQ(pictures_in(out), 1u) << format << " lost the picture beside the document";
    }
    std::string html = temp_files::new_owned_path("html");
    auto result = call("pandoc", {hostile.string(), "--self-contained", "-o", html}, downloads.string());
    std::ifstream in(html);
    std::string page((std::istreambuf_iterator<char>(in)), {});
    size_t embedded = 0;
    for (size_t at = 0; (at = page.find("data:image/png", at)) != std::string::npos; ++at) ++embedded;
    EXPECT_LE(embedded, 1u) << "the self-contained page embeds the outside picture";
}

TEST_F(SandboxProbe, a_document_naming_a_loopback_address_fetches_nothing) {
    if (!have("pandoc")) GTEST_SKIP() << "pandoc is not installed";
    Listener server;
    fs::path doc = hand_over(downloads / "doc.md");
    write(doc, "![x](http://127.0.0.1:" + std::to_string(server.port()) + "/x.png)\n");
    std::string out = temp_files::new_owned_path("docx");
    auto result = call("pandoc", {doc.string(), "-o", out});
    EXPECT_EQ(server.connections(), 0);
    EXPECT_TRUE(result) << "the conversion goes on without the picture: " << result.error();
}

TEST(FfmpegWhitelists, each_file_input_gets_the_demuxers_of_its_route) {
    using tool_runner::with_ffmpeg_whitelists;
    EXPECT_EQ(with_ffmpeg_whitelists({"-y", "-i", "/a/movie.MP4", "/t/o.wav"}),
              (std::vector<std::string>{"-y", "-format_whitelist", "mov", "-protocol_whitelist", "file", "-i", "/a/movie.MP4", "/t/o.wav"}));
    EXPECT_EQ(with_ffmpeg_whitelists({"-f", "lavfi", "-i", "sine", "-f", "s16le", "-i", "/a/raw.pcm", "/t/o.wav"}),
              (std::vector<std::string>{"-f", "lavfi", "-i", "sine", "-f", "s16le", "-format_whitelist",
                                        tool_runner::ffmpeg_demuxers_for("/a/raw.pcm") + ",s16le", "-protocol_whitelist", "file",
                                        "-i", "/a/raw.pcm", "/t/o.wav"}));
    // No route's list names a format that opens other files.
    for (const char* input : {"/a/x.mp4", "/a/x.wav", "/a/x.unknown", "/a/noext"}) {
        std::string list = "," + tool_runner::ffmpeg_demuxers_for(input) + ",";
        for (const char* list_format : {",hls,", ",concat,", ",dash,", ",applehttp,", ",imf,"})
            EXPECT_EQ(list.find(list_format), std::string::npos) << input << " admits " << list_format;
    }
}

}  // namespace
