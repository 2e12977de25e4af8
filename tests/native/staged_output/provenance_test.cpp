// How a path entered the run-time scope decides whether an existing file
// there may be replaced: only a save-dialog answer and the program's own
// reservations may be, by commit_conversion_output and by plugin:fs|write_file
// alike; every entry still allows saving beside it under a free name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>

#include "../conversion_jobs/engine_support.h"
#include "../support/run_command.h"
#include "app/command_table.h"
#include "quick/reservations.h"
#include "shell/assets.h"
#include "shell/commands.h"
#include "shell/drop.h"
#include "shell/file_dialog.h"
#include "shell/fs_scope.h"
#include "shell/router.h"
#include "staged_output/staged_output.h"
#include "temp_files/temp_files.h"

namespace fs = std::filesystem;
using shell::fs_scope::Entry;

namespace {

std::string read(const fs::path& path) {
    // A file that cannot be opened reads as an empty string, so comparing with expected non-empty
    // bytes also fails when the file is missing.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opening truncates an existing file and follows links. The stream is a temporary, closed at the
// end of the statement, so the bytes are there for whatever the next line runs.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

using test_support::run_command;

// The file-system service as the main window reaches it, with the real grants.
shell::Result<shell::Json> fs_call(const std::string& key, const shell::Json& args) {
    // Built on the first call and shared by later ones, so permissions.json is read once per
    // process. EXPECT is used inside because the lambda returns a value, where ASSERT would not
    // compile.
    static shell::CommandHandler handler = [] {
        auto authority = shell::permissions::build_authority(shell::assets::config_file("permissions.json"));
        EXPECT_TRUE(authority.ok());
        return shell::router::make_handler(
            std::make_shared<const shell::permissions::Authority>(std::move(authority).value()),
            {"Morvane", "2.1.2", "co.morvane.converter", ""});
    }();
    // The callback holds references to these three locals, so this function must not return before
    // the answer is in. The wait below guarantees that, whichever thread answers.
    std::mutex mutex;
    std::condition_variable done;
    std::optional<shell::Result<shell::Json>> answer;
    handler(shell::CommandRequest{key, args, "main"}, [&](shell::Result<shell::Json> r) {
        // The notification is sent while the lock is held: the waiter cannot wake, return and
        // destroy the mutex and the condition variable until the callback has finished with them.
        std::lock_guard lock(mutex);
        answer = std::move(r);
        done.notify_one();
    });
    std::unique_lock lock(mutex);
    // The predicate covers an answer given before the wait starts, for example on this same
    // thread. There is no time limit, so a command that does not answer hangs the test.
    done.wait(lock, [&] { return answer.has_value(); });
    return std::move(*answer);
}

std::string base64(const std::string& bytes) {
    // GLib allocates the text; returning copies it into a std::string before g_autofree releases
    // it.
    g_autofree char* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    return text;
}

// The scope and the reservations are process-wide state, so they are reset on both sides of each
// test. Otherwise a grant from one test could make a path acceptable in the next.
class Provenance : public ::testing::Test {
protected:
    void SetUp() override {
        shell::fs_scope::reset_for_tests();
        quick::reset_reservations_for_tests();
        // The "vessa-temp-" prefix matters: in the temporary folder a name like this is accepted
        // as a source without being admitted to the scope first, so no row has to grant it.
        result_ = temp_ / "vessa-temp-result.mp3";
        write(result_, "converted");
    }
    void TearDown() override {
        shell::fs_scope::reset_for_tests();
        quick::reset_reservations_for_tests();
    }
    // Must stay declared before root_ and temp_, which are references into it and are bound in
    // declaration order.
    engine_support::PrivateTmpdir tmpdir_;
    const fs::path& root_ = tmpdir_.root.path;
    const fs::path& temp_ = tmpdir_.temp;
    fs::path result_;
};

}  // namespace

// Every row gets its own folder and enters its file in one way, then the same series of commands
// runs against it. The steps share one target and build on each other, so their order matters: the
// remove comes last because it ends the file where it is allowed.
TEST_F(Provenance, OnlyASaveDialogAnswerOrAReservationIsReplaced) {
    struct Row {
        const char* name;
        // Makes the user's file (content "user's") and admits it the way the
        // row says; answers the path a page would then name.
        std::function<fs::path(const fs::path& dir)> enter;
        // The one expected answer for may_replace and for each command that would change or delete
        // the file, so a command that judged differently from the others fails its row.
        bool replaceable;
    } rows[] = {
        {"handed over at launch",
         [](const fs::path& dir) {
             write(dir / "song.mp3", "user's");
             shell::fs_scope::allow_path(dir / "song.mp3", Entry::Opened);
             return dir / "song.mp3";
         },
         false},
        {"dropped file",
         [](const fs::path& dir) {
             write(dir / "song.mp3", "user's");
             shell::drop::admit({(dir / "song.mp3").string()});
             return dir / "song.mp3";
         },
         false},
        {"inside a dropped folder",
         [](const fs::path& dir) {
             write(dir / "song.mp3", "user's");
             // The grant is for the folder alone; the file is reachable through it. Being allowed
             // by way of a parent must not count as leave to replace what is already inside.
             shell::drop::admit({dir.string()});
             return dir / "song.mp3";
         },
         false},
        {"picked in an open dialog",
         [](const fs::path& dir) {
             write(dir / "song.mp3", "user's");
             shell::file_dialog::admit({(dir / "song.mp3").string()}, shell::file_dialog::Picked::OpenedFile);
             return dir / "song.mp3";
         },
         false},
        {"inside a folder picked in a folder dialog",
         [](const fs::path& dir) {
             write(dir / "song.mp3", "user's");
             shell::file_dialog::admit({dir.string()}, shell::file_dialog::Picked::Folder);
             return dir / "song.mp3";
         },
         false},
        {"picked in a save dialog",
         [](const fs::path& dir) {
             write(dir / "song.mp3", "user's");
             // Differs from the open-dialog row in the Picked value alone, and that is what turns
             // the expected answer around.
             shell::file_dialog::admit({(dir / "song.mp3").string()}, shell::file_dialog::Picked::SavedFile);
             return dir / "song.mp3";
         },
         true},
        // The save dialog's answer is the user's consent, whatever came first.
        {"opened, then picked in a save dialog",
         [](const fs::path& dir) {
             write(dir / "song.mp3", "user's");
             // The drop comes first and the save answer second, on the same path. The earlier,
             // weaker entry must not hold the later one back.
             shell::drop::admit({(dir / "song.mp3").string()});
             shell::file_dialog::admit({(dir / "song.mp3").string()}, shell::file_dialog::Picked::SavedFile);
             return dir / "song.mp3";
         },
         true},
        {"saved, but named by a path through \"..\" to an opened neighbour",
         [](const fs::path& dir) {
             write(dir / "song.mp3", "user's");
             write(dir / "saved.mp3", "x");
             shell::drop::admit({(dir / "song.mp3").string()});
             shell::file_dialog::admit({(dir / "saved.mp3").string()}, shell::file_dialog::Picked::SavedFile);
             // Taken lexically this is song.mp3, which was only dropped. A check that compared the
             // raw text would see it begin with the saved path and wrongly allow the replace.
             return dir / "saved.mp3/../song.mp3";
         },
         false},
        {"a link in a picked folder that leads to an opened file",
         [](const fs::path& dir) {
             write(dir / "song.mp3", "user's");
             shell::drop::admit({(dir / "song.mp3").string()});
             fs::create_directory(dir / "sub");
             // "sub/up" leads back to dir, so "sub/up/song.mp3" is the dropped dir/song.mp3 under
             // a second name. The picked folder "sub" contains the name but not the file.
             fs::create_directory_symlink(dir, dir / "sub/up");
             shell::file_dialog::admit({(dir / "sub").string()}, shell::file_dialog::Picked::Folder);
             return dir / "sub/up/song.mp3";
         },
         false},
        // Judged where it leads now: a link put there after the pick leads to
        // a file that was only opened, and write_file writes through links.
        {"a save-dialog answer that has since become a link to an opened file",
         [](const fs::path& dir) {
             write(dir / "song.mp3", "user's");
             shell::drop::admit({(dir / "song.mp3").string()});
             // later.mp3 does not exist when the dialog's answer is admitted; the link is made on
             // the next line. A verdict stored at admission would miss this, so the path has to be
             // resolved when the replace is asked for.
             shell::file_dialog::admit({(dir / "later.mp3").string()}, shell::file_dialog::Picked::SavedFile);
             fs::create_symlink(dir / "song.mp3", dir / "later.mp3");
             return dir / "later.mp3";
         },
         false},
        {"the program's reservation placeholder",
         [](const fs::path& dir) {
             write(dir / "clip.wav", "source");
             // The chosen path is taken from the answer and not predicted here, because the
             // reservation decides the output's name.
             auto reserved = quick::reserve_output("quick", (dir / "clip.wav").string(), "mp3", quick::Naming::Converted,
                                                   quick::OutputKind::File);
             EXPECT_TRUE(reserved) << reserved.error();
             write(reserved.value().path, "user's");  // stands in for the empty placeholder's bytes
             return fs::path(reserved.value().path);
         },
         true},
        {"inside the program's reserved folder",
         [](const fs::path& dir) {
             write(dir / "clip.mp4", "source");
             auto reserved = quick::reserve_output("quick", (dir / "clip.mp4").string(), "png", quick::Naming::Converted,
                                                   quick::OutputKind::Folder);
             EXPECT_TRUE(reserved) << reserved.error();
             // The reservation covers the folder, and the file is put in afterwards. This is the
             // counterpart of the picked-folder row: here the parent's grant does extend to the
             // files inside.
             write(fs::path(reserved.value().path) / "frame 001.png", "user's");
             return fs::path(reserved.value().path) / "frame 001.png";
         },
         true},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the previous row's grants before enter makes new ones, so each verdict rests on
        // this row's entry alone.
        shell::fs_scope::reset_for_tests();
        fs::path dir = root_ / ("row" + std::to_string(n++));
        fs::create_directories(dir);
        fs::path target = row.enter(dir);
        // Used for reading and for the expected error text. For "saved.mp3/../song.mp3" the raw
        // path cannot even be opened, since saved.mp3 is a file and not a folder; the normalized
        // one names song.mp3.
        fs::path lexical = shell::fs_scope::normalize(target.string()).value();
        // Rules out the other reason for a refusal. Once the path is known to be in scope, a
        // failure below must come from the rule about replacing.
        ASSERT_TRUE(shell::fs_scope::is_allowed(target)) << "every entry admits the path";
        EXPECT_EQ(shell::fs_scope::may_replace(target), row.replaceable);

        auto committed = run_command("commit_conversion_output", {{"source", result_}, {"destination", target}});
        if (row.replaceable) {
            ASSERT_TRUE(committed) << committed.error();
            EXPECT_EQ(read(lexical), "converted");
            // Puts the starting bytes back, so the write commands begin from the same content in
            // both kinds of row.
            write(lexical, "user's");
        } else {
            ASSERT_FALSE(committed);
            EXPECT_EQ(committed.error(), shell::fs_scope::kNotReplaceable + lexical.string());
            EXPECT_EQ(read(lexical), "user's");
        }

        // Appending needs the same permission as overwriting, since it changes the file too. The
        // plain write runs first because the append is checked against what it left.
        for (bool append : {false, true}) {
            auto written = fs_call("plugin:fs|write_file",
                                   {{"path", target}, {"data", base64("page bytes")}, {"options", {{"append", append}}}});
            if (row.replaceable) {
                ASSERT_TRUE(written) << written.error();
                // The two literals join into one, so after the append the file must hold "page
                // bytespage bytes".
                EXPECT_EQ(read(lexical), append ? "page bytes" "page bytes" : "page bytes");
            } else {
                ASSERT_FALSE(written) << "append " << append;
                EXPECT_EQ(written.error(), shell::fs_scope::kNotReplaceable + lexical.string());
                EXPECT_EQ(read(lexical), "user's");
            }
        }
        EXPECT_EQ(fs_call("plugin:fs|write_text_file", {{"path", target}, {"data", "text"}}).ok(), row.replaceable);
        // Copying or moving over it, and emptying it, change it as a write does.
        fs::path page_file = temp_ / "vessa-temp-page.bin";
        // Made anew in each row, because a successful rename moves it away. That is why the rename
        // is the last of the three; in a refused row the file stays and is removed after the
        // checks.
        write(page_file, "copied");
        EXPECT_EQ(fs_call("plugin:fs|copy_file", {{"fromPath", page_file}, {"toPath", target}}).ok(), row.replaceable);
        EXPECT_EQ(fs_call("plugin:fs|truncate", {{"path", target}}).ok(), row.replaceable);
        EXPECT_EQ(fs_call("plugin:fs|rename", {{"oldPath", page_file}, {"newPath", target}}).ok(), row.replaceable);
        if (!row.replaceable) {
            EXPECT_EQ(read(lexical), "user's");
        }
        fs::remove(page_file);

        // Saving beside it under a free name never touches it, however it entered.
        auto beside = run_command("commit_conversion_output_to_free_name",
                                  {{"source", result_}, {"fileName", lexical.filename()}, {"besideSource", target}});
        ASSERT_TRUE(beside) << beside.error();
        // The name asked for is the target's own, which is taken, so the command has to settle on
        // a different one and report it.
        EXPECT_NE(beside.value()["path"], lexical.string());
        EXPECT_EQ(read(beside.value()["path"].get<std::string>()), "converted");

        // Deleting it loses it as surely: only where a replace is allowed.
        EXPECT_EQ(fs_call("plugin:fs|remove", {{"path", target}}).ok(), row.replaceable);
        // The file is gone exactly where the remove was allowed. In the other rows it has outlived
        // every command above.
        EXPECT_EQ(fs::exists(lexical), !row.replaceable);
    }
}

TEST_F(Provenance, NewFilesInAnAdmittedFolderAreCreatedButNothingAppearsOverThem) {
    fs::path dir = root_ / "picked";
    fs::create_directories(dir);
    // Only the folder is granted; none of the names used below is admitted separately.
    shell::file_dialog::admit({dir.string()}, shell::file_dialog::Picked::Folder);
    // A new name in a picked folder: both ways of writing create it.
    ASSERT_TRUE(run_command("commit_conversion_output", {{"source", result_}, {"destination", dir / "new.mp3"}}));
    EXPECT_EQ(read(dir / "new.mp3"), "converted");
    ASSERT_TRUE(fs_call("plugin:fs|write_file", {{"path", dir / "page.bin"}, {"data", base64("p")}}));
    EXPECT_EQ(read(dir / "page.bin"), "p");
    // Once they exist they are files like any other there.
    EXPECT_FALSE(run_command("commit_conversion_output", {{"source", result_}, {"destination", dir / "page.bin"}}));
    // The two ways are crossed on purpose: the commit aims at the file write_file made, and
    // write_file at the one the commit made. Having created a file in a picked folder gives no
    // right to replace it.
    EXPECT_FALSE(fs_call("plugin:fs|write_file", {{"path", dir / "new.mp3"}, {"data", base64("q")}}));
    // A dangling link is a name in use as well: nothing is written through it.
    fs::create_symlink(root_ / "outside.txt", dir / "link.mp3");
    auto through = run_command("commit_conversion_output", {{"source", result_}, {"destination", dir / "link.mp3"}});
    ASSERT_FALSE(through);
    // The link's target is checked by its own path, since a write through the link would have
    // created it there. The next check shows that the link itself was not replaced by a file.
    EXPECT_FALSE(fs::exists(root_ / "outside.txt"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.mp3"));
    // "link/.." is judged lexically, so it is used lexically too: the kernel
    // would step up from where the link leads, outside the picked folder.
    fs::create_directories(root_ / "elsewhere/deep");
    // "hop" leads to elsewhere/deep, so the kernel would take "hop/../hopped.mp3" to
    // elsewhere/hopped.mp3. Lexically it is picked/hopped.mp3, and the checks below look in both
    // places.
    fs::create_directory_symlink(root_ / "elsewhere/deep", dir / "hop");
    ASSERT_TRUE(run_command("commit_conversion_output", {{"source", result_}, {"destination", (dir / "hop/../hopped.mp3").string()}}));
    EXPECT_EQ(read(dir / "hopped.mp3"), "converted");
    EXPECT_FALSE(fs::exists(root_ / "elsewhere/hopped.mp3"));
    // The program's own temporary files stay writable: that is how page results are staged.
    ASSERT_TRUE(fs_call("plugin:fs|write_file", {{"path", result_}, {"data", base64("again")}}));
    // result_ already existed and was not admitted by any dialog, yet the write replaced it.
    EXPECT_EQ(read(result_), "again");
}

TEST_F(Provenance, ConversionFileCommandsAnswerOnlyTheConverterAndItsWorkers) {
    fs::path dir = root_ / "out";
    fs::create_directories(dir);
    shell::file_dialog::admit({dir.string()}, shell::file_dialog::Picked::Folder);
    struct Row {
        const char* label;
        // The refused rows include near misses: "quick-job-x" has the worker prefix without a full
        // identifier, and "main-2" merely starts like "main". Matching labels by prefix would let
        // both through.
        bool admitted;
    } rows[] = {
        {"main", true},
        {"quick", true},
        {"quick-job-0f8c2a1e-4b7d-4c3a-9e1f-2a3b4c5d6e7f", true},
        {"settings", false},
        {"log", false},
        {"update", false},
        {"quick-job-x", false},
        {"main-2", false},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // A fresh number per row (out0.mp3, out1.mp3 and so on) keeps one row's file from blocking
        // the next row's commit or from passing for its result.
        std::string name = "out" + std::to_string(n++) + ".mp3";
        auto replaced = run_command("commit_conversion_output", {{"source", result_}, {"destination", dir / name}}, row.label);
        auto free = run_command("commit_conversion_output_to_free_name",
                                {{"source", result_}, {"fileName", "free-" + name}, {"folder", dir}}, row.label);
        EXPECT_EQ(replaced.ok(), row.admitted);
        EXPECT_EQ(free.ok(), row.admitted);
        EXPECT_EQ(fs::exists(dir / name), row.admitted);
        EXPECT_EQ(fs::exists(dir / ("free-" + name)), row.admitted);
        if (!row.admitted) {
            // The folder is admitted for all rows, so this exact text shows that the window was
            // the reason for the refusal, not the path.
            EXPECT_EQ(replaced.error(), temp_files::kConverterWindowsOnly);
            EXPECT_EQ(free.error(), temp_files::kConverterWindowsOnly);
        }
    }
}

// The check before staging is not the only guard: a file that appears at the
// destination while the result is copied is not replaced either.
TEST_F(Provenance, AFileThatAppearsDuringTheCopyIsNotReplaced) {
    fs::path dir = root_ / "out";
    fs::create_directories(dir);
    fs::path source = temp_ / "vessa-temp-stream.mp3";
    write(source, std::string(3 << 20, 'a'));  // three chunks: the file appears after the first
    // The flag lives in the mutable lambda: std::exchange returns false on the first chunk and
    // true afterwards, so the file is written once.
    staged_output::set_copy_hook_for_tests([&, done = false](off_t) mutable {
        if (!std::exchange(done, true)) write(dir / "song.mp3", "appeared meanwhile");
    });
    // Called directly with Replace::Never, without the command and its earlier check, so the
    // refusal has to come from the placing step itself.
    auto result = staged_output::commit_completed_file("main", std::nullopt, source, dir / "song.mp3",
                                                       staged_output::Replace::Never);
    // The hook is global and refers to locals of this test, so it is cleared before any ASSERT can
    // return and leave it dangling.
    staged_output::set_copy_hook_for_tests({});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), shell::fs_scope::kNotReplaceable + (dir / "song.mp3").string());
    EXPECT_EQ(read(dir / "song.mp3"), "appeared meanwhile");
    // The iterator lists dot names too, so a hidden staged file left behind would show up here.
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "song.mp3") << "no staged file stays";
}
