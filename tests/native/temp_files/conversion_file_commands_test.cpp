// The conversion-file commands through the program's own command table, as
// a page sends them: which windows they answer, that they never hold up the
// event loop, and what they do with a named pipe planted under an owned name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "../shell/hostile_files.h"
#include "app/command_table.h"
#include "shell/commands.h"
#include "shell/fs_scope.h"
#include "temp_files/temp_files.h"

namespace fs = std::filesystem;
using hostile_files::answer_within_a_second;
using hostile_files::file;

namespace {

shell::CommandHandler command_table() {
    app::register_all_commands();
    return [](const shell::CommandRequest& request, const shell::Reply& reply) {
        return shell::commands::handle_command(request, reply);
    };
}

class ConversionFileCommands : public ::testing::Test {
protected:
    void SetUp() override { shell::fs_scope::reset_for_tests(); }
    void TearDown() override { shell::fs_scope::reset_for_tests(); }

    hostile_files::Timed send(const std::string& name, shell::Json args, const std::string& label,
                              const std::string& pipe = "") {
        return answer_within_a_second(handler_, {name, std::move(args), label}, pipe);
    }

    hostile_files::PrivateTemp temp_;
    shell::CommandHandler handler_ = command_table();
};

size_t entries(const fs::path& dir) { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); }

}  // namespace

// The windows without a file-system grant get one sentence from every
// conversion-file command, and nothing is read, written or removed for them.
TEST_F(ConversionFileCommands, OnlyConvertingWindowsUseConversionFiles) {
    std::string owned = file(temp_.temp / "vessa-temp-result.mp3", "secret bytes");
    std::string copy = temp_.at("vessa-temp-copy.mp3");
    struct Row {
        const char* name;
        shell::Json args;
    } rows[] = {
        {"write_temp_file", {{"fileBytes", {1, 2, 3}}, {"extension", "txt"}}},
        {"read_file_as_base64", {{"filePath", owned}}},
        {"remove_owned_temp_file", {{"filePath", owned}}},
        {"copy_file_preserving_resources", {{"source", owned}, {"destination", copy}}},
        {"list_conversion_test_temp_files", shell::Json::object()},
        {"remove_conversion_test_temp_file", {{"filePath", owned}}},
        {"conversion_test_temp_file_exists", {{"filePath", owned}}},
    };
    const char* refused_labels[] = {"log",       "settings",   "update", "tool-setup", "right-click-setup",
                                    "quick-job-", "quick-job-0", "mainx",  "",           "quick-job-ABCDEFAB-1234-1234-1234-123456789012"};
    for (const auto& row : rows) {
        for (const char* label : refused_labels) {
            auto answer = send(row.name, row.args, label);
            ASSERT_TRUE(answer.result) << row.name;
            ASSERT_FALSE(*answer.result) << row.name << " answered " << label;
            EXPECT_EQ(answer.result->error(), temp_files::kConverterWindowsOnly) << row.name << " from " << label;
        }
    }
    EXPECT_EQ(entries(temp_.temp), 1u) << "nothing written or removed";
    EXPECT_TRUE(fs::exists(owned));

    // The converter and its workers are answered.
    for (const char* label : {"main", "quick", "quick-job-abcdefab-1234-1234-1234-123456789012"}) {
        auto read = send("read_file_as_base64", {{"filePath", owned}}, label);
        ASSERT_TRUE(read.result && *read.result) << label << ": " << (read.result ? read.result->error() : "no answer");
        EXPECT_EQ(read.result->value(), "c2VjcmV0IGJ5dGVz") << label;
        auto copied = send("copy_file_preserving_resources", {{"source", owned}, {"destination", copy}}, label);
        ASSERT_TRUE(copied.result && *copied.result) << label << ": " << copied.result->error();
        EXPECT_TRUE(fs::exists(copy));
        fs::remove(copy);
    }
}

// Commands that read, write or remove whole files answer from the worker
// pool, never on the thread that delivered the message.
TEST_F(ConversionFileCommands, WholeFileWorkRunsOffTheEventLoop) {
    std::string owned = file(temp_.temp / "vessa-temp-a.bin", "abc");
    struct Row {
        const char* name;
        shell::Json args;
    } rows[] = {
        {"write_temp_file", {{"fileBytes", {1, 2, 3}}}},
        {"read_file_as_base64", {{"filePath", owned}}},
        {"copy_file_preserving_resources", {{"source", owned}, {"destination", temp_.at("vessa-temp-b.bin")}}},
        {"remove_owned_temp_file", {{"filePath", owned}}},
    };
    for (const auto& row : rows) {
        std::thread::id caller;
        std::optional<std::thread::id> answered_on;
        std::mutex mutex;
        std::condition_variable done;
        // The command table answers synchronous commands before
        // handle_command returns, on the calling thread.
        std::thread sender([&] {
            caller = std::this_thread::get_id();
            shell::commands::handle_command({row.name, row.args, "main"}, [&](shell::Result<shell::Json> result) {
                EXPECT_TRUE(result) << row.name << ": " << result.error();
                std::lock_guard lock(mutex);
                answered_on = std::this_thread::get_id();
                done.notify_all();
            });
        });
        sender.join();
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(5), [&] { return answered_on.has_value(); })) << row.name;
        EXPECT_NE(*answered_on, caller) << row.name << " ran on the thread that delivered it";
    }
}

// A named pipe planted under an owned name: every command that opens files
// answers at once with a sentence, and the pipe stays as it was.
TEST_F(ConversionFileCommands, ANamedPipeUnderAnOwnedNameAnswersAtOnce) {
    std::string pipe = hostile_files::fifo(temp_.temp / "vessa-temp-planted.wav");
    fs::path picked = temp_.root / "picked.wav";
    shell::fs_scope::allow_path(picked.string());
    struct Row {
        const char* name;
        shell::Json args;
        std::string error;
    } rows[] = {
        {"read_file_as_base64", {{"filePath", pipe}}, "Could not read file " + pipe + ": not a regular file (a named pipe)"},
        {"copy_file_preserving_resources",
         {{"source", pipe}, {"destination", picked.string()}},
         "Failed to copy file: the source is not a file"},
    };
    for (const auto& row : rows) {
        auto answer = send(row.name, row.args, "main", pipe);
        EXPECT_TRUE(answer.prompt) << row.name << " kept the caller waiting";
        ASSERT_TRUE(answer.result) << row.name;
        ASSERT_FALSE(*answer.result) << row.name;
        EXPECT_EQ(answer.result->error(), row.error);
    }
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_FALSE(fs::exists(picked));
    // The direct call too, which other modules use.
    auto direct = answer_within_a_second(
        [&](const shell::CommandRequest&, const shell::Reply& reply) {
            auto read = temp_files::read_file_as_base64(pipe);
            reply(read ? shell::Result<shell::Json>(shell::Json(read.value())) : shell::Result<shell::Json>(read.take_error()));
            return true;
        },
        {}, pipe);
    EXPECT_TRUE(direct.prompt);
    ASSERT_TRUE(direct.result && !*direct.result);
    EXPECT_EQ(direct.result->error(), "Could not read file " + pipe + ": not a regular file (a named pipe)");
}

// What read_file_as_base64 reads: a regular file where the path leads, when
// that is in reach; a link is judged and opened where it leads.
TEST_F(ConversionFileCommands, ReadFileAsBase64ReadsOnlyRegularFilesInReach) {
    std::string owned = file(temp_.temp / "vessa-temp-a.txt", "hi");
    fs::create_directory(temp_.temp / "vessa-temp-folder.d");
    fs::create_symlink(owned, temp_.temp / "vessa-temp-link.txt");
    std::string outside = file(temp_.root / "outside.txt", "secret");
    fs::create_symlink(outside, temp_.temp / "vessa-temp-out.txt");
    struct Row {
        std::string path;
        std::string answer;  // base64, or the sentence
    } rows[] = {
        {owned, "aGk="},
        {temp_.at("vessa-temp-link.txt"), "aGk="},
        {temp_.at("vessa-temp-folder.d"),
         "Could not read file " + temp_.at("vessa-temp-folder.d") + ": not a regular file (a folder)"},
        {temp_.at("vessa-temp-out.txt"),
         "Could not read file " + temp_.at("vessa-temp-out.txt") + ": the path is outside the permitted scope"},
        {temp_.at("vessa-temp-missing.txt"),
         "Could not read file " + temp_.at("vessa-temp-missing.txt") + ": No such file or directory"},
    };
    for (const auto& row : rows) {
        auto read = temp_files::read_file_as_base64(row.path);
        EXPECT_EQ(read ? read.value() : read.error(), row.answer) << row.path;
    }
}
