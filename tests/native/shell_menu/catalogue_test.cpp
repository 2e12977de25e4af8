/*
 * Feeds JSON catalogues to read_shell_menu and checks the typed result or the exact error
 * sentence. Tests start from one valid catalogue and change a single part of it, so a refusal can
 * be traced to that change. Besides the object form with named keys, the reader takes a list in
 * which position decides the meaning.
 */
#include <gtest/gtest.h>

#include "shell_menu/catalogue.h"

using shell::Json;
using shell_menu::read_shell_menu;

namespace {

Json labels() {
    return Json{{"convertTo", "Convert to"}, {"compress", "Compress"}, {"open", "Open in Morvane…"},
                {"balanced", "Balanced (recommended)"}, {"smallest", "Smallest file"}, {"needs", "needs {tool}"},
                {"crop", "Crop"}, {"trim", "Trim"}, {"adjust", "Adjust…"}};
}

// The four target rows have two, one, three and no elements, to show that their length is not
// checked. Json::array is spelled out because braces around pairs that start with a string would
// build an object instead of a list.
Json menu() {
    return Json{{"version", 1},
                {"labels", labels()},
                {"popular", {{"jpg", {"webp", "png"}}}},
                {"targets", {{"jpg", Json::array({Json::array({"png", ""}), Json::array({"webp"}),
                                                  Json::array({"pdf", "LibreOffice", "extra"}), Json::array()})}}},
                {"compress", {"jpg", "png"}},
                {"crop", {"jpg"}},
                {"trim", Json::array()}};
}

// The base is taken by value, so calls can be nested and each works on its own copy. An existing
// key is replaced, a new one added.
Json with(Json base, const std::string& key, Json value) {
    base[key] = std::move(value);
    return base;
}

Json without(Json base, const std::string& key) {
    base.erase(key);
    return base;
}

}  // namespace

TEST(ShellMenuReader, ReadsTheFiveKeysAndSkipsTheRest) {
    // Unknown keys must be ignored whatever they hold: here "enabled" is an object, not a boolean.
    auto read = read_shell_menu(with(with(menu(), "version", 2), "enabled", Json{{"any", {1, 2}}}));
    ASSERT_TRUE(read) << read.error();
    const auto& m = read.value();
    EXPECT_EQ(m.labels.convert_to, "Convert to");
    EXPECT_EQ(m.labels.needs, "needs {tool}");
    EXPECT_EQ(m.popular.at("jpg"), (std::vector<std::string>{"webp", "png"}));
    // Entries keep their shape; the plan reads element 0 and 1 and skips empty ones.
    ASSERT_EQ(m.targets.at("jpg").size(), 4u);
    EXPECT_EQ(m.targets.at("jpg")[2], (std::vector<std::string>{"pdf", "LibreOffice", "extra"}));
    EXPECT_EQ(m.compress, (std::vector<std::string>{"jpg", "png"}));
    EXPECT_TRUE(m.compress_enabled) << "absent compressEnabled means true";

    auto off = read_shell_menu(with(menu(), "compressEnabled", false));
    ASSERT_TRUE(off);
    EXPECT_FALSE(off.value().compress_enabled);

    // Four keys are enough, since compressEnabled has a default and version is not read.
    auto empty = read_shell_menu(Json{{"labels", labels()}, {"popular", Json::object()},
                                      {"targets", Json::object()}, {"compress", Json::array()}});
    EXPECT_TRUE(empty) << "empty maps and lists are a valid catalogue";
}

TEST(ShellMenuReader, RejectsWithTheReaderSentence) {
    // The fault sits one level down, yet the sentence names only the inner field and not `labels`.
    Json labels_without_needs = labels();
    labels_without_needs.erase("needs");
    // The sentence is compared in full, while `edge` only labels a failure. Two rows are easy to
    // misjudge: a null compressEnabled is refused although leaving it out means true, and "Labels"
    // counts as an unknown key, so `labels` is reported missing.
    struct Row {
        const char* edge;
        Json value;
        const char* sentence;
    } rows[] = {
        {"no_labels", without(menu(), "labels"), "missing field `labels`"},
        {"no_compress", without(menu(), "compress"), "missing field `compress`"},
        {"labels_without_needs", with(menu(), "labels", labels_without_needs), "missing field `needs`"},
        {"null_compress_enabled", with(menu(), "compressEnabled", nullptr), "invalid type: null, expected a boolean"},
        {"targets_of_texts", with(menu(), "targets", Json{{"jpg", {"png"}}}),
         "invalid type: string \"png\", expected a sequence"},
        {"popular_not_a_map", with(menu(), "popular", Json::array()), "invalid type: sequence, expected a map"},
        {"compress_number", with(menu(), "compress", Json::array({1})), "invalid type: integer `1`, expected a string"},
        {"label_number", with(menu(), "labels", with(labels(), "open", 3)),
         "invalid type: integer `3`, expected a string"},
        {"whole_is_text", Json("menu"), "invalid type: string \"menu\", expected struct ShellMenu"},
        {"whole_is_null", Json(nullptr), "invalid type: null, expected struct ShellMenu"},
        {"array_too_short", Json::array({labels(), Json::object()}),
         "invalid length 2, expected struct ShellMenu with 5 elements"},
        {"keys_are_case_sensitive", with(without(menu(), "labels"), "Labels", labels()), "missing field `labels`"},
    };
    for (const auto& row : rows) {
        auto read = read_shell_menu(row.value);
        ASSERT_FALSE(read) << row.edge;
        EXPECT_EQ(read.error(), row.sentence) << row.edge;
    }
}

TEST(ShellMenuReader, AcceptsTheArrayForm) {
    // The order is labels, popular, targets, compress, compressEnabled.
    auto read = read_shell_menu(Json::array({labels(), Json{{"gif", {"png"}}}, Json::object(), {"gif"}, false}));
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(read.value().compress_enabled);
    EXPECT_EQ(read.value().popular.at("gif"), std::vector<std::string>{"png"});
    // Four elements pass because the last has a default, whereas the list of two in the test above
    // is refused for its length.
    EXPECT_TRUE(read_shell_menu(Json::array({labels(), Json::object(), Json::object(), Json::array()})).value().compress_enabled);
}
