// The settings and log bridges without windows: who may call what, how an
// edit is read, the title rule, and the relays' revisions as the reader
// sees them through replies and events.
#include "settings_window/settings_window.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/run_command.h"
#include "log_window/log_window.h"
#include "snapshot_relay/relay.h"

using shell::Json;
using test_support::run_command;

namespace {

// The events the bridges emit, with their payloads as the page receives them.
struct Events {
    // Guards both vectors. An emission adds to each under one lock, so the same index in seen and
    // payloads means the same event.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> seen;  // (label, event)
    std::vector<std::string> payloads;                      // the text a page parses
    // The observer holds a pointer to this object, which therefore has to stay in place until the
    // destructor installs an empty observer. An emission without a label is noted as "*".
    Events() {
        shell::set_emission_observer([this](const shell::Emission& e) {
            auto ordered = shell::ordered_answer_text(e.payload);
            std::lock_guard lock(mutex);
            seen.emplace_back(e.label.value_or("*"), e.event);
            payloads.push_back(ordered ? *ordered : shell::to_js_text(e.payload));
        });
    }
    ~Events() { shell::set_emission_observer({}); }
    // Gives JSON null when nothing was emitted. Parsing loses the textual order of members, so
    // tests about order read payloads directly.
    Json last() {
        std::lock_guard lock(mutex);
        return payloads.empty() ? Json() : Json::parse(payloads.back());
    }
};

// Success gets a text of its own, so a call that wrongly succeeds fails a comparison with a
// readable message.
std::string error_of(const shell::Result<Json>& r) { return r.ok() ? std::string("(succeeded)") : r.error(); }

// Answers as the page reads them: ordered answers are spliced in as text.
Json answer(const shell::Result<Json>& r) {
    // The result must be a success, because its value is taken without a check.
    auto ordered = shell::ordered_answer_text(r.value());
    return ordered ? Json::parse(*ordered) : r.value();
}

// Tells both bridges that the main window is gone, without a real window. Each drops the content
// it stored but keeps its revision.
void destroy_main() {
    shell::WindowEvent destroyed{shell::WindowEventKind::Destroyed};
    settings_window::on_window_event("main", destroyed);
    log_window::on_window_event("main", destroyed);
}

}  // namespace

// Seven commands are tried from seven labels, so each has one allowed window and six refusals, 42
// in total. The arguments are well formed so that a call gets as far as the check on its caller.
TEST(BridgeCommands, EachCommandRefusesEveryOtherWindowWithItsSentence) {
    struct Case {
        const char* command;
        Json args;
        const char* allowed;
        const char* sentence;
    } cases[] = {
        {"publish_settings_snapshot", {{"data", nullptr}}, "main", "Only the converter can publish its settings"},
        {"settings_snapshot", Json::object(), "settings", "Read settings from the settings window"},
        {"send_settings_action", {{"action", {{"context", "c"}, {"kind", "clear"}}}}, "settings", "Edit settings from the settings window"},
        {"open_settings_window", Json::object(), "main", "Open settings from the converter"},
        {"publish_log_snapshot", {{"text", ""}}, "main", "Only the converter can publish its log"},
        {"log_snapshot", Json::object(), "log", "Read the log from the log window"},
        {"open_log_window", {{"title", "Log"}}, "main", "Open the log from the converter"},
    };
    const char* labels[] = {"main", "settings", "log", "update", "quick", "tool-setup", "right-click-setup"};
    for (const auto& c : cases) {
        for (const char* label : labels) {
            if (std::string(label) == c.allowed) continue;
            EXPECT_EQ(error_of(run_command(c.command, c.args, label)), c.sentence) << c.command << " from " << label;
        }
        // The allowed window passes the check (the opening commands need the event loop).
        if (std::string(c.command).rfind("open_", 0) == 0) continue;
        // Only the caller's refusal is ruled out; another failure may follow, as when
        // send_settings_action finds no converter open. The publications accepted here also raise
        // the revisions, which later tests allow for by measuring from a base.
        EXPECT_NE(error_of(run_command(c.command, c.args, c.allowed)), c.sentence) << c.command;
    }
}

TEST(SettingsAction, ReadByTheChannelsRulesAndPassedOnWithItsOwnMembersOnly) {
    const std::string prefix = "invalid args `action` for command `send_settings_action`: ";
    // A null value counts as present: setting_value_null is read, while setting_without_value is
    // refused. The value of a setting may have another type, but that of arguments must be a
    // string.
    struct Case {
        const char* name;
        Json action;
        std::string want;  // the failure, or "" when the action is read
    } cases[] = {
        {"missing_context", {{"kind", "clear"}}, "missing field `context`"},
        {"context_not_a_string", {{"context", 5}, {"kind", "clear"}}, "invalid type: integer `5`, expected a string"},
        {"missing_kind", {{"context", "c"}}, "missing field `kind`"},
        {"kind_not_a_string", {{"context", "c"}, {"kind", true}}, "invalid type: boolean `true`, expected variant identifier"},
        {"unknown_kind", {{"context", "c"}, {"kind", "reset"}},
         "unknown variant `reset`, expected one of `setting`, `arguments`, `clear`, `install`"},
        {"setting_without_value", {{"context", "c"}, {"kind", "setting"}, {"key", "b:a"}}, "missing field `value`"},
        {"setting_without_key", {{"context", "c"}, {"kind", "setting"}, {"value", "1"}}, "missing field `key`"},
        {"setting_key_not_a_string", {{"context", "c"}, {"kind", "setting"}, {"key", 1}, {"value", "1"}},
         "invalid type: integer `1`, expected a string"},
        {"arguments_value_a_number", {{"context", "c"}, {"kind", "arguments"}, {"value", 5}},
         "invalid type: integer `5`, expected a string"},
        {"not_an_object", Json("clear"), "invalid type: string \"clear\", expected struct Action"},
        {"setting_value_null", {{"context", "c"}, {"kind", "setting"}, {"key", "b:a"}, {"value", nullptr}}, ""},
        {"install", {{"context", "c"}, {"kind", "install"}}, ""},
    };
    for (const auto& c : cases) {
        // Read before the caller is looked at: the main window gets the same sentence.
        for (const char* label : {"settings", "main"}) {
            auto r = run_command("send_settings_action", {{"action", c.action}}, label);
            // rfind with position 0 returns 0 only when the text starts with the prefix. A
            // readable action may still fail for its caller or the closed converter, so only the
            // argument error is excluded.
            if (c.want.empty())
                EXPECT_NE(error_of(r).rfind(prefix, 0), 0u) << c.name << " from " << label << ": " << error_of(r);
            else
                EXPECT_EQ(error_of(r), prefix + c.want) << c.name << " from " << label;
        }
    }
    // A missing action is worded differently from a malformed one: the sentence names the command
    // and the key, not a field.
    EXPECT_EQ(error_of(run_command("send_settings_action", Json::object(), "settings")),
              "invalid args `action` for command `send_settings_action`: command send_settings_action missing required key action");

    // Members not named are dropped; the rest come out in the order context, kind, key, value.
    Json given = {{"value", {{"nested", true}}}, {"key", "b:a"}, {"kind", "setting"}, {"context", "ctx"}, {"extra", 1}};
    auto read = settings_window::read_action(given);
    ASSERT_TRUE(read.ok()) << read.error();
    // Compared as text, since the order of members is part of what is promised and a parsed
    // comparison might not show it.
    EXPECT_EQ(shell::to_js_text(read.value()), R"({"context":"ctx","kind":"setting","key":"b:a","value":{"nested":true}})");
    // Arguments take a value but no key, so the given key is dropped.
    auto args = settings_window::read_action({{"kind", "arguments"}, {"context", "x"}, {"value", "-b:a 128k"}, {"key", "k"}});
    ASSERT_TRUE(args.ok());
    EXPECT_EQ(shell::to_js_text(args.value()), R"({"context":"x","kind":"arguments","value":"-b:a 128k"})");
    // Clear uses no value. The number 3 is dropped without a type check, although arguments would
    // refuse it.
    auto clear = settings_window::read_action({{"kind", "clear"}, {"context", "x"}, {"value", 3}});
    ASSERT_TRUE(clear.ok());
    EXPECT_EQ(shell::to_js_text(clear.value()), R"({"context":"x","kind":"clear"})");
}

TEST(SettingsAction, NotDeliveredWhileNoMainWindowExists) {
    // Set up before the call, so an action emitted in spite of the refusal would be seen.
    Events events;
    auto r = run_command("send_settings_action", {{"action", {{"context", "c"}, {"kind", "install"}}}}, "settings");
    EXPECT_EQ(error_of(r), "The converter is closed");
    EXPECT_TRUE(events.seen.empty());
}

// The title is used exactly as given once it holds something other than white space: "  spaced  "
// keeps its blanks, while " \t\n " falls back to "Settings".
TEST(SettingsTitle, WindowTitleWhenItHoldsTextElseSettings) {
    struct Case {
        // Absent data and JSON null are separate inputs with the same result.
        std::optional<Json> data;
        const char* want;
    } cases[] = {
        {Json{{"windowTitle", "Settings for WAV to MP3"}}, "Settings for WAV to MP3"},
        {Json{{"windowTitle", "  spaced  "}}, "  spaced  "},
        {Json{{"windowTitle", " \t\n "}}, "Settings"},
        {Json{{"windowTitle", ""}}, "Settings"},
        {Json{{"windowTitle", 5}}, "Settings"},
        {Json{{"other", "x"}}, "Settings"},
        {Json::array({"windowTitle"}), "Settings"},
        {Json("Settings for X"), "Settings"},
        {Json(nullptr), "Settings"},
        {std::nullopt, "Settings"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settings_window::settings_title(c.data), c.want) << (c.data ? c.data->dump() : "absent");
}

TEST(SettingsBridge, RevisionsGrowPerPublicationAndOutliveTheMainWindow) {
    Events events;
    auto first = answer(run_command("settings_snapshot", Json::object(), "settings"));
    // Revisions count on through the whole process and earlier tests have published, so the
    // numbers below are relative to this one.
    const auto base = first["revision"].get<std::uint64_t>();

    Json payload = {{"context", "a"}, {"windowTitle", "Settings for WAV to MP3"}, {"settings", {{"b:a", "192k"}}}};
    ASSERT_TRUE(run_command("publish_settings_snapshot", {{"data", payload}}, "main").ok());
    ASSERT_TRUE(run_command("publish_settings_snapshot", {{"data", payload}}, "main").ok());
    // Same data twice is two revisions, each sent to the settings window only, revision first.
    ASSERT_EQ(events.seen.size(), 2u);
    EXPECT_EQ(events.seen[1], std::make_pair(std::string("settings"), std::string("settings://snapshot")));
    // Checked on the raw text because the reader is promised the revision ahead of the data. Two
    // publications have gone out since the base, hence base + 2.
    EXPECT_EQ(events.payloads[1].rfind("{\"revision\":" + std::to_string(base + 2) + ",\"data\":", 0), 0u) << events.payloads[1];
    EXPECT_EQ(events.last()["data"], payload);

    auto read = answer(run_command("settings_snapshot", Json::object(), "settings"));
    // Reading does not advance the revision: the reply carries the same number as the last event.
    EXPECT_EQ(read["revision"], base + 2);
    EXPECT_EQ(read["data"], payload);

    // JSON null is stored as it came.
    ASSERT_TRUE(run_command("publish_settings_snapshot", {{"data", nullptr}}, "main").ok());
    EXPECT_EQ(events.last(), (Json{{"revision", base + 3}, {"data", nullptr}}));

    ASSERT_TRUE(run_command("publish_settings_snapshot", {{"data", payload}}, "main").ok());
    // Closing the main window drops the data to null but keeps base + 4. Starting again from zero
    // would make a reader take the next publication for an old one.
    destroy_main();
    auto after = answer(run_command("settings_snapshot", Json::object(), "settings"));
    EXPECT_EQ(after, (Json{{"revision", base + 4}, {"data", nullptr}}));
    // A later main window's first publication is newer than anything a reader saw.
    ASSERT_TRUE(run_command("publish_settings_snapshot", {{"data", {{"context", "b"}}}}, "main").ok());
    // The count goes on from base + 4 in spite of the close.
    EXPECT_EQ(events.last()["revision"], base + 5);

    // Leaving data out is an error, unlike passing null, which was accepted and stored above.
    EXPECT_EQ(error_of(run_command("publish_settings_snapshot", Json::object(), "main")),
              "invalid args `data` for command `publish_settings_snapshot`: command publish_settings_snapshot missing required key data");
}

// With no main window, each bridge must mark the close of its own window as one that can't be
// prevented.
TEST(SettingsBridge, ClosesOfTheSettingsAndLogWindowsWithoutAMainWindowCannotBeKept) {
    shell::WindowEvent close{shell::WindowEventKind::CloseRequested};
    settings_window::on_window_event("settings", close);
    EXPECT_TRUE(close.close_unpreventable);
    shell::WindowEvent log{shell::WindowEventKind::CloseRequested};
    log_window::on_window_event("log", log);
    EXPECT_TRUE(log.close_unpreventable);
    // One event passes through both handlers, so the flag stays false only if neither reacts to a
    // window that isn't its own.
    shell::WindowEvent other{shell::WindowEventKind::CloseRequested};
    settings_window::on_window_event("update", other);
    log_window::on_window_event("update", other);
    EXPECT_FALSE(other.close_unpreventable);
}

// An append's event holds just the new text and, in "after", the revision it extends, so a reader
// at that revision can add it to what it has. A publication without append replaces the text and
// is sent whole.
TEST(LogBridge, AppendsTravelAsTheAdditionAndTheReadIsTheWholeText) {
    Events events;
    ASSERT_TRUE(run_command("publish_log_snapshot", {{"text", "one"}}, "main").ok());
    auto whole = events.last();
    // The first publication sets the base; the three after it become base + 1 to base + 3.
    const auto base = whole["revision"].get<std::uint64_t>();
    EXPECT_EQ(whole, (Json{{"revision", base}, {"text", "one"}}));

    ASSERT_TRUE(run_command("publish_log_snapshot", {{"text", "\ntwo"}, {"append", true}}, "main").ok());
    EXPECT_EQ(events.last(), (Json{{"revision", base + 1}, {"after", base}, {"append", "\ntwo"}}));
    ASSERT_TRUE(run_command("publish_log_snapshot", {{"text", "\nthree"}, {"append", false}}, "main").ok());
    // An explicit false replaces like an absent flag, so "one" and "\ntwo" are gone from here on.
    EXPECT_EQ(events.last(), (Json{{"revision", base + 2}, {"text", "\nthree"}}));
    ASSERT_TRUE(run_command("publish_log_snapshot", {{"text", "\nfour"}, {"append", true}}, "main").ok());
    for (const auto& seen : events.seen) EXPECT_EQ(seen, std::make_pair(std::string("log"), std::string("log://snapshot")));

    // The read joins the replacement and the last append into one text, under the revision of the
    // latest event.
    EXPECT_EQ(answer(run_command("log_snapshot", Json::object(), "log")), (Json{{"revision", base + 3}, {"text", "\nthree\nfour"}}));
    destroy_main();
    // Closing the main window empties the text without a new revision.
    EXPECT_EQ(answer(run_command("log_snapshot", Json::object(), "log")), (Json{{"revision", base + 3}, {"text", ""}}));

    EXPECT_EQ(error_of(run_command("publish_log_snapshot", {{"text", 5}}, "main")),
              "invalid args `text` for command `publish_log_snapshot`: invalid type: integer `5`, expected a string");
}

// A publication as a request body: its bytes are the text, checked as UTF-8 and never parsed.
TEST(LogBridge, APublicationsBytesAreItsText) {
    Events events;
    // Wraps raw bytes as a binary value, without any check or escaping, so invalid UTF-8 can reach
    // the command.
    auto bytes = [](const std::string& text) { return Json::binary(Json::binary_t::container_type(text.begin(), text.end())); };
    ASSERT_TRUE(run_command("publish_log_snapshot", {{"data", bytes("one \"quoted\" \xc3\xa9")}}, "main").ok());
    const auto base = events.last()["revision"].get<std::uint64_t>();
    EXPECT_EQ(events.last(), (Json{{"revision", base}, {"text", "one \"quoted\" \xc3\xa9"}}));
    // The length is explicit because the text would otherwise end at the inner NUL. It counts 14:
    // the 13 characters written and the literal's closing NUL, which travels as part of the text.
    ASSERT_TRUE(run_command("publish_log_snapshot", {{"append", true}, {"data", bytes(std::string("\nnul \0 inside", 14))}}, "main").ok());
    EXPECT_EQ(events.last(), (Json{{"revision", base + 1}, {"after", base}, {"append", std::string("\nnul \0 inside", 14)}}));

    // \xc3 opens a two-byte character that never ends, and \xff occurs nowhere in UTF-8. The NUL
    // row shows that checking goes on past a zero byte. Data given as a string is not taken as a
    // body, so the call is refused for its missing text.
    struct Row {
        const char* name;
        Json args;
        const char* refusal;
    };
    const Row rows[] = {
        {"a cut character", {{"append", true}, {"data", bytes("\nhalf \xc3")}}, "The log text is not valid UTF-8"},
        {"a byte no text holds", {{"append", true}, {"data", bytes("\nbad \xff")}}, "The log text is not valid UTF-8"},
        {"bad bytes after a NUL", {{"append", true}, {"data", bytes(std::string("\n\0\xff", 3))}}, "The log text is not valid UTF-8"},
        {"neither text nor bytes", {{"append", true}},
         "invalid args `text` for command `publish_log_snapshot`: command publish_log_snapshot missing required key text"},
        {"bytes as a string are no body", {{"data", "AAAA"}},
         "invalid args `text` for command `publish_log_snapshot`: command publish_log_snapshot missing required key text"},
    };
    for (const auto& row : rows) EXPECT_EQ(error_of(run_command("publish_log_snapshot", row.args, "main")), row.refusal) << row.name;
    // Valid bytes don't get round the check on the caller.
    EXPECT_EQ(error_of(run_command("publish_log_snapshot", {{"data", bytes("x")}}, "settings")), "Only the converter can publish its log");
    // A refused publication leaves the text and the revision as they were.
    EXPECT_EQ(answer(run_command("log_snapshot", Json::object(), "log")),
              (Json{{"revision", base + 1}, {"text", "one \"quoted\" \xc3\xa9" + std::string("\nnul \0 inside", 14)}}));
    // Empties the shared log so that its text isn't carried into a later test.
    destroy_main();
}

// Uses a relay of its own, so the failure provoked here can't reach the ones behind the settings
// and log bridges.
TEST(SnapshotRelay, AHolderThatFailedLeavesTheRelayRefusing) {
    snapshot_relay::Relay<std::string> relay;
    ASSERT_TRUE(relay.publish([](std::string& text) { text = "kept"; }).ok());
    // The callback edits the stored value in place, so throwing after the assignment leaves it
    // half changed. The exception does not escape publish; its text comes back as the error.
    auto failed = relay.publish([](std::string& text) {
        text = "half";
        throw std::runtime_error("out of memory");
    });
    EXPECT_EQ(failed.error(), "out of memory");
    // Reading is refused from now on, which keeps the half-made value from being handed out.
    auto read = relay.read();
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "poisoned lock: another task failed inside");
    // Even a callback that changes nothing is turned away, so a later publication does not bring
    // the relay back.
    EXPECT_FALSE(relay.publish([](std::string&) {}).ok());
}
