// Commands whose bytes come as a request body: the headers a hostile page
// may send, bodies that do not hold what they say, and the command they
// become, run by the real router against real files.
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "hostile_files.h"
#include "shell/assets.h"
#include "shell/body_command.h"
#include "shell/fs_scope.h"
#include "shell/router.h"

namespace fs = std::filesystem;
using shell::body_command::Headers;
using shell::body_command::Parsed;

namespace {

constexpr const char* kOrigin = "morvane://localhost";

// The arguments travel in a header, so the JSON is dumped and percent-encoded. With no extra
// characters allowed and UTF-8 off, "{" becomes "%7B" and non-ASCII bytes are escaped too. The
// return makes a std::string copy before g_autofree releases GLib's buffer.
std::string encoded(const shell::Json& args) {
    g_autofree char* text = g_uri_escape_string(args.dump().c_str(), nullptr, FALSE);
    return text;
}

// The stream reads from its own copy of the bytes and releases it with g_free, so a temporary
// string such as "tail" may end before the stream is read. The caller owns the returned stream and
// holds it in a g_autoptr.
GInputStream* memory(const std::string& bytes) {
    return g_memory_input_stream_new_from_data(g_memdup2(bytes.data(), bytes.size()), static_cast<gssize>(bytes.size()), g_free);
}

// Binary mode keeps every byte as it was written. A file that cannot be opened reads as an empty
// string, so comparing with non-empty text also proves that the file exists.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(BodyCommand, HeadersAPageMaySend) {
    // "data" is put in here on purpose: the accepted rows later check that it is gone from the
    // parsed request. The rows point into this string, so it has to live as long as they do.
    const std::string args = encoded({{"path", "/tmp/vessa-temp-x.pdf"}, {"data", "AAAA"}, {"options", {{"append", true}}}});
    struct Row {
        const char* name;
        Headers headers;
        const char* refusal;  // null: accepted
    };
    // The header values stand in the order origin, command, arguments, length, and a null means
    // that the header was not sent. Each refused row spoils one value and leaves the others good,
    // so its sentence can come from that value alone. A missing command is printed as empty text,
    // which is why that sentence has two spaces.
    const Row rows[] = {
        {"no origin, as the engine sends it", {nullptr, "plugin:fs|write_file", args.c_str(), "12"}, nullptr},
        {"the page's origin", {kOrigin, "plugin:fs|write_file", args.c_str(), "0"}, nullptr},
        {"a sandboxed frame", {"null", "plugin:fs|write_file", args.c_str(), "12"}, "Commands are accepted only from the program's own pages"},
        {"another origin", {"morvane://localhost.evil", "plugin:fs|write_file", args.c_str(), "12"},
         "Commands are accepted only from the program's own pages"},
        {"no command", {kOrigin, nullptr, args.c_str(), "12"}, "Command  takes no request body"},
        {"a command without bytes", {kOrigin, "plugin:fs|remove", args.c_str(), "12"}, "Command plugin:fs|remove takes no request body"},
        {"text, not bytes", {kOrigin, "plugin:fs|write_text_file", args.c_str(), "12"},
         "Command plugin:fs|write_text_file takes no request body"},
        {"a key with more after it", {kOrigin, "plugin:fs|write_file2", args.c_str(), "12"},
         "Command plugin:fs|write_file2 takes no request body"},
        {"no length", {kOrigin, "plugin:fs|write_file", args.c_str(), nullptr}, "The request body has no valid length"},
        {"an empty length", {kOrigin, "plugin:fs|write_file", args.c_str(), ""}, "The request body has no valid length"},
        {"a negative length", {kOrigin, "plugin:fs|write_file", args.c_str(), "-1"}, "The request body has no valid length"},
        {"a length with more after it", {kOrigin, "plugin:fs|write_file", args.c_str(), "12 "}, "The request body has no valid length"},
        {"a length in another notation", {kOrigin, "plugin:fs|write_file", args.c_str(), "1e3"}, "The request body has no valid length"},
        {"a length beyond any page's memory", {kOrigin, "plugin:fs|write_file", args.c_str(), "17179869185"},
         "The request body has no valid length"},
        {"a length beyond 64 bits", {kOrigin, "plugin:fs|write_file", args.c_str(), "99999999999999999999999"},
         "The request body has no valid length"},
        {"no arguments", {kOrigin, "plugin:fs|write_file", nullptr, "12"}, "The request body's command has no valid arguments"},
        {"arguments that are a list", {kOrigin, "plugin:fs|write_file", "%5B1%5D", "12"}, "The request body's command has no valid arguments"},
        {"arguments that are no JSON", {kOrigin, "plugin:fs|write_file", "%7Bpath", "12"}, "The request body's command has no valid arguments"},
        {"arguments with an encoded NUL", {kOrigin, "plugin:fs|write_file", "%7B%00%7D", "12"}, "The request body's command has no valid arguments"},
    };
    for (const auto& row : rows) {
        auto parsed = shell::body_command::parse(row.headers, "main", kOrigin);
        if (row.refusal) {
            // A refused row has no value to look at, so the assertion comes before error() is read
            // and the loop goes on to the next row.
            ASSERT_FALSE(parsed.ok()) << row.name;
            EXPECT_EQ(parsed.error(), row.refusal) << row.name;
            continue;
        }
        ASSERT_TRUE(parsed.ok()) << row.name << ": " << parsed.error();
        EXPECT_EQ(parsed.value().request.name, "plugin:fs|write_file");
        // The label comes from parse()'s second argument. The headers have no field for it, so a
        // page cannot name another window and gain its permissions.
        EXPECT_EQ(parsed.value().request.label, "main") << "the window is the caller's, never the page's";
        // Bytes come only from the body: "data" in the arguments is dropped.
        EXPECT_EQ(parsed.value().request.args, (shell::Json{{"path", "/tmp/vessa-temp-x.pdf"}, {"options", {{"append", true}}}}));
    }
    // The main window's log publications come this way too.
    const std::string append = encoded({{"append", true}});
    auto log = shell::body_command::parse({nullptr, "publish_log_snapshot", append.c_str(), "5"}, "main", kOrigin);
    ASSERT_TRUE(log.ok()) << log.error();
    EXPECT_EQ(log.value().request.args, (shell::Json{{"append", true}}));
    // The limit is inclusive: 17179869184 is 2 to the power of 34 and comes back as that number,
    // while the row above with 17179869185 is refused.
    EXPECT_EQ(shell::body_command::parse({nullptr, "plugin:fs|write_file", args.c_str(), "17179869184"}, "main", kOrigin).value().length,
              uint64_t{1} << 34);
}

TEST(BodyCommand, ABodyMustHoldExactlyItsLength) {
    // The explicit 10 is needed because the text begins with a NUL, and a plain C string would end
    // there. It counts three control bytes, the six letters of "binary" and one 0xff, which is not
    // valid UTF-8, so any treatment as text would show.
    const std::string bytes("\0\1\2binary\xff", 10);
    struct Row {
        const char* name;
        uint64_t length;
        const char* refusal;
    };
    // The body is the same 10 bytes in each row and only the stated length changes. Stating 11
    // makes it one short, 9 one over, and 0 is still refused because bytes follow.
    const Row rows[] = {
        {"as stated", 10, nullptr},
        {"one byte short", 11, "The request body is shorter than its stated length"},
        {"one byte over", 9, "The request body is longer than its stated length"},
        {"stated as empty", 0, "The request body is longer than its stated length"},
        // Nothing is set aside for bytes that never come.
        {"the largest length a page may state", uint64_t{1} << 34, "The request body is shorter than its stated length"},
    };
    for (const auto& row : rows) {
        // Built by hand so that read_body() is tested apart from parse(). It is made anew for each
        // row because a successful read stores the bytes in its arguments; the stream is new too,
        // as reading uses it up.
        Parsed parsed{{"plugin:fs|write_file", {{"path", "/x"}}, "main"}, row.length};
        g_autoptr(GInputStream) body = memory(bytes);
        auto read = shell::body_command::read_body(body, parsed);
        if (row.refusal) {
            ASSERT_FALSE(read.ok()) << row.name;
            EXPECT_EQ(read.error(), row.refusal) << row.name;
            // The excess or the lack may show only after some bytes were read. Those must not stay
            // behind in the arguments, or a caller could run the command with half a body.
            EXPECT_FALSE(parsed.request.args.contains("data")) << row.name << ": nothing reaches the command";
            continue;
        }
        ASSERT_TRUE(read.ok()) << row.name << ": " << read.error();
        // Indexing a missing key would create a null here, which the next assertion catches. The
        // bytes have to arrive as a JSON binary value without a subtype, not as text or a list of
        // numbers.
        const auto& data = parsed.request.args["data"];
        ASSERT_TRUE(data.is_binary());
        EXPECT_FALSE(data.get_binary().has_subtype());
        EXPECT_EQ(std::string(data.get_binary().begin(), data.get_binary().end()), bytes);
    }
    // No body at all is an empty one.
    Parsed empty{{"plugin:fs|write_file", {{"path", "/x"}}, "main"}, 0};
    // A null stream counts as zero bytes. With a stated length of 0 it succeeds and still sets
    // "data", to an empty binary value, so the command finds its key; with a stated length of 3 it
    // is refused as short.
    ASSERT_TRUE(shell::body_command::read_body(nullptr, empty).ok());
    EXPECT_TRUE(empty.request.args["data"].get_binary().empty());
    Parsed missing{{"plugin:fs|write_file", {{"path", "/x"}}, "main"}, 3};
    EXPECT_EQ(shell::body_command::read_body(nullptr, missing).error(), "The request body is shorter than its stated length");
}

// Sends the same write by two routes, as a body and as plain JSON arguments, into one handler, so
// a difference in the answers can only come from the route. The run-time scope is shared by the
// whole process, so it is cleared before and after each test to keep one test's grants out of the
// next.
class BodyCommandRouted : public ::testing::Test {
protected:
    void SetUp() override { shell::fs_scope::reset_for_tests(); }
    void TearDown() override { shell::fs_scope::reset_for_tests(); }

    // The command a body becomes, as the page scheme hands it to the router.
    shell::Result<shell::Json> send_body(const shell::Json& args, GInputStream* body, uint64_t length,
                                         const std::string& label = "main") {
        // Both strings are named locals because the headers take pointers into them; temporaries
        // would be gone before parse() had finished with them if it were called on a later line.
        const std::string text = encoded(args);
        const std::string length_text = std::to_string(length);
        // A failure in parsing or reading is returned at once, so the handler runs only for a
        // request whose headers and length both held.
        auto parsed = shell::body_command::parse({nullptr, "plugin:fs|write_file", text.c_str(), length_text.c_str()}, label, kOrigin);
        if (!parsed) return parsed.take_error();
        // read_body() adds "data" to the request inside parsed, and that same object then goes to
        // the handler.
        if (auto read = shell::body_command::read_body(body, parsed.value()); !read) return read.take_error();
        auto timed = hostile_files::answer_of(handler_, parsed.value().request);
        // A command that gave no answer becomes an ordinary error, so the tests fail with a
        // message instead of reading an empty result.
        if (!timed.result) return shell::fail("no answer");
        return std::move(*timed.result);
    }
    // The yardstick for send_body(): the arguments go straight to the handler, with "data" inside
    // the JSON and no header or length check before it.
    shell::Result<shell::Json> send_channel(const shell::Json& args, const std::string& label = "main") {
        auto timed = hostile_files::answer_of(handler_, {"plugin:fs|write_file", args, label});
        if (!timed.result) return shell::fail("no answer");
        return std::move(*timed.result);
    }
    // Directory order is unspecified, so the names are sorted before they are compared. Comparing
    // the whole listing also catches a stray file, such as a half-written one left beside its
    // target. Subfolders are listed by name but not entered.
    std::vector<std::string> names_in(const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Members are built in this order and destroyed in reverse, so the private folders exist
    // before the handler is made and outlast it. The temporary folder is "tmp" inside root, which
    // leaves room in root for files outside the temporary scope.
    hostile_files::PrivateTemp temp_;
    // Built from the program's own permissions.json, so the tests meet the real rules. The lambda
    // returns a value, and gtest's ASSERT macros work only in functions returning void, hence
    // EXPECT.
    shell::CommandHandler handler_ = [] {
        auto authority = shell::permissions::build_authority(shell::assets::config_file("permissions.json"));
        EXPECT_TRUE(authority.ok()) << authority.error();
        return shell::router::make_handler(std::make_shared<const shell::permissions::Authority>(std::move(authority).value()),
                                           {"Morvane", "2.1.2", "co.morvane.converter", ""});
    }();
};

TEST_F(BodyCommandRouted, WritesWhereTheChannelWritesAndRefusesWithItsSentence) {
    // 3 << 20 is 3145728 bytes, three read chunks of 1 MiB, so the pieces must be joined in the
    // right order and without loss.
    const std::string bytes(3 << 20, '\x07');
    const std::string owned = temp_.at("vessa-temp-out.pdf");
    g_autoptr(GInputStream) body = memory(bytes);
    auto written = send_body({{"path", owned}}, body, bytes.size());
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(contents(owned), bytes);
    g_autoptr(GInputStream) more = memory("tail");
    // Appending has to keep what is there: the file grows from 3145728 to 3145732 bytes. A write
    // that ignored the option would leave just "tail".
    ASSERT_TRUE(send_body({{"path", owned}, {"options", {{"append", true}}}}, more, 4).ok());
    EXPECT_EQ(contents(owned), bytes + "tail");

    const std::string opened = hostile_files::file(temp_.root / "opened.pdf", "the user's own");
    // Entered as Opened, the file is in the run-time scope but stays the user's: the rows below
    // expect both replacing and appending to be refused.
    shell::fs_scope::allow_path(opened, shell::fs_scope::Entry::Opened);
    struct Row {
        const char* name;
        shell::Json args;
        std::string label;
    };
    // No row names its expected sentence. It is taken from the channel's answer, so the test holds
    // even when the wording changes, as long as both routes say the same.
    const Row rows[] = {
        {"outside every scope", {{"path", (temp_.root / "elsewhere.pdf").string()}}, "main"},
        {"the temporary folder's own entry of another program", {{"path", temp_.at("theirs.pdf")}}, "main"},
        {"out of an owned name by ..", {{"path", owned + "/../../elsewhere.pdf"}}, "main"},
        {"a file the user only opened", {{"path", opened}}, "main"},
        {"a file the user only opened, appended to", {{"path", opened}, {"options", {{"append", true}}}}, "main"},
        {"an owned file, from the log window", {{"path", owned}}, "log"},
        {"an owned file, from a window that does not exist", {{"path", owned}}, "ghost"},
    };
    for (const auto& row : rows) {
        shell::Json with_data = row.args;
        // The channel needs its bytes in the arguments, while the body route takes them from the
        // stream. The content does not matter, since each of these writes has to be refused.
        with_data["data"] = "AAAA";
        auto channel = send_channel(with_data, row.label);
        ASSERT_FALSE(channel.ok()) << row.name;
        // "page bytes" is exactly the 10 bytes stated below, so the length check passes and the
        // refusal has to come from the router.
        g_autoptr(GInputStream) attempt = memory("page bytes");
        auto through_body = send_body(row.args, attempt, 10, row.label);
        ASSERT_FALSE(through_body.ok()) << row.name;
        EXPECT_EQ(through_body.error(), channel.error()) << row.name;
    }
    // A refusal must also leave no trace: both existing files keep their content, and neither
    // elsewhere.pdf nor theirs.pdf has appeared.
    EXPECT_EQ(contents(opened), "the user's own");
    EXPECT_EQ(contents(owned), bytes + "tail");
    EXPECT_EQ(names_in(temp_.root), (std::vector<std::string>{"opened.pdf", "tmp"}));
    EXPECT_EQ(names_in(temp_.temp), (std::vector<std::string>{"vessa-temp-out.pdf"}));
}

TEST_F(BodyCommandRouted, ABodyThatFailsOrFallsShortWritesNothing) {
    const std::string owned = hostile_files::file(temp_.temp / "vessa-temp-kept.pdf", "kept");
    // A stream that fails the moment it is read, as a body whose source went away.
    int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // Reading a directory's descriptor fails with an error instead of ending the stream, so this
    // body is reported as unreadable and not as too short. TRUE hands the descriptor to the
    // stream, which closes it.
    g_autoptr(GInputStream) failing = g_unix_input_stream_new(folder, TRUE);
    auto failed = send_body({{"path", owned}}, failing, 100);
    ASSERT_FALSE(failed.ok());
    // rfind() with position 0 tests for a beginning. The rest of the sentence is the system's own
    // error text, which may differ.
    EXPECT_EQ(failed.error().rfind("The request body could not be read: ", 0), 0u) << failed.error();
    // Around the native side's read chunk (1 MiB), and bodies of several chunks.
    for (uint64_t stated : {uint64_t{2 << 20}, uint64_t{(2 << 20) - 2}}) {
        // The body has 2097151 bytes. Stated as 2097152 it ends one byte short in its second
        // chunk; stated as 2097150 it has one byte too many. Replacing, appending and creating are
        // each tried, since each could leave different damage behind.
        g_autoptr(GInputStream) body = memory(std::string((2 << 20) - 1, 'x'));
        EXPECT_FALSE(send_body({{"path", owned}}, body, stated).ok()) << stated;
        g_autoptr(GInputStream) appended = memory(std::string((2 << 20) - 1, 'x'));
        EXPECT_FALSE(send_body({{"path", owned}, {"options", {{"append", true}}}}, appended, stated).ok()) << stated;
        g_autoptr(GInputStream) fresh = memory(std::string((2 << 20) - 1, 'x'));
        EXPECT_FALSE(send_body({{"path", temp_.at("vessa-temp-new.pdf")}}, fresh, stated).ok()) << stated;
    }
    // The old content is whole after all the failed writes, and vessa-temp-new.pdf was never
    // created, not even empty.
    EXPECT_EQ(contents(owned), "kept");
    EXPECT_EQ(names_in(temp_.temp), (std::vector<std::string>{"vessa-temp-kept.pdf"}));
}

}  // namespace
