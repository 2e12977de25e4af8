// The older per-tool commands against real programs (small scripts on a
// private PATH, and the real ffmpeg), a private store, and zips made here:
// their main paths, their refusals, and what they must never touch.
#include "tool_install/legacy_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/command_table.h"
#include "archive_fixture.h"
#include "shell/commands.h"
#include "shell/store.h"
#include "tool_install/probe.h"

namespace fs = std::filesystem;
using namespace archive_fixture;
using shell::Json;

namespace {

// Held as a 64-bit count, so the 30 * MB used for the zero-filled entry further down is 31,457,280
// bytes with no narrower arithmetic on the way.
constexpr uint64_t MB = 1048576;

// Turns an outcome into one string, so a failed EXPECT_EQ prints the real error instead of just
// true or false. Here a failure is the bare error text, since success has a fixed word of its own.
std::string text(const shell::Status& s) { return s ? "(passed)" : s.error(); }
// Value and error are both strings here, so the error gets a "(failed) " prefix; without it a
// command that returned its error text as a value would look the same.
std::string text(const shell::Result<std::string>& r) { return r ? r.value() : "(failed) " + r.error(); }

// A home, a store folder and a PATH of nothing but the scripts put there.
struct Legacy : PrivateHome {
    // The one folder on PATH during a test: removing a file from it makes that program impossible
    // to find by name.
    fs::path bin = root.path / "bin";
    fs::path data = root.path / "data";
    Legacy() {
        fs::create_directories(bin);
        fs::create_directories(data);
        keep("PATH", bin.string());
        // The store is reached through free functions and so outlives a single test. It is reset
        // before being pointed at this test's folder, and settings from an earlier test cannot
        // leak in.
        shell::store::reset_for_tests();
        shell::store::set_directory(data.string());
    }
    // This body runs before the base class destructor, so the store has let go of the data folder
    // by the time the private home is torn down.
    ~Legacy() {
        shell::store::reset_for_tests();
        shell::store::set_directory("");
    }
    // The interpreter is named by its absolute path because PATH holds only the test's own folder.
    // For the same reason bodies should keep to shell built-ins such as echo, printf and exit;
    // another program would not be found by name.
    void script(const fs::path& path, const std::string& body) const {
        put(path, "#!/bin/sh\n" + body + "\n", fs::perms(0755));
    }
    void tool(const std::string& name, const std::string& body) const { script(bin / name, body); }
};

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// bits, which lets results be compared with plain octal values such as 0755. A path that cannot be
// read gives 0, as st starts zeroed.
mode_t mode_of(const fs::path& path) {
    struct stat st{};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Lists direct children only, hidden ones included, so a leftover staging folder would show up.
// Sorted because directory iteration has no defined order.
std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(LegacyChecks, FfmpegPandocAndMagickLocalFirstThenPath) {
    Legacy env;
    fs::create_symlink("/usr/bin/ffmpeg", env.bin / "ffmpeg");
    env.tool("pandoc", "echo 'pandoc 3.1.2'");
    env.tool("magick", "echo 'Version: ImageMagick 7.1.1-15 Q16-HDRI x86_64'");
    // The expected line comes from the real program, run by absolute path, so the test does not
    // depend on which ffmpeg version is installed.
    auto ffmpeg_line = tool_install::run_first_line_with_timeout({"/usr/bin/ffmpeg", {"-version"}, {}}, std::chrono::seconds(30));
    ASSERT_TRUE(ffmpeg_line) << ffmpeg_line.error();
    // "Magick" has no colon of its own: the tool's first line already starts with "Version:", and
    // the two are simply joined with a space.
    const std::string summary = "FFmpeg: " + ffmpeg_line.value() + "; Pandoc: pandoc 3.1.2; Magick Version: ImageMagick 7.1.1-15 Q16-HDRI x86_64";

    testing::internal::CaptureStdout();
    EXPECT_EQ(text(tool_install::check_ffmpeg_and_pandoc()), summary);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Checking FFmpeg...\nChecking Pandoc...\nChecking Magick...\n" + summary + "\n");

    // The hidden folder's copy wins, its bin layout first.
    env.script(env.tools() / "pandoc/pandoc", "echo 'pandoc flat layout'");
    // Only the flat layout exists so far, so it answers ahead of the PATH script, which would have
    // said "pandoc 3.1.2".
    EXPECT_EQ(text(tool_install::check_local_then_global("pandoc", {"--version"})), "pandoc flat layout");
    env.script(env.tools() / "pandoc/bin/pandoc", "echo 'pandoc bin layout'");
    EXPECT_EQ(text(tool_install::check_local_then_global("pandoc", {"--version"})), "pandoc bin layout");

    // A local copy that fails: said on standard error, then PATH answers.
    const fs::path local_ffmpeg = env.tools() / "ffmpeg/bin/ffmpeg";
    env.script(local_ffmpeg, "echo broken >&2; exit 1");
    testing::internal::CaptureStderr();
    // The returned value is exactly what PATH alone would give; the failed local attempt shows
    // only on standard error.
    EXPECT_EQ(text(tool_install::check_local_then_global("ffmpeg", {"-version"})), ffmpeg_line.value());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Local ffmpeg failed: '" + local_ffmpeg.string() +
                  "' exited with non-zero code Some(1): broken. Will try the global command...\n");

    // Both fail: one sentence with both errors; and the first failing tool ends the check.
    const fs::path local_magick = env.tools() / "magick/magick";
    // Prints two blank lines and exits 0: a successful exit without any text still counts as a
    // failure.
    env.script(local_magick, "printf '\\n\\n'");
    fs::remove(env.bin / "magick");
    // The broken local ffmpeg is still in place, so this run falls back for ffmpeg as well and
    // writes its notice before it gets to magick.
    testing::internal::CaptureStderr();
    EXPECT_EQ(text(tool_install::check_ffmpeg_and_pandoc()),
              "(failed) Magick check failed: local magick: '" + local_magick.string() +
                  "' produced empty output; system magick: Could not spawn 'magick': No such file or directory");
    testing::internal::GetCapturedStderr();
    fs::remove(env.bin / "ffmpeg");
    // With the local copy gone too, there is no local attempt to report, so the error names only
    // the PATH lookup and has no "local ffmpeg" half.
    fs::remove(local_ffmpeg);
    testing::internal::CaptureStdout();
    EXPECT_EQ(text(tool_install::check_ffmpeg_and_pandoc()),
              "(failed) FFmpeg check failed: Could not spawn 'ffmpeg': No such file or directory");
    // One progress line proves the check stopped at ffmpeg and did not go on to pandoc or magick.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Checking FFmpeg...\n");
}

TEST(LegacyChecks, LibreofficeAndTex) {
    Legacy env;
    // The script exits 9 unless its first two arguments are --headless --version, so the expected
    // answer also proves how soffice is called.
    env.tool("soffice", "[ \"$1 $2\" = '--headless --version' ] || exit 9; echo 'LibreOffice 7.4.7.2 40(Build:2)'");
    testing::internal::CaptureStdout();
    EXPECT_EQ(text(tool_install::check_libreoffice()), "Libreoffice: LibreOffice 7.4.7.2 40(Build:2)");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Checking Libreoffice...\nLibreoffice: LibreOffice 7.4.7.2 40(Build:2)\n");
    fs::remove(env.bin / "soffice");
    auto missing = tool_install::check_libreoffice();
    ASSERT_FALSE(missing);
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // "starts with". The text after the Flatpak prefix is left open.
    EXPECT_EQ(missing.error().rfind("Libreoffice check failed: Could not spawn 'soffice': No such file or directory; "
                                    "LibreOffice Flatpak check failed: ",
                                    0),
              0u)
        << missing.error();

    // pdflatex gets the TeX folders in front of the process's PATH.
    std::string tex_path;
    // Newest year first, 24 folders from 2023 down to 2000, each ending in a colon so the next
    // part can be appended directly.
    for (int year = 2023; year >= 2000; --year) tex_path += "/usr/local/texlive/" + std::to_string(year) + "/bin/x86_64-linux:";
    // The inherited PATH comes last, so a pdflatex in one of the TeX folders wins over one found
    // elsewhere.
    tex_path += "/usr/share/texlive/texmf-dist/web2c:/usr/share/texmf/web2c:" + env.bin.string();
    // One behaviour of pdflatex with both of its outcomes: the returned text and what goes to
    // standard output. They can differ: when the program exits 1, its own error text is printed
    // while the caller gets only "TeX/LaTeX not found". The first row's extra "echo second" shows
    // that later lines are dropped.
    struct Row {
        const char* name;
        std::string body;
        std::string answer;
        std::string printed;
    } rows[] = {
        {"answers with its PATH", "echo \"$PATH\"; echo second", "TeX/LaTeX: " + tex_path,
         "Checking TeX/LaTeX...\nTeX/LaTeX: " + tex_path + "\n"},
        {"exits 1", "echo 'kpathsea: not set up' >&2; exit 1", "(failed) TeX/LaTeX not found",
         "Checking TeX/LaTeX...\npdflatex not found: kpathsea: not set up\n"},
        {"prints nothing", "true", "(failed) pdflatex produced empty output", "Checking TeX/LaTeX...\n"},
    };
    for (const auto& row : rows) {
        env.tool("pdflatex", row.body);
        testing::internal::CaptureStdout();
        EXPECT_EQ(text(tool_install::check_tex()), row.answer) << row.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.printed) << row.name;
    }
    fs::remove(env.bin / "pdflatex");
    // check_tex searches real system folders besides the private PATH, so "not found" can be
    // tested only on a machine where those hold nothing. This stands last because a skip leaves
    // the test at once, after the rows above have been checked.
    bool system_tex = false;
    for (const auto& dir : {"/usr/local/texlive", "/usr/share/texlive/texmf-dist/web2c/pdflatex", "/usr/share/texmf/web2c/pdflatex"})
        system_tex = system_tex || fs::exists(dir);
    if (system_tex) GTEST_SKIP() << "a pdflatex is installed in the TeX folders here";
    EXPECT_EQ(text(tool_install::check_tex()), "(failed) Could not spawn pdflatex: No such file or directory");
}

TEST(LegacyCommands, RegisteredWithTheirModes) {
    // Must come before the lookups below, which expect each name to be in the table already.
    app::register_all_commands();
    using shell::commands::Mode;
    for (const char* name : {"check_ffmpeg_and_pandoc", "check_libreoffice", "check_tex"}) {
        const auto* command = shell::commands::find_command(name);
        ASSERT_TRUE(command) << name;
        EXPECT_EQ(command->mode, Mode::Async) << name << " waits for programs: never on the event loop";
    }
    const auto* clear = shell::commands::find_command("clear_installation");
    ASSERT_TRUE(clear);
    EXPECT_EQ(shell::commands::check_args(*clear, Json::object()),
              "invalid args `tool` for command `clear_installation`: command clear_installation missing required key tool");
    Legacy env;
    // The body is called directly, without the argument check above. A command with no value to
    // return answers JSON null, while check_tex below answers with its summary string.
    EXPECT_EQ(clear->body({Json{{"tool", "tex"}}, "main", clear->name}).value(), Json(nullptr));
    env.tool("pdflatex", "echo 'pdfTeX 3.141592653-2.6-1.40.24 (TeX Live 2022/Debian)'");
    const auto* tex = shell::commands::find_command("check_tex");
    EXPECT_EQ(tex->body({Json::object(), "log", tex->name}).value(), "TeX/LaTeX: pdfTeX 3.141592653-2.6-1.40.24 (TeX Live 2022/Debian)");
}

TEST(ClearInstallation, EachToolItsFlagAndNothingElse) {
    Legacy env;
    // Written before the store is first used, so the final comparison shows whether unrelated
    // settings survive the flag writes.
    put(env.data / "settings.json", R"({"keep": {"value": 1}})");
    testing::internal::CaptureStdout();
    for (const char* tool : {"tex", "raw", "libreoffice", "ffmpeg"}) EXPECT_EQ(text(tool_install::clear_installation(tool)), "(passed)");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Clearing installation state for tex\nClearing installation state for raw\n"
              "Clearing installation state for libreoffice\nClearing installation state for ffmpeg\n");
    // Flags are set to false, not removed. Three names follow the pattern tool plus "_installed",
    // but ffmpeg maps to installed_optional_dependencies.
    EXPECT_EQ(Json::parse(read(env.data / "settings.json")),
              (Json{{"keep", {{"value", 1}}}, {"tex_installed", false}, {"raw_installed", false},
                    {"libreoffice_installed", false}, {"installed_optional_dependencies", false}}));
    const std::string before = read(env.data / "settings.json");
    // Names are matched exactly, so "Tex" is refused although "tex" works. Pandoc and magick have
    // no flag of their own here. The raw text of the file is compared afterwards to show that a
    // refusal writes nothing.
    for (const char* tool : {"magick", "Tex", "", "pandoc"}) EXPECT_EQ(text(tool_install::clear_installation(tool)), "Invalid tool specified") << tool;
    EXPECT_EQ(read(env.data / "settings.json"), before);

    // Without this reset the store could answer from the settings it has already loaded, and the
    // damaged file would go unnoticed.
    shell::store::reset_for_tests();
    put(env.data / "settings.json", "not json");
    auto broken = tool_install::clear_installation("tex");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().rfind("Failed to access store: failed to load store settings.json", 0), 0u) << broken.error();
    // A file that cannot be parsed is left as it is, not replaced by a fresh one holding only the
    // new flag.
    EXPECT_EQ(read(env.data / "settings.json"), "not json");
}

TEST(ExtractZip, ContentsWithoutTheTopFolderIntoTheTarget) {
    Legacy env;
    const fs::path target = env.tools();
    put(target / "receipts/ffmpeg.json", "{}");
    // Has the same name as the zip's top folder, to show that an existing folder of that name is
    // removed after unpacking.
    put(target / "deps/stale", "old");
    put(target / "pandoc/old-file", "kept");
    const fs::path zip = env.root.path / "tools.zip";
    // The first path part is dropped: deps/pandoc/bin/pandoc lands in pandoc/bin/pandoc under the
    // target. Pandoc has no folder entries, so its parents must be created on the way. The 0755 on
    // ffmpeg is there to show that it is ignored; run permission is the job of
    // mark_files_as_executable.
    write_archive(zip, {dir_at("deps/"), dir_at("deps/ffmpeg/"), file_at("deps/ffmpeg/ffmpeg", "new ffmpeg", 0755),
                        file_at("deps/pandoc/bin/pandoc", "new pandoc"), file_at("deps/notes.txt", "n")},
                  Kind::Zip);
    ASSERT_EQ(text(tool_install::extract_zip(zip.string(), target.string())), "(passed)");
    EXPECT_EQ(read(target / "ffmpeg/ffmpeg"), "new ffmpeg");
    EXPECT_EQ(read(target / "pandoc/bin/pandoc"), "new pandoc");
    EXPECT_EQ(read(target / "pandoc/old-file"), "kept") << "folders are merged";
    EXPECT_EQ(mode_of(target / "ffmpeg/ffmpeg") & 0111, 0u) << "entry permissions are not applied";
    EXPECT_EQ(names(target), (std::vector<std::string>{"ffmpeg", "notes.txt", "pandoc", "receipts"}))
        << "the stale top folder is gone, and no staging folder is left";
    // Success consumes the zip; the refusals in the next test must keep it.
    EXPECT_FALSE(fs::exists(zip));

    // Folders that must stay: a tool's, the receipts, the downloads, and
    // one this zip wrote itself.
    for (const std::string top : {"ffmpeg", "receipts", ".downloads", "again"}) {
        Legacy other;
        const fs::path t = other.tools();
        put(t / top / "precious", "keep");
        const fs::path z = other.root.path / "t.zip";
        // For "again" the entry is again/again/x, which unpacks to again/x, so the zip's top
        // folder name is also a folder it has just filled. Removing it as a leftover would delete
        // both the new file and the old one. The other names get a plain x directly in the target.
        write_archive(z, {file_at(top + "/" + (top == "again" ? "again/x" : "x"), "x")}, Kind::Zip);
        ASSERT_EQ(text(tool_install::extract_zip(z.string(), t.string())), "(passed)") << top;
        EXPECT_EQ(read(t / top / "precious"), "keep") << top;
        if (top == "again") {
            EXPECT_EQ(read(t / "again/x"), "x");
        }
    }
}

TEST(ExtractZip, RefusalsWriteNothingAndKeepTheZip) {
    struct Row {
        const char* name;
        std::vector<Entry> entries;
        std::string expected;  // {zip} and {target} stand for the quoted paths
    } rows[] = {
        {"parent step first", {file_at("../x", "x")}, "Invalid file path in zip: ../x"},
        {"parent step inside", {dir_at("deps/"), file_at("deps/ok", "ok"), file_at("deps/../../x", "x")},
         "Invalid file path in zip: deps/../../x"},
        {"parent step after the top", {file_at("deps/../x", "x")}, "Invalid file path in zip: deps/../x"},
        {"absolute", {file_at("/etc/x", "x")}, "Invalid file path in zip: /etc/x"},
        {"leading current folder", {file_at("./deps/x", "x")}, "Invalid file path in zip: ./deps/x"},
        {"current folder after the top", {file_at("deps/./x", "x")}, "Invalid file path in zip: deps/./x"},
        {"a link", {dir_at("deps/"), link_at("deps/l", "/etc/passwd")}, "Refused to unpack deps/l"},
        {"a file with no name left", {file_at("deps", "x")}, "Failed to create file {target}: Is a directory"},
        {"size bomb", {zeros_at("deps/zeros", 30 * MB)}, "The zip archive {zip} unpacks to more than 20 times its size"},
    };
    // In the second row a good entry comes before the bad one, yet nothing may appear in the
    // target. A file entry named just "deps" has an empty path once the top is dropped, so it
    // points at the target folder itself. For the size row, 31,457,280 bytes would need a zip of
    // at least 1,572,864 bytes to stay within 20 times, and zeros compress far below that.
    for (const auto& row : rows) {
        Legacy env;
        const fs::path target = env.tools();
        put(target / "ffmpeg/ffmpeg", "installed");
        const fs::path zip = env.root.path / "tools.zip";
        write_archive(zip, row.entries, Kind::Zip);
        // A fatal failure inside a helper returns only from that helper, so the test has to stop
        // itself before using an incomplete zip.
        if (HasFatalFailure()) return;
        // Taken after the zip is written and over the whole root, so it covers the zip, the
        // installed tool and anything left beside the target.
        const auto before = snapshot(env.root.path);
        std::string expected = row.expected;
        // The paths differ for each private home, so the placeholders are filled in at run time,
        // each at most once per message.
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{zip}", tool_install::quoted_path(zip.string())},
                                         {"{target}", tool_install::quoted_path(target.string())}})
            if (auto at = expected.find(key); at != std::string::npos) expected.replace(at, key.size(), value);
        EXPECT_EQ(text(tool_install::extract_zip(zip.string(), target.string())), expected) << row.name;
        EXPECT_EQ(snapshot(env.root.path), before) << row.name << ": nothing changes, the zip stays";
    }

    Legacy env;
    const fs::path target = env.tools();
    // The quotes in the name show that error messages escape the path and do not merely wrap it.
    const fs::path missing = env.root.path / "missing \"x\".zip";
    EXPECT_EQ(text(tool_install::extract_zip(missing.string(), target.string())),
              "Failed to open zip " + tool_install::quoted_path(missing.string()) + ": No such file or directory");
    const fs::path not_zip = env.root.path / "not.zip";
    put(not_zip, "plain text, not a zip");
    auto refused = tool_install::extract_zip(not_zip.string(), target.string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("Error reading zip archive " + tool_install::quoted_path(not_zip.string()) + ": ", 0), 0u)
        << refused.error();
    // A plain file where a parent folder is needed, so plain/sub cannot be created. The zip itself
    // is valid, which leaves the target as the only cause of failure.
    put(env.root.path / "plain", "x");
    write_archive(env.root.path / "ok.zip", {file_at("deps/x", "x")}, Kind::Zip);
    auto blocked = tool_install::extract_zip((env.root.path / "ok.zip").string(), (env.root.path / "plain/sub").string());
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().rfind("Failed to create target directory " + tool_install::quoted_path((env.root.path / "plain/sub").string()) + ": ", 0), 0u)
        << blocked.error();
}

TEST(MarkFilesAsExecutable, TheSixProgramsDylibsAndFoldersWithoutFollowingLinks) {
    Legacy env;
    const fs::path folder = env.tools();
    // Files start at 0600 and folders at 0700, so any mode that was changed, or wrongly changed,
    // stands out from the 0755 that is applied.
    put(folder / "ffmpeg/bin/ffmpeg", "x", fs::perms(0600));
    put(folder / "lib/deep/libx.dylib", "x", fs::perms(0600));
    put(folder / "lib/.dylib", "x", fs::perms(0600));
    put(folder / "lib/libx.dylib.txt", "x", fs::perms(0600));
    fs::permissions(folder / "lib/deep", fs::perms(0700));
    const fs::path outside = env.root.path / "outside";
    put(outside / "libo.dylib", "x", fs::perms(0600));
    fs::permissions(outside, fs::perms(0700));
    // The only way from the tools folder to the outside one, so a changed mode out there would
    // mean the walk had followed a link.
    fs::create_directory_symlink(outside, folder / "lib/linked");

    testing::internal::CaptureStdout();
    ASSERT_EQ(text(tool_install::mark_files_as_executable(folder.string())), "(passed)");
    const auto q = [&](const char* rel) { return tool_install::quoted_path((folder / rel).string()); };
    // The order is fixed: ffmpeg, pandoc, magick, with the flat layout before bin for each. A
    // missing program is reported and skipped, not treated as an error, and changes to libraries
    // and folders are not printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "File " + q("ffmpeg/ffmpeg") + " does not exist, skipping.\nMarked " + q("ffmpeg/bin/ffmpeg") +
                  " as executable.\nFile " + q("pandoc/pandoc") + " does not exist, skipping.\nFile " +
                  q("pandoc/bin/pandoc") + " does not exist, skipping.\nFile " + q("magick/magick") +
                  " does not exist, skipping.\nFile " + q("magick/bin/magick") + " does not exist, skipping.\n");
    EXPECT_EQ(mode_of(folder / "ffmpeg/bin/ffmpeg"), 0755u);
    EXPECT_EQ(mode_of(folder / "lib/deep/libx.dylib"), 0755u);
    EXPECT_EQ(mode_of(folder / "lib/.dylib"), 0600u) << "a hidden file named .dylib has no extension";
    EXPECT_EQ(mode_of(folder / "lib/libx.dylib.txt"), 0600u);
    EXPECT_EQ(mode_of(folder / "lib/deep"), 0755u);
    EXPECT_EQ(mode_of(outside), 0700u) << "a linked folder is not walked";
    EXPECT_EQ(mode_of(outside / "libo.dylib"), 0600u);

    // A tool program that is a link, or lies behind a linked folder, is refused untouched.
    put(outside / "pandoc", "x", fs::perms(0600));
    fs::create_symlink(outside / "pandoc", folder / "ffmpeg/ffmpeg");
    testing::internal::CaptureStdout();
    // This is the system's text for a link met where none may be followed; there is no actual loop
    // here.
    EXPECT_EQ(text(tool_install::mark_files_as_executable(folder.string())),
              "Could not set permissions for " + q("ffmpeg/ffmpeg") + ": Too many levels of symbolic links");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(mode_of(outside / "pandoc"), 0600u);
    // ffmpeg/ffmpeg is looked at first, so leaving this link in place would end the next run
    // before it reached pandoc.
    fs::remove(folder / "ffmpeg/ffmpeg");
    // Now pandoc/pandoc leads to a real, regular file, and only its parent is a link. Checking the
    // last path part alone would let it through; here the refusal comes while reading the
    // metadata, hence the different message.
    fs::create_directory_symlink(outside, folder / "pandoc");
    testing::internal::CaptureStdout();
    auto behind = tool_install::mark_files_as_executable(folder.string());
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(behind);
    EXPECT_EQ(behind.error().rfind("Could not get file metadata for " + q("pandoc/pandoc") + ": ", 0), 0u) << behind.error();
    EXPECT_EQ(mode_of(outside / "pandoc"), 0600u);
}

TEST(QuotedPath, EscapesLikeADebugString) {
    struct Row {
        std::string path, quoted;
    } rows[] = {
        {"/home/u/.morvane", "\"/home/u/.morvane\""},
        {"a \"b\" c", "\"a \\\"b\\\" c\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"new\nline\ttab\r", "\"new\\nline\\ttab\\r\""},
        {std::string("nul\0x", 5), "\"nul\\0x\""},
        {"bell\x07", "\"bell\\u{7}\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"bad\xff byte", "\"bad\\xff byte\""},
    };
    for (const auto& row : rows) EXPECT_EQ(tool_install::quoted_path(row.path), row.quoted) << row.quoted;
}
