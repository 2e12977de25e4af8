#include <gtest/gtest.h>

#include "shell/single_instance.h"

using shell::single_instance::non_utf8_refusal;

TEST(SingleInstance, RefusalShowsValidTextAndEscapesOtherBytes) {
    const std::string tail = "\": the name is not valid UTF-8, so Morvane cannot open it.";
    struct Row {
        const char* name;
        std::string argument;
        std::string shown;
    } rows[] = {
        {"lone high byte", "/home/u/clip\xff.wav", "/home/u/clip\\xFF.wav"},
        {"Latin-1 e acute beside a real one", "/home/u/caf\xe9-caf\xc3\xa9.wav", "/home/u/caf\\xE9-caf\xc3\xa9.wav"},
        {"truncated sequence at the end", "/tmp/a\xe2\x82", "/tmp/a\\xE2\\x82"},
        {"overlong slash", "/tmp/\xc0\xaf" "etc", "/tmp/\\xC0\\xAFetc"},
        {"surrogate half", "/tmp/\xed\xa0\x80.txt", "/tmp/\\xED\\xA0\\x80.txt"},
        {"quote inside stays as text", "/tmp/\"q\xfe\"", "/tmp/\"q\\xFE\""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(non_utf8_refusal(row.argument), "Skipped \"" + row.shown + tail) << row.name;
}
