// The loopback media server against real sockets and real files in a
// private TMPDIR: what it serves, what it refuses, and when it stops.
#include "media_server/media_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "../conversion_jobs/engine_support.h"
#include "../support/run_command.h"
#include "media_server/request.h"
#include "portable_preview/portable_preview.h"
#include "shell/assets.h"
#include "shell/fs_scope.h"
#include "shell/http.h"
#include "shell/permissions.h"

namespace fs = std::filesystem;

namespace {

// Filled by exchange() and compared field by field in the tests. An answer that is cut off before
// its empty line keeps the defaults, so a partial reply can't pass for a status.
struct Reply {
    int status = 0;  // 0: no answer (connection refused or closed)
    // A repeated header keeps its last value. Looking up an absent name with [] gives "", so the
    // tests use count() where absence itself has to be proved.
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

uint16_t port_of(const std::string& origin) { return static_cast<uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1))); }

// One connection, the raw request as written, everything read to the end.
Reply exchange(const std::string& raw) {
    // No request built here asks for the connection to be closed, yet the read loop ends only at
    // end of stream or on an error. The helper therefore relies on the server closing after one
    // answer; a connection kept open would block the test.
    Reply reply;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_of(media_server::origin()));
    // A refused connection is a result here, not a test failure: the reply goes back with status
    // 0, which is how a stopped server is recognised.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return reply;
    }
    (void)!::write(fd, raw.data(), raw.size());
    std::string all;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    // `end` is the start of the empty line's "\r\n\r\n". Headers lie before it and the body starts
    // four bytes later, so a body that holds the same sequence is left whole.
    auto end = all.find("\r\n\r\n");
    if (all.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
    // "HTTP/1.1 " is nine characters, so for "HTTP/1.1 206 ..." the three characters from offset 9
    // are "206".
    reply.status = std::stoi(all.substr(9, 3));
    size_t at = all.find("\r\n") + 2;
    // The last header's line ends exactly at `end`, which moves `at` to end + 2 and stops the
    // loop. With no headers at all, `at` starts there and the loop is skipped.
    while (at < end) {
        size_t line_end = all.find("\r\n", at);
        std::string line = all.substr(at, line_end - at);
        auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Skips the colon and one space, so the server has to write its headers as "name: value".
        reply.headers[name] = line.substr(colon + 2);
        at = line_end + 2;
    }
    reply.body = all.substr(end + 4);
    return reply;
}

std::string host() { return media_server::origin().substr(std::string("http://").size()); }

// Leaves "/" and the token. The address must begin with the origin; the "" that a failed admit()
// returns is shorter than that, and substr then throws.
std::string target_of(const std::string& address) { return address.substr(media_server::origin().size()); }

// A GET (or another method) of `target` with the server's own Host and extra header lines.
Reply ask(const std::string& target, const std::string& extra = "", const std::string& method = "GET") {
    // `extra` sits between Host and the closing empty line, so each header line in it must bring
    // its own "\r\n".
    return exchange(method + " " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extra + "\r\n");
}

// The server and the path scope are state of the whole process, so they are reset around the
// tests: otherwise tokens or picks of one test would show up in the next one's counts and
// refusals.
class MediaServer : public ::testing::Test {
protected:
    void SetUp() override {
        media_server::reset_for_tests();
        fs::create_directories(dir_);
        // Neighbouring bytes differ, so a range that is off by one shows in the body: bytes 2-5
        // are "cdef" and the last three are "jkl".
        for (int i = 0; i < 1000; ++i) bytes_ += static_cast<char>('a' + i % 26);
        // The unnamed stream closes at the end of the statement, so the bytes are in the file
        // before a test admits it.
        std::ofstream(clip_, std::ios::binary) << bytes_;
        std::ofstream(other_, std::ios::binary) << "secret of another file";
    }
    void TearDown() override {
        media_server::reset_for_tests();
        shell::fs_scope::reset_for_tests();
    }
    // `label` is the window the token belongs to. A failure is recorded with EXPECT, since ASSERT
    // can't be used in a function that returns a value, and the caller gets "".
    std::string admit(const std::string& path, const std::string& label = "main") {
        auto address = media_server::admit(label, path);
        EXPECT_TRUE(address.ok()) << (address.ok() ? "" : address.error());
        return address.ok() ? address.value() : "";
    }

    // Must stay the first member: the paths below are built from it in order of declaration, and
    // it is destroyed after them.
    engine_support::PrivateTmpdir tmpdir_;
    const fs::path dir_ = tmpdir_.root.path / "user";
    const std::string clip_ = (dir_ / "clip.mp4").string();
    const std::string other_ = (dir_ / "other.mp4").string();
    std::string bytes_;
};

TEST_F(MediaServer, ServesTheWholeFileAndEachKindOfRange) {
    const std::string address = admit(clip_);
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    ASSERT_EQ(address.rfind(media_server::origin() + "/", 0), 0u);
    const std::string target = target_of(address);
    // The file has 1000 bytes, so its last offset is 999. "bytes=-3" means the last three,
    // 997-999; an end of 5000 is cut to 999, leaving five bytes from 995; a start of 1000 is
    // already past the end and gets 416 with the size alone.
    struct Row {
        const char* name;
        std::string range;
        int status;
        std::string content_range;
        std::string body;
    } rows[] = {
        {"whole", "", 200, "", bytes_},
        {"span", "bytes=2-5", 206, "bytes 2-5/1000", bytes_.substr(2, 4)},
        {"open_end", "bytes=990-", 206, "bytes 990-999/1000", bytes_.substr(990)},
        {"last_past_end_is_cut", "bytes=995-5000", 206, "bytes 995-999/1000", bytes_.substr(995)},
        {"suffix", "bytes=-3", 206, "bytes 997-999/1000", bytes_.substr(997)},
        {"first_past_end", "bytes=1000-", 416, "bytes */1000", ""},
        {"many_ranges", "bytes=0-1,5-6", 416, "bytes */1000", ""},
    };
    for (const auto& row : rows) {
        Reply got = ask(target, row.range.empty() ? "" : "Range: " + row.range + "\r\n");
        EXPECT_EQ(got.status, row.status) << row.name;
        EXPECT_EQ(got.body, row.body) << row.name;
        // For the whole file the expected value is "", which an absent header gives too.
        EXPECT_EQ(got.headers["content-range"], row.content_range) << row.name;
        EXPECT_EQ(got.headers["accept-ranges"], "bytes") << row.name;
        if (row.status != 416) {
            EXPECT_EQ(got.headers["content-type"], "video/mp4") << row.name;
            EXPECT_EQ(got.headers["content-length"], std::to_string(row.body.size())) << row.name;
        }
    }
    // HEAD answers with the headers a GET would have had: offsets 10 to 19 are ten bytes,
    // announced in the length but not sent.
    Reply head = ask(target, "Range: bytes=10-19\r\n", "HEAD");
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.headers["content-length"], "10");
    EXPECT_EQ(head.body, "");
}

TEST_F(MediaServer, RefusesEveryOtherRequestAndSaysNothingOfOtherFiles) {
    const std::string address = admit(clip_);
    const std::string token = target_of(address).substr(1);
    std::string guess = token;
    // Changes one character and keeps the length and the hex alphabet, so the guess is refused for
    // being unknown and not for its form.
    guess[0] = guess[0] == 'a' ? 'b' : 'a';
    const std::string own_host = "Host: " + host() + "\r\n";
    // Each kind of refusal has its status: 400 for a head that doesn't parse, 421 for a Host that
    // is missing, doubled or not the server's own, 405 for a method other than GET and HEAD, and
    // 404 for the rest. The 404 rows carry the right Host, so that check can't be what stops them.
    struct Row {
        const char* name;
        std::string raw;
        int status;
    } rows[] = {
        {"another_token", "GET /" + guess + " HTTP/1.1\r\n" + own_host + "\r\n", 404},
        {"token_in_upper_case", "GET /" + [&] { std::string t = token; for (auto& c : t) c = static_cast<char>(std::toupper(c)); return t; }() + " HTTP/1.1\r\n" + own_host + "\r\n", 404},
        {"no_token", "GET / HTTP/1.1\r\n" + own_host + "\r\n", 404},
        {"path_after_token", "GET /" + token + "/other.mp4 HTTP/1.1\r\n" + own_host + "\r\n", 404},
        {"dotdot_after_token", "GET /" + token + "/../other.mp4 HTTP/1.1\r\n" + own_host + "\r\n", 404},
        {"encoded_slash", "GET /" + token + "%2F..%2Fother.mp4 HTTP/1.1\r\n" + own_host + "\r\n", 404},
        {"dotdot_before_token", "GET /../" + token + " HTTP/1.1\r\n" + own_host + "\r\n", 404},
        {"query", "GET /" + token + "?x=1 HTTP/1.1\r\n" + own_host + "\r\n", 404},
        {"absolute_file_path", "GET " + other_ + " HTTP/1.1\r\n" + own_host + "\r\n", 404},
        {"wrong_host", "GET /" + token + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port_of(media_server::origin())) + "\r\n\r\n", 421},
        {"host_of_another_port", "GET /" + token + " HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 421},
        {"no_host", "GET /" + token + " HTTP/1.1\r\n\r\n", 421},
        {"two_hosts", "GET /" + token + " HTTP/1.1\r\n" + own_host + own_host + "\r\n", 421},
        {"post", "POST /" + token + " HTTP/1.1\r\n" + own_host + "Content-Length: 0\r\n\r\n", 405},
        {"options", "OPTIONS /" + token + " HTTP/1.1\r\n" + own_host + "\r\n", 405},
        {"as_a_document", "GET /" + token + " HTTP/1.1\r\n" + own_host + "Sec-Fetch-Dest: document\r\n\r\n", 404},
        {"as_a_script", "GET /" + token + " HTTP/1.1\r\n" + own_host + "Sec-Fetch-Dest: script\r\n\r\n", 404},
        {"two_ranges_headers", "GET /" + token + " HTTP/1.1\r\n" + own_host + "Range: bytes=0-1\r\nRange: bytes=2-3\r\n\r\n", 404},
        {"http_2_preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 400},
        {"folded_header", "GET /" + token + " HTTP/1.1\r\n" + own_host + "Range: bytes=0-1\r\n  , 2-3\r\n\r\n", 400},
    };
    // A refusal must also give nothing away in its form: no body, no redirect, and no header that
    // lets a script read it.
    for (const auto& row : rows) {
        Reply got = exchange(row.raw);
        EXPECT_EQ(got.status, row.status) << row.name;
        EXPECT_EQ(got.body, "") << row.name;
        EXPECT_EQ(got.headers.count("location"), 0u) << row.name;
        EXPECT_EQ(got.headers.count("access-control-allow-origin"), 0u) << row.name;
    }
    // The refusals changed nothing: the token still plays.
    EXPECT_EQ(ask(target_of(address)).status, 200);
}

TEST_F(MediaServer, RefusesAFileReplacedAfterAdmission) {
    const std::string fifo = (dir_ / "fifo.mp4").string();
    const std::string link = (dir_ / "link.mp4").string();
    const std::string renamed = (dir_ / "renamed.mp4").string();
    // All three start as regular files, because admission would refuse a FIFO and would follow a
    // link to its target.
    for (const auto& path : {fifo, link, renamed}) std::ofstream(path) << "admitted";
    const std::string by_fifo = admit(fifo), by_link = admit(link), by_rename = admit(renamed);
    // Shows that the address worked before the swap, so the 404 below comes from the replacement.
    ASSERT_EQ(ask(target_of(by_fifo)).body, "admitted");

    // The old file has to go first: mkfifo and create_symlink both fail on a name that exists.
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // opening it must not wait for a writer
    fs::remove(link);
    fs::create_symlink(other_, link);
    const std::string replacement = (dir_ / "replacement.mp4").string();
    // "replaced" is as long as "admitted", eight bytes, so a comparison of sizes alone would not
    // notice the change.
    std::ofstream(replacement) << "replaced";
    fs::rename(replacement, renamed);  // same name, another file

    for (const auto& address : {by_fifo, by_link, by_rename}) {
        Reply got = ask(target_of(address));
        EXPECT_EQ(got.status, 404) << address;
        EXPECT_EQ(got.body, "") << address;
    }
}

TEST_F(MediaServer, AdmitsOnlyRegularFilesAndResolvesLinksOnce) {
    const std::string fifo = (dir_ / "pipe.mp4").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(media_server::admit("main", fifo).ok());
    EXPECT_FALSE(media_server::admit("main", dir_.string()).ok());
    EXPECT_FALSE(media_server::admit("main", (dir_ / "missing.mp4").string()).ok());
    // A refused admission leaves no token behind, and without a token the server isn't started.
    EXPECT_EQ(media_server::token_count(), 0u);
    EXPECT_FALSE(media_server::running());

    // A link picked by the user plays the file it led to at admission.
    const std::string link = (dir_ / "picked-link.mp4").string();
    // The opposite case to a link put in place after admission: this one exists beforehand, so the
    // token stands for clip_ itself.
    fs::create_symlink(clip_, link);
    EXPECT_EQ(ask(target_of(admit(link))).body, bytes_);
}

TEST_F(MediaServer, TokensGoWithTheirWindowOrLastReleaseAndTheServerWithTheLastToken) {
    // The token belongs to the pair of file and window. Admitting the same pair again returns the
    // same address and adds one to the releases it needs.
    const std::string main_clip = admit(clip_, "main");
    const std::string again = admit(clip_, "main");
    const std::string quick_clip = admit(clip_, "quick");
    const std::string main_other = admit(other_, "main");
    EXPECT_EQ(again, main_clip);  // one token per file and window
    EXPECT_NE(quick_clip, main_clip);
    EXPECT_NE(main_other, main_clip);
    EXPECT_EQ(target_of(main_clip).size(), 33u);  // "/" and 128 bits in hex
    EXPECT_TRUE(media_server::running());

    // main_clip was admitted twice. The refused release by "quick" takes nothing off, the first
    // one by "main" leaves one admission and the file still plays, and the second ends the token.
    EXPECT_FALSE(media_server::release("quick", main_clip));  // not its own
    EXPECT_TRUE(media_server::release("main", main_clip));    // one of two admissions
    EXPECT_EQ(ask(target_of(main_clip)).status, 200);
    EXPECT_TRUE(media_server::release("main", main_clip));
    EXPECT_EQ(ask(target_of(main_clip)).status, 404);
    EXPECT_EQ(ask(target_of(main_other)).status, 200);

    // main_other was never released: dropping the window ends its tokens whatever their count, and
    // leaves those of "quick" alone.
    media_server::drop_window("main");
    EXPECT_EQ(ask(target_of(main_other)).status, 404);
    EXPECT_EQ(ask(target_of(quick_clip)).status, 200);
    EXPECT_TRUE(media_server::running());

    // Takes the last token, which stops the server.
    media_server::drop_window("quick");
    EXPECT_FALSE(media_server::running());
    // Status 0 means nobody listens any more, unlike the 404 of a running server that doesn't know
    // the token. origin() has to keep its port after the stop for this request to be built.
    EXPECT_EQ(exchange("GET " + target_of(quick_clip) + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n").status, 0);

    // The same port serves again, so the pages' policy stays right.
    const std::string origin = media_server::origin();
    EXPECT_EQ(ask(target_of(admit(clip_))).status, 200);
    EXPECT_EQ(media_server::origin(), origin);
}

TEST_F(MediaServer, OnlyThePageOriginMayReadTheBytesFromScript) {
    media_server::set_page_origin("morvane://localhost");
    const std::string target = target_of(admit(clip_));
    // The server repeats the page's origin back, which is what lets the page's script read the
    // answer.
    Reply own = ask(target, "Origin: morvane://localhost\r\n");
    EXPECT_EQ(own.headers["access-control-allow-origin"], "morvane://localhost");
    // Being on the loopback address too doesn't help: the origin has to be the page's own.
    Reply foreign = ask(target, "Origin: http://127.0.0.1:8080\r\n");
    EXPECT_EQ(foreign.status, 200);  // a media element may still play it, a script may not read it
    EXPECT_EQ(foreign.headers.count("access-control-allow-origin"), 0u);
}

TEST_F(MediaServer, ThePageHttpClientStillRefusesTheServer) {
    const std::string address = admit(clip_);
    auto table = shell::permissions::build_authority(shell::assets::config_file("permissions.json"));
    ASSERT_TRUE(table.ok());
    // The fetch command itself must be permitted for "main"; otherwise the refusal below could
    // come from the missing permission and prove nothing about the address.
    auto admission = shell::permissions::admit(table.value(), "plugin:http|fetch", "main");
    ASSERT_TRUE(admission.ok());
    shell::http::FetchOptions options;
    options.url = address;
    options.timeout_ms = 3000;
    auto fetched = shell::http::fetch(options, admission.value().scopes);
    ASSERT_FALSE(fetched.ok());
    // The exact text matters: a timeout or a failed connection would also be an error, but not
    // this refusal.
    EXPECT_EQ(fetched.error(), "url not allowed: 127.0.0.1 is a local or private address");
}

TEST_F(MediaServer, TheCommandChecksItsCallerAndPathLikeThePreviewAdmission) {
    const std::string unpicked = (dir_ / "unpicked.mp4").string();
    // The file exists, so its refusal is about not being picked and not about being missing.
    std::ofstream(unpicked) << "x";
    shell::fs_scope::reset_for_tests();
    shell::fs_scope::allow_path(clip_);
    // The last row begins with the picked path as text, but once ".." is resolved in the text it
    // names unpicked.mp4 beside it. A plain prefix comparison would let it through.
    struct Row {
        const char* name;
        std::string label, path;
        bool admitted;
    } rows[] = {
        {"picked_in_main", "main", clip_, true},
        {"picked_in_quick", "quick", clip_, true},
        {"settings_window", "settings", clip_, false},
        {"not_picked", "main", unpicked, false},
        {"relative", "main", "clip.mp4", false},
        {"dotdot_out_of_the_pick", "main", clip_ + "/../unpicked.mp4", false},
    };
    for (const auto& row : rows) {
        auto got = test_support::run_command("allow_portable_media", {{"path", row.path}}, row.label);
        // Has to stop the test on a mismatch, because the lines below take error() or value()
        // according to the expected outcome.
        ASSERT_EQ(got.ok(), row.admitted) << row.name;
        if (!row.admitted) EXPECT_EQ(got.error(), portable_preview::kNotSelected) << row.name;
        else EXPECT_EQ(ask(target_of(got.value().get<std::string>())).body, bytes_) << row.name;
    }
    // The loop has already admitted clip_ for "main" once, so this is the second admission of the
    // same token and it takes the two releases below to end it.
    auto address = test_support::run_command("allow_portable_media", {{"path", clip_}}, "main").value().get<std::string>();
    ASSERT_TRUE(test_support::run_command("release_portable_media", {{"address", address}}, "main").ok());
    ASSERT_TRUE(test_support::run_command("release_portable_media", {{"address", address}}, "main").ok());
    // 404 and not 0: the token that the loop admitted for "quick" is still held and keeps the
    // server running.
    EXPECT_EQ(ask(target_of(address)).status, 404);
}

TEST(MediaServerRequest, ReadsOnlyWellFormedHeads) {
    // Header names match in any case, and spaces around a value are dropped: "RANGE:  bytes=0-1 "
    // is read back through "range" as "bytes=0-1".
    auto good = media_server::parse_request("GET /x HTTP/1.1\r\nHost: a:1\r\nRANGE:  bytes=0-1 \r\n\r\n");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->method, "GET");
    EXPECT_EQ(good->target, "/x");
    EXPECT_EQ(good->header("range"), "bytes=0-1");
    EXPECT_EQ(good->count("host"), 1u);
    // Each entry breaks one rule of an otherwise plain request, so a failure points at the rule
    // that was loosened.
    const char* bad[] = {
        "GET /x HTTP/1.1\r\n",                          // no empty line
        "GET /x\r\n\r\n",                               // no version
        "GET /x HTTP/2\r\n\r\n",                        // another version
        "GET  /x HTTP/1.1\r\n\r\n",                     // two spaces
        "GET /x HTTP/1.1\r\nHost a\r\n\r\n",            // no colon
        "GET /x HTTP/1.1\r\n: a\r\n\r\n",               // no name
        "GET /x HTTP/1.1\r\nHo st: a\r\n\r\n",          // space in the name
        "GET /x HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n",  // obsolete folding
        "GET /x HTTP/1.1\r\nHost: a\x01\r\n\r\n",        // control character
        "GET /x HTTP/1.1\nHost: a\n\n",                 // bare line feeds
    };
    for (const char* head : bad) EXPECT_FALSE(media_server::parse_request(head)) << head;
}

TEST(MediaServerPolicy, EachLoadNamesTheOneMediaOrigin) {
    struct Row {
        const char* policy;
        const char* origin;
        const char* expected;
    } rows[] = {
        {"media-src 'self' http://127.0.0.1:*; connect-src http://127.0.0.1:*", "http://127.0.0.1:4242",
         "media-src 'self' http://127.0.0.1:4242; connect-src http://127.0.0.1:4242"},
        {"media-src 'self' http://127.0.0.1:*; img-src 'self'", "", "media-src 'self'; img-src 'self'"},
        {"media-src http://127.0.0.1:*.evil", "http://127.0.0.1:1", "media-src http://127.0.0.1:*.evil"},
        {"default-src 'self'", "http://127.0.0.1:1", "default-src 'self'"},
    };
    for (const auto& row : rows) EXPECT_EQ(shell::assets::policy_with_media_origin(row.policy, row.origin), row.expected) << row.policy;
    // The embedded page names the loopback source where media and the analysis load from.
    EXPECT_NE(shell::assets::page_policy().find("media-src 'self' blob: asset: http://127.0.0.1:*;"), std::string::npos);
}

}  // namespace
