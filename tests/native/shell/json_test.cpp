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
