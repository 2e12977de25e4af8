// The file-system and opener services as a hostile page reaches them: the
// real permission table, the real router, real files in a private temporary
// directory that another program shares.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "hostile_files.h"
#include "shell/assets.h"
#include "shell/fs.h"
#include "shell/fs_scope.h"
#include "shell/router.h"

namespace fs = std::filesystem;
using hostile_files::answer_within_a_second;
using hostile_files::file;

namespace {

shell::CommandHandler real_handler() {
    auto authority = shell::permissions::build_authority(shell::assets::config_file("permissions.json"));
    EXPECT_TRUE(authority.ok()) << authority.error();
    return shell::router::make_handler(std::make_shared<const shell::permissions::Authority>(std::move(authority).value()),
                                       {"Morvane", "2.1.2", "co.morvane.converter", ""});
}

// Names, kinds and sizes of everything below a folder, links not followed.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st{};
        ::lstat(it->path().c_str(), &st);
        out[it->path().lexically_relative(dir).string()] =
            std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
            std::to_string(st.st_mtim.tv_nsec);
    }
    return out;
}

class FsService : public ::testing::Test {
protected:
    void SetUp() override { shell::fs_scope::reset_for_tests(); }
    void TearDown() override { shell::fs_scope::reset_for_tests(); }

    shell::Result<shell::Json> send(const std::string& key, shell::Json args, const std::string& pipe = "") {
        auto timed = answer_within_a_second(handler_, {key, std::move(args), "main"}, pipe);
        EXPECT_TRUE(timed.prompt) << key << " " << args.dump() << " kept the caller waiting";
        if (!timed.result) return shell::fail("no answer");
        return std::move(*timed.result);
    }
    std::string error_of(const std::string& key, shell::Json args, const std::string& pipe = "") {
        auto answer = send(key, args, pipe);
        return answer ? "succeeded: " + answer.value().dump() : answer.error();
    }

    hostile_files::PrivateTemp temp_;
    shell::CommandHandler handler_ = real_handler();
};

}  // namespace

// Another program's files beside ours in a shared temporary directory: the
// directory itself is never a target, whatever spelling the page uses.
TEST_F(FsService, TheTemporaryDirectoryItselfIsNoTarget) {
    fs::create_directory(temp_.temp / "other-program");
    file(temp_.temp / "other-program/state.db", "theirs");
    file(temp_.temp / "vessa-temp-ours.txt", "ours");
    auto before = snapshot(temp_.root);
    const std::string temp = temp_.temp.string();
    for (const std::string& spelling : {temp, temp + "/", temp + "/.", temp + "/vessa-temp-ours.txt/..", temp + "//"}) {
        EXPECT_EQ(error_of("plugin:fs|remove", {{"path", spelling}, {"options", {{"recursive", true}}}}),
                  "forbidden path: " + spelling);
        EXPECT_EQ(error_of("plugin:fs|read_dir", {{"path", spelling}}), "forbidden path: " + spelling);
    }
    EXPECT_EQ(error_of("plugin:fs|read_file", {{"path", temp + "/other-program/state.db"}}),
              "forbidden path: " + temp + "/other-program/state.db");
    EXPECT_EQ(snapshot(temp_.root), before);
    // The program's own entry still reads.
    auto ours = send("plugin:fs|read_text_file", {{"path", temp + "/vessa-temp-ours.txt"}});
    ASSERT_TRUE(ours) << ours.error();
    EXPECT_EQ(ours.value(), "ours");
}

// An owned folder goes with all it holds; a link inside goes as a link and
// what it points to stays.
TEST_F(FsService, RecursiveRemovalNeverFollowsALinkOut) {
    fs::path outside = temp_.root / "outside";
    fs::create_directories(outside / "deep");
    file(outside / "precious.txt", "keep");
    file(outside / "deep/also.txt", "keep");
    fs::path owned = temp_.temp / "vessa-temp-work.d";
    fs::create_directories(owned / "media/sub");
    file(owned / "media/sub/a.png");
    fs::create_directory_symlink(outside, owned / "media/to-outside");
    fs::create_symlink(outside / "precious.txt", owned / "file-link");
    auto outside_before = snapshot(outside);

    auto removed = send("plugin:fs|remove", {{"path", owned.string()}, {"options", {{"recursive", true}}}});
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(fs::exists(fs::symlink_status(owned)));
    EXPECT_EQ(snapshot(outside), outside_before);
    // A missing entry is no failure for a recursive removal, but is for a plain one.
    EXPECT_TRUE(send("plugin:fs|remove", {{"path", owned.string()}, {"options", {{"recursive", true}}}}));
    EXPECT_EQ(error_of("plugin:fs|remove", {{"path", owned.string()}}), owned.string() + ": No such file or directory");
}

// A private work folder gets exactly the bits asked for, whatever the umask;
// bits beyond rwx for all are refused, never quietly masked.
TEST_F(FsService, MkdirGivesTheAskedPermissionBits) {
    mode_t old = ::umask(0);
    ::umask(old | 077);
    fs::path priv = temp_.temp / "vessa-temp-private";
    EXPECT_EQ(error_of("plugin:fs|mkdir", {{"path", priv.string()}, {"options", {{"mode", 0700}}}}), "succeeded: null");
    fs::path shared = temp_.temp / "vessa-temp-shared/deeper";
    EXPECT_TRUE(send("plugin:fs|mkdir", {{"path", shared.string()}, {"options", {{"recursive", true}, {"mode", 0750}}}}));
    fs::path plain = temp_.temp / "vessa-temp-plain";
    EXPECT_TRUE(send("plugin:fs|mkdir", {{"path", plain.string()}}));
    ::umask(old);
    struct stat st{};
    ASSERT_EQ(::stat(priv.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_EQ(::stat(plain.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);  // no mode asked: the umask rules as before
    for (const shell::Json& mode : {shell::Json(04755), shell::Json(-1), shell::Json("0700")}) {
        fs::path refused = temp_.temp / "vessa-temp-refused";
        EXPECT_NE(error_of("plugin:fs|mkdir", {{"path", refused.string()}, {"options", {{"mode", mode}}}}).find("mode"),
                  std::string::npos) << mode.dump();
        EXPECT_FALSE(fs::exists(refused));
    }
}

// A folder admitted only with its direct entries cannot be emptied below
// them by one recursive removal: the whole tree is judged first, and a
// refusal anywhere removes nothing.
TEST_F(FsService, RecursiveRemovalStaysInTheScopeItWasAdmittedThrough) {
    // Folders of the program's own (reserved), where removal is allowed at all.
    using shell::fs_scope::Entry;
    fs::path shallow = temp_.root / "dropped";
    fs::create_directories(shallow / "sub/deeper");
    file(shallow / "a.txt");
    file(shallow / "sub/deeper/b.txt");
    shell::fs_scope::allow_directory(shallow.string(), false, Entry::Reservation);
    auto before = snapshot(temp_.root);
    EXPECT_EQ(error_of("plugin:fs|remove", {{"path", (shallow / "sub").string()}, {"options", {{"recursive", true}}}}),
              "forbidden path: " + (shallow / "sub/deeper").string());
    EXPECT_EQ(snapshot(temp_.root), before);

    // Two drops: the folder's entries and the entries of one of them. The
    // deeper folder's file is outside both, and the admitted siblings stay too.
    fs::path twice = temp_.root / "dropped-twice";
    fs::create_directories(twice / "sub/deeper");
    for (int i = 0; i < 8; ++i) file(twice / "sub" / ("admitted-" + std::to_string(i)));
    file(twice / "sub/deeper/outside-both.txt");
    shell::fs_scope::allow_directory(twice.string(), false, Entry::Reservation);
    shell::fs_scope::allow_directory((twice / "sub").string(), false, Entry::Reservation);
    auto twice_before = snapshot(twice);
    EXPECT_EQ(error_of("plugin:fs|remove", {{"path", (twice / "sub").string()}, {"options", {{"recursive", true}}}}),
              "forbidden path: " + (twice / "sub/deeper/outside-both.txt").string());
    EXPECT_EQ(snapshot(twice), twice_before);

    // The same tree admitted with its contents goes.
    fs::path picked = temp_.root / "picked";
    fs::create_directories(picked / "sub/deeper");
    file(picked / "sub/deeper/b.txt");
    shell::fs_scope::allow_directory(picked.string(), true, Entry::Reservation);
    EXPECT_TRUE(send("plugin:fs|remove", {{"path", (picked / "sub").string()}, {"options", {{"recursive", true}}}}));
    EXPECT_FALSE(fs::exists(picked / "sub"));
    EXPECT_TRUE(fs::exists(picked));

    // A folder the user only dropped is theirs: nothing in it is removed.
    fs::path users = temp_.root / "users";
    fs::create_directories(users / "sub");
    file(users / "sub/keep.txt");
    shell::fs_scope::allow_directory(users.string(), true, Entry::Opened);
    auto users_before = snapshot(users);
    EXPECT_EQ(error_of("plugin:fs|remove", {{"path", (users / "sub").string()}, {"options", {{"recursive", true}}}}),
              shell::fs_scope::kNotReplaceable + (users / "sub").string());
    EXPECT_EQ(snapshot(users), users_before);
}

// A named pipe under an owned name (anyone may plant one in a shared /tmp):
// each command answers at once and says what is there.
TEST_F(FsService, ANamedPipeIsRefusedAtOnce) {
    std::string pipe = hostile_files::fifo(temp_.temp / "vessa-temp-planted.wav");
    std::string target = temp_.at("vessa-temp-copy.wav");
    const std::string sentence = pipe + ": not a regular file (a named pipe)";
    struct Row {
        const char* key;
        shell::Json args;
        std::string error;
    } rows[] = {
        {"plugin:fs|read_file", {{"path", pipe}}, sentence},
        {"plugin:fs|read_text_file", {{"path", pipe}}, sentence},
        {"plugin:fs|copy_file", {{"fromPath", pipe}, {"toPath", target}}, sentence},
        {"plugin:fs|truncate", {{"path", pipe}}, sentence},
        {"plugin:fs|write_text_file", {{"path", pipe}, {"data", "x"}, {"options", {{"append", true}}}}, sentence},
        {"plugin:fs|read_dir", {{"path", pipe}}, pipe + ": not a folder"},
    };
    for (const auto& row : rows) EXPECT_EQ(error_of(row.key, row.args, pipe), row.error) << row.key;
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_fifo(pipe)) << "refusing leaves the pipe where it was";
    // What a page may ask about it still answers, and says what it is.
    auto info = send("plugin:fs|stat", {{"path", pipe}});
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info.value()["isFile"], false);
}

// The helper the other modules open page-named files with.
TEST_F(FsService, OpenRegularFileSaysWhatIsThere) {
    using shell::fs::Links;
    using shell::fs::open_regular_file;
    std::string pipe = hostile_files::fifo(temp_.temp / "pipe");
    std::string plain = file(temp_.temp / "plain.txt", "abc");
    fs::create_symlink(plain, temp_.temp / "link.txt");
    fs::create_directory(temp_.temp / "folder");
    struct Row {
        std::string path;
        int flags;
        Links links;
        std::string error;  // empty: opens
    } rows[] = {
        {plain, O_RDONLY, Links::Refuse, ""},
        {temp_.at("link.txt"), O_RDONLY, Links::Follow, ""},
        {temp_.at("link.txt"), O_RDONLY, Links::Refuse, temp_.at("link.txt") + ": not a regular file (a symbolic link)"},
        {pipe, O_RDONLY, Links::Refuse, pipe + ": not a regular file (a named pipe)"},
        {pipe, O_WRONLY, Links::Refuse, pipe + ": not a regular file (a named pipe)"},
        {pipe, O_WRONLY | O_APPEND | O_CREAT, Links::Follow, pipe + ": not a regular file (a named pipe)"},
        {temp_.at("folder"), O_RDONLY, Links::Refuse, temp_.at("folder") + ": not a regular file (a folder)"},
        {temp_.at("folder"), O_WRONLY, Links::Refuse, temp_.at("folder") + ": not a regular file (a folder)"},
        {"/dev/null", O_RDONLY, Links::Refuse, "/dev/null: not a regular file (a device)"},
        {temp_.at("missing"), O_RDONLY, Links::Refuse, temp_.at("missing") + ": No such file or directory"},
    };
    for (const auto& row : rows) {
        auto opened = hostile_files::answer_within_a_second(
            [&](const shell::CommandRequest&, const shell::Reply& reply) {
                auto fd = open_regular_file(row.path, row.flags, row.links);
                if (!fd) {
                    reply(fd.take_error());
                    return true;
                }
                // The descriptor blocks again like any other; reads see the file.
                int status = ::fcntl(fd.value(), F_GETFL);
                char first = 0;
                ssize_t n = ::read(fd.value(), &first, 1);
                ::close(fd.value());
                reply(shell::Json{{"nonblocking", (status & O_NONBLOCK) != 0}, {"read", n == 1 ? std::string(1, first) : ""}});
                return true;
            },
            {}, pipe);
        ASSERT_TRUE(opened.prompt && opened.result) << row.path;
        if (row.error.empty()) {
            ASSERT_TRUE(*opened.result) << row.path << ": " << opened.result->error();
            EXPECT_EQ(opened.result->value(), (shell::Json{{"nonblocking", false}, {"read", "a"}})) << row.path;
        } else {
            ASSERT_FALSE(*opened.result) << row.path;
            EXPECT_EQ(opened.result->error(), row.error);
        }
    }
}

// Reveal answers the same for a missing and an existing path outside what the
// page may reach, so it tells nothing about the disk.
TEST_F(FsService, RevealIsNoExistenceOracle) {
    fs::path outside = temp_.root / "outside";
    fs::create_directory(outside);
    file(outside / "exists.txt");
    fs::create_symlink(outside / "exists.txt", temp_.temp / "vessa-temp-link.txt");
    file(temp_.temp / "foreign.txt");
    for (const std::string& path :
         {(outside / "exists.txt").string(), (outside / "missing.txt").string(), temp_.at("foreign.txt"),
          temp_.at("missing.txt"), temp_.at("vessa-temp-link.txt"), temp_.temp.string(), std::string("/etc/passwd"),
          std::string("/no/such/path"), std::string("relative.txt")}) {
        EXPECT_EQ(error_of("plugin:opener|reveal_item_in_dir", {{"path", path}}), "Not allowed to reveal path " + path);
    }
    // Inside the reach of the page, a missing path may say so.
    for (const std::string& path : {temp_.at("vessa-temp-gone.mp3"), (outside / "picked-gone.txt").string()}) {
        shell::fs_scope::allow_path((outside / "picked-gone.txt").string());
        EXPECT_EQ(error_of("plugin:opener|reveal_item_in_dir", {{"path", path}}),
                  "Failed to reveal " + path + ": no such file or folder");
    }
}
