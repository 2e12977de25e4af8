// Ordered answers: a record whose key order the page sees travels as text
// the channel splices in unchanged, so that text must be what to_js_text
// would make of it, order aside: inert for the page, valid JSON.
#include <gtest/gtest.h>

#include "shell/json.h"

using shell::Json;
using shell::OrderedJson;

TEST(OrderedAnswer, KeepsInsertionOrderAndEscapesLikeEveryAnswer) {
    OrderedJson value = OrderedJson::object();
    value["zeta"] = 1;
    value["alpha"] = "</script><script>alert(1)</script>\xe2\x80\xa8\xe2\x80\xa9";
    value["mid"] = OrderedJson::object({{"b", 2}, {"a", 1}});
    value["bad"] = std::string("\xff\xfe", 2);
    auto text = shell::ordered_answer_text(shell::ordered_answer(value));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "{\"zeta\":1,\"alpha\":\"</script><script>alert(1)</script>\\u2028\\u2029\",\"mid\":{\"b\":2,\"a\":1},"
              "\"bad\":\"\xef\xbf\xbd\xef\xbf\xbd\"}");
    // Read back it is the same record, in the same order.
    OrderedJson back = OrderedJson::parse(*text);
    EXPECT_EQ(back.begin().key(), "zeta");
    EXPECT_EQ(back["alpha"], value["alpha"]);
}

TEST(OrderedAnswer, OnlyTaggedValuesAreOrderedAnswers) {
    EXPECT_FALSE(shell::ordered_answer_text(Json::binary({1, 2, 3})));     // plain bytes stay bytes
    EXPECT_FALSE(shell::ordered_answer_text(Json::binary({1, 2, 3}, 7)));  // another tag
    EXPECT_FALSE(shell::ordered_answer_text(Json("{\"a\":1}")));
    EXPECT_FALSE(shell::ordered_answer_text(Json::object()));
    EXPECT_EQ(shell::ordered_answer_text(shell::ordered_answer(OrderedJson::array())), "[]");
}
