/*
 * Checks how a worker's prompt and reveal requests are reduced to plain values before a dialog or
 * file manager is involved. button_set turns a label count into a native button set and
 * answer_index turns the answer back into a label position; reveal_selection narrows a list of
 * paths to one folder.
 */
#include <gtest/gtest.h>

#include "fixture.h"
#include "quick/services.h"

using namespace quick;
using shell::dialog::Answer;
using shell::dialog::Buttons;

// The index is the position of the pressed label. Cancel gives no index even with three labels,
// where 2 might be expected, and No has no place in a two-button set.
TEST(WorkerPrompt, ButtonSetsAndAnswers) {
    EXPECT_EQ(button_set(1), Buttons::Ok);
    EXPECT_EQ(button_set(2), Buttons::OkCancel);
    EXPECT_EQ(button_set(3), Buttons::YesNoCancel);
    struct Row {
        Answer answer;
        size_t labels;
        std::optional<int> index;
    } rows[] = {
        {Answer::Ok, 1, 0},      {Answer::Ok, 2, 0},           {Answer::Yes, 3, 0},
        {Answer::No, 3, 1},      {Answer::No, 2, std::nullopt}, {Answer::Cancel, 1, std::nullopt},
        {Answer::Cancel, 2, std::nullopt}, {Answer::Cancel, 3, std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(answer_index(row.answer, row.labels), row.index) << static_cast<int>(row.answer) << "/" << row.labels;
}

TEST(WorkerPrompt, WrongButtonCountsShowNothing) {
    // A dialog would block here for ever; the count is refused first.
    for (size_t n : {0u, 4u}) {
        auto got = prompt("t", "m", std::vector<std::string>(n, "B"));
        ASSERT_FALSE(got.ok()) << n;
        EXPECT_EQ(got.error(), "A prompt needs one to three buttons");
    }
}

TEST(WorkerReveal, OneFolderFromTheFirstExistingPath) {
    quick_test::Scratch s;
    const std::string x = s.file("a/x.mp4"), y = s.file("b/y.mp4"), z = s.file("a/z.mp4");
    // Missing and relative paths are skipped, so x sets the folder to a; y lies in b and is
    // dropped, and z joins x in the order given.
    auto mixed = reveal_selection({s.path("a/missing.mp4"), "relative.mp4", x, y, z});
    EXPECT_EQ(mixed.folder, s.path("a"));
    EXPECT_EQ(mixed.paths, (std::vector<std::string>{x, z}));

    EXPECT_EQ(reveal_selection({y, x}).folder, s.path("b")) << "the first existing path sets the folder";
    EXPECT_TRUE(reveal_selection({s.path("none"), "rel"}).paths.empty());
    EXPECT_TRUE(reveal_selection({"/"}).paths.empty()) << "the root has no folder";

    std::vector<std::string> many;
    for (int i = 0; i < 250; ++i) many.push_back(s.file("c/" + std::to_string(i) + ".png"));
    auto capped = reveal_selection(many);
    // Of 250 files the first 200 are kept, so the last one is index 199.
    ASSERT_EQ(capped.paths.size(), 200u);
    EXPECT_EQ(capped.paths.back(), many[199]);
}
