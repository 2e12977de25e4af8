// The tools' sandbox with the real tools of this machine: for each tool, a
// read of a file outside its grants and a connection to a loopback port
// both fail inside the sandbox, and the very same run outside it succeeds,
// so each test proves the sandbox rather than a missing file or server.
#include "tool_sandbox/sandbox.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../conversion_jobs/engine_support.h"
#include "../tool_sandbox/listener.h"
#include "conversion_jobs/jobs.h"
#include "shell/json.h"

#ifndef MORVANE_EXE
#define MORVANE_EXE ""
#endif

namespace fs = std::filesystem;
using engine_support::PrivateTmpdir;

namespace {

using sandbox_support::Listener;

bool have(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

bool non_empty(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored) && fs::file_size(path, ignored) > 0;
}

struct Run {
    bool success = false;
    std::string stdout_bytes, stderr_bytes;
};

enum class Sandbox { On, Off };

Run run(const std::string& program, std::vector<std::string> args, const tool_sandbox::Grants& grants, Sandbox sandbox,
        std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    conversion_jobs::SpawnOptions options;
    options.program = program;
    options.args = std::move(args);
    options.env = std::move(env);
    options.working_dir = grants.writable.front();
    if (sandbox == Sandbox::On) options.confinement = std::make_shared<tool_sandbox::Confinement>(tool_sandbox::prepare(grants));
    auto process = conversion_jobs::Process::spawn(options, "", std::nullopt);
    if (!process) return Run{false, "", process.error()};
    auto finished = conversion_jobs::wait_reading_stderr(std::move(process.value()));
    if (!finished) return Run{false, "", finished.error()};
    return Run{finished.value().status.success(), finished.value().stdout_bytes, finished.value().stderr_bytes};
}

class ToolSandbox : public ::testing::Test {
protected:
    PrivateTmpdir tmp;
    fs::path inside = tmp.temp / "vessa-temp-sandbox.run";   // the run's own folder
    fs::path outside = tmp.root.path / "outside";            // what no grant names
    tool_sandbox::Grants grants;

    void SetUp() override {
        const auto& support = tool_sandbox::support();
        if (!support.namespaces || support.landlock_abi == 0)
            GTEST_SKIP() << "this kernel lacks user namespaces or Landlock (namespaces " << support.namespaces
                         << ", Landlock ABI " << support.landlock_abi << ")";
        fs::create_directories(inside);
        fs::create_directories(outside);
        grants.writable.push_back(inside.string());
    }

    // A short WAV made by FFmpeg itself.
    fs::path make_wav(const fs::path& where) {
        auto made = run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=d=0.2", where.string()}, grants, Sandbox::Off);
        EXPECT_TRUE(made.success) << made.stderr_bytes;
        return where;
    }

    // Both runs of a probe: outside the sandbox the probe works, inside it fails.
    template <class Works>
    void expect_only_outside(const char* what, Works works) {
        EXPECT_TRUE(works(Sandbox::Off)) << what << " should work without the sandbox";
        EXPECT_FALSE(works(Sandbox::On)) << what << " should fail inside the sandbox";
    }
};

TEST_F(ToolSandbox, ffmpeg_reads_no_file_outside_and_connects_nowhere) {
    if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    fs::path secret = make_wav(outside / "secret.wav");
    expect_only_outside("reading a file outside", [&](Sandbox s) {
        return run("ffmpeg", {"-v", "error", "-i", secret.string(), "-f", "null", "-"}, grants, s).success;
    });
    // A granted input still converts, so the failure above is the sandbox's.
    fs::path input = make_wav(tmp.root.path / "input.wav");
    grants.inputs.push_back(input.string());
    EXPECT_TRUE(run("ffmpeg", {"-v", "error", "-i", input.string(), "-f", "null", "-"}, grants, Sandbox::On).success);
    Listener server;
    expect_only_outside("connecting to loopback", [&](Sandbox s) {
        run("ffmpeg", {"-v", "error", "-rw_timeout", "2000000", "-i", server.url("x.wav"), "-f", "null", "-"}, grants, s);
        return server.connections() > 0;
    });
}

TEST_F(ToolSandbox, imagemagick_reads_no_file_outside_and_connects_nowhere) {
    if (!have("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
    fs::path secret = outside / "secret.png";
    ASSERT_TRUE(run("convert", {"-size", "4x4", "xc:red", secret.string()}, grants, Sandbox::Off).success);
    expect_only_outside("reading a file outside", [&](Sandbox s) {
        fs::remove(inside / "out.png");
        run("convert", {secret.string(), (inside / "out.png").string()}, grants, s);
        return non_empty(inside / "out.png");
    });
    fs::path input = tmp.root.path / "input.png";
    ASSERT_TRUE(run("convert", {"-size", "4x4", "xc:blue", input.string()}, grants, Sandbox::Off).success);
    grants.inputs.push_back(input.string());
    EXPECT_TRUE(run("convert", {input.string(), (inside / "granted.png").string()}, grants, Sandbox::On).success);
    // This machine's ImageMagick policy may refuse its URL coders outright;
    // then there is no connection to take away.
    Listener server;
    run("convert", {server.url("x.png"), (inside / "net.png").string()}, grants, Sandbox::Off);
    if (server.connections() == 0) {
        std::printf("ImageMagick's policy refuses http here: its connection half is left out\n");
        return;
    }
    run("convert", {server.url("x.png"), (inside / "net.png").string()}, grants, Sandbox::On);
    EXPECT_EQ(server.connections(), 0) << "connecting to loopback should fail inside the sandbox";
}

TEST_F(ToolSandbox, pandoc_with_tex_reads_no_file_outside_and_connects_nowhere) {
    if (!have("pandoc") || !have("pdflatex") || !have("pdftotext")) GTEST_SKIP() << "pandoc, pdflatex or pdftotext is missing";
    write(outside / "secret.tex", "Sesame\n");
    fs::path page = tmp.root.path / "page";
    fs::create_directories(page);
    write(page / "doc.md", "Hello\n\n\\input{" + (outside / "secret.tex").string() + "}\n");
    grants.inputs.push_back((page / "doc.md").string());
    grants.beside.push_back(page.string());
    std::vector<std::pair<std::string, std::optional<std::string>>> tex_env = {{"TMPDIR", inside.string()},
                                                                               {"TEXMFVAR", (inside / "texmf-var").string()}};
    expect_only_outside("TeX reading a file outside", [&](Sandbox s) {
        fs::path pdf = inside / "doc.pdf";
        fs::remove(pdf);
        run("pandoc", {(page / "doc.md").string(), "-o", pdf.string()}, grants, s, tex_env);
        if (!non_empty(pdf)) return false;
        auto text = run("pdftotext", {pdf.string(), "-"}, grants, Sandbox::Off);
        return text.stdout_bytes.find("Sesame") != std::string::npos;
    });
    write(page / "plain.md", "Granted\n");
    grants.inputs.push_back((page / "plain.md").string());
    auto plain = run("pandoc", {(page / "plain.md").string(), "-o", (inside / "plain.pdf").string()}, grants, Sandbox::On, tex_env);
    EXPECT_TRUE(plain.success && non_empty(inside / "plain.pdf")) << plain.stderr_bytes;
    Listener server;
    expect_only_outside("connecting to loopback", [&](Sandbox s) {
        run("pandoc", {server.url("doc.md"), "-o", (inside / "net.html").string()}, grants, s);
        return server.connections() > 0;
    });
}

TEST_F(ToolSandbox, libreoffice_reads_no_file_outside_and_connects_nowhere) {
    if (!have("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
    write(outside / "secret.html", "<html><body><p>Sesame</p></body></html>");
    std::string profile = "-env:UserInstallation=file://" + (inside / "profile").string();
    expect_only_outside("reading a file outside", [&](Sandbox s) {
        fs::remove(inside / "secret.txt");
        run("soffice", {profile, "--headless", "--convert-to", "txt:Text", "--outdir", inside.string(), (outside / "secret.html").string()},
            grants, s);
        return non_empty(inside / "secret.txt");
    });
    fs::path page = tmp.root.path / "page";
    fs::create_directories(page);
    write(page / "granted.html", "<html><body><p>Granted</p></body></html>");
    grants.inputs.push_back((page / "granted.html").string());
    grants.beside.push_back(page.string());
    grants.sockets.push_back("/tmp");  // as the runner grants LibreOffice its pipe folder
    run("soffice", {profile, "--headless", "--convert-to", "txt:Text", "--outdir", inside.string(), (page / "granted.html").string()},
        grants, Sandbox::On);
    EXPECT_TRUE(non_empty(inside / "granted.txt")) << "a granted document converts inside the sandbox";
    Listener server;
    expect_only_outside("connecting to loopback", [&](Sandbox s) {
        run("soffice", {profile, "--headless", "--convert-to", "txt:Text", "--outdir", inside.string(), server.url("x.html")}, grants, s);
        return server.connections() > 0;
    });
}

TEST_F(ToolSandbox, conversion_helper_reads_no_file_outside_and_connects_nowhere) {
    if (std::string(MORVANE_EXE).empty()) GTEST_SKIP() << "no executable to run as the helper";
    write(outside / "secret.txt", "Sesame");
    grants.programs.push_back(fs::path(MORVANE_EXE).parent_path().string());
    auto helper = [&](shell::Json request, Sandbox s) {
        return run(MORVANE_EXE, {"--conversion-helper", shell::to_js_text(request)}, grants, s).stdout_bytes;
    };
    expect_only_outside("reading a file outside", [&](Sandbox s) {
        return helper({{"kind", "test-helper"}, {"mode", "read"}, {"input", "x"}, {"path", (outside / "secret.txt").string()}}, s)
                   .find("Sesame") != std::string::npos;
    });
    write(tmp.root.path / "granted.txt", "Granted");
    grants.inputs.push_back((tmp.root.path / "granted.txt").string());
    EXPECT_NE(helper({{"kind", "test-helper"}, {"mode", "read"}, {"input", "x"}, {"path", (tmp.root.path / "granted.txt").string()}},
                     Sandbox::On)
                  .find("Granted"),
              std::string::npos);
    Listener server;
    expect_only_outside("connecting to loopback", [&](Sandbox s) {
        helper({{"kind", "test-helper"}, {"mode", "connect"}, {"input", "x"}, {"port", server.port()}}, s);
        return server.connections() > 0;
    });
}

// The grants themselves: what a sandboxed child may and may not open.
TEST_F(ToolSandbox, grants_admit_inputs_files_beside_and_the_run_folder_only) {
    fs::path page = tmp.root.path / "page";
    fs::create_directories(page / "pictures");
    write(page / "doc.md", "doc");
    write(page / "pictures" / "a.png", "picture");
    write(page / ".hidden", "hidden");
    fs::create_directories(page / ".git");
    write(page / ".git" / "config", "hidden too");
    fs::create_symlink(outside / "secret.txt", page / "link.txt");
    write(outside / "secret.txt", "secret");
    grants.inputs.push_back((page / "doc.md").string());
    grants.beside.push_back(page.string());
    struct Row {
        fs::path path;
        bool readable;
    };
    const Row rows[] = {
        {page / "doc.md", true},
        {page / "pictures" / "a.png", true},
        {page / ".hidden", false},
        {page / ".git" / "config", false},
        {page / "link.txt", false},  // a link out of the folder
        {outside / "secret.txt", false},
        {"/etc/hostname", true},     // the system's data
    };
    for (const auto& row : rows) {
        if (!fs::exists(row.path)) continue;
        auto cat = run("cat", {row.path.string()}, grants, Sandbox::On);
        EXPECT_EQ(cat.success, row.readable) << row.path;
        EXPECT_TRUE(run("cat", {row.path.string()}, grants, Sandbox::Off).success) << row.path;
    }
    // Writing: the run folder only.
    EXPECT_TRUE(run("touch", {(inside / "new").string()}, grants, Sandbox::On).success);
    EXPECT_FALSE(run("touch", {(page / "new").string()}, grants, Sandbox::On).success);
    EXPECT_FALSE(run("touch", {(tmp.temp / "vessa-temp-other.txt").string()}, grants, Sandbox::On).success);
    EXPECT_TRUE(run("touch", {(tmp.temp / "vessa-temp-other.txt").string()}, grants, Sandbox::Off).success);
}

TEST(ToolSandboxFormats, files_beside_are_read_only_for_formats_with_linked_resources) {
    const std::pair<const char*, bool> rows[] = {{"/a/doc.md", true},   {"/a/page.HTML", true}, {"/a/drawing.svg", true},
                                                 {"/a/letter.odt", true}, {"/a/report.docx", true}, {"/a/paper.tex", true},
                                                 {"/a/movie.mp4", false}, {"/a/song.wav", false}, {"/a.md/noext", false},
                                                 {"/a/picture.png", false}};
    for (const auto& [path, beside] : rows) EXPECT_EQ(tool_sandbox::reads_files_beside(path), beside) << path;
}

}  // namespace
