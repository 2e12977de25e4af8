#include <gtest/gtest.h>

#include "shell/app.h"
#include "shell/json.h"

TEST(JsText, HostileStringsStayInert) {
    // Quotes, a closing script tag, line separators and invalid UTF-8 all stay
    // inside one string literal.
    std::string hostile = "\");alert(1);//</script>\u2028\u2029\x01";
    hostile += "\xff\xfe";
    std::string text = shell::to_js_text(shell::Json(hostile));
    EXPECT_EQ(text.front(), '"');
    EXPECT_EQ(text.back(), '"');
    EXPECT_EQ(text.find("\u2028"), std::string::npos);
    EXPECT_NE(text.find("\\u2028"), std::string::npos);
    EXPECT_NE(text.find("\\\");alert(1)"), std::string::npos);
    EXPECT_NE(text.find("\\u0001"), std::string::npos);
    EXPECT_NE(text.find("\xef\xbf\xbd"), std::string::npos) << "invalid bytes become U+FFFD instead of throwing";
    std::string error;
    shell::Json back = shell::parse_json(text, &error);
    ASSERT_FALSE(back.is_discarded()) << error;
    EXPECT_EQ(back.get<std::string>().substr(0, 8), "\");alert");
}

TEST(JsText, InternalsScriptEmbedsTheLabelAsALiteral) {
    std::string script = shell::internals_script("main\"+alert(1)+\"");
    EXPECT_NE(script.find("const label = \"main\\\"+alert(1)+\\\"\";"), std::string::npos);
    EXPECT_EQ(script.find("__MORVANE_LABEL__"), std::string::npos);
}

TEST(JsText, LineSeparatorsAreEscapedWhereverTheyStand) {
    // Texts with other characters that start with the same byte (E2) keep
    // them; a separator at either end or next to another is escaped too.
    struct Row {
        std::string text, literal;
    } rows[] = {
        {"plain", "\"plain\""},
        {"\u2028", "\"\\u2028\""},
        {"a\u2029", "\"a\\u2029\""},
        {"\u2028\u2029\u2028", "\"\\u2028\\u2029\\u2028\""},
        {"\u20ac \u2026 \u2028 \u2030", "\"\u20ac \u2026 \\u2028 \u2030\""},
        {"\u2027\u202a", "\"\u2027\u202a\""},
    };
    for (const auto& row : rows) {
        std::string text = shell::to_js_text(shell::Json(row.text));
        EXPECT_EQ(text, row.literal) << row.text;
        EXPECT_EQ(shell::parse_json(text, nullptr).get<std::string>(), row.text) << row.text;
    }
}
