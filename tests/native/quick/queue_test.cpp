/*
 * Checks the shared state behind right-click jobs: which window gets a job, when that window is
 * free again and which source files it may touch. queue_job picks the label, take_jobs hands the
 * job over once, and end_busy or forget_worker closes the period. No window or real file is
 * needed, because labels and paths are only compared as text. The state is process-wide, so the
 * queue tests start with a reset.
 */
#include <gtest/gtest.h>

#include "quick/state.h"

using namespace quick;

// The part after "quick-job-" must be a lowercase, hyphenated UUID and nothing more. Each refused
// job label breaks that in one way, so a looser parser that takes braces or capitals would fail
// here.
TEST(WorkerLabel, OneRuleForEveryWorkerWindow) {
    struct Row {
        const char* label;
        bool worker;
    } rows[] = {
        {"quick", true},
        {"quick-job-3f2b8c1e-9d4a-4b7e-8c21-5a6f7e8d9c0b", true},
        {"quick-job-", false},
        {"quick-job-x", false},
        {"quick-job-3F2B8C1E-9D4A-4B7E-8C21-5A6F7E8D9C0B", false},    // upper case: never made by the core
        {"quick-job-{3f2b8c1e-9d4a-4b7e-8c21-5a6f7e8d9c0b}", false},  // braced
        {"quick-job-3f2b8c1e9d4a4b7e8c215a6f7e8d9c0b", false},        // unhyphenated
        {"quick-job-3f2b8c1e-9d4a-4b7e-8c21-5a6f7e8d9c0", false},     // one digit short
        {"quick-job-3f2b8c1e-9d4a-4b7e-8c21-5a6f7e8d9c0bb", false},   // one digit long
        {"quick-job-3f2b8c1e-9d4a-4b7e-8c21_5a6f7e8d9c0b", false},
        {"quick-job-3g2b8c1e-9d4a-4b7e-8c21-5a6f7e8d9c0b", false},
        {"quickly", false},
        {"Quick", false},
        {"quick ", false},
        {"main", false},
        {"", false},
    };
    for (const auto& row : rows) EXPECT_EQ(is_worker(row.label), row.worker) << row.label;
    // Ties the rule to the generator: if the form of new ids changed, their windows would no
    // longer count as workers.
    EXPECT_TRUE(is_worker("quick-job-" + new_job_id())) << "the ids the queue makes pass the rule";
}

TEST(QuickQueue, QuickFirstThenOneWindowPerJobWhileBusy) {
    reset_state_for_tests();
    QuickRequest request{{ActionKind::Convert, "png"}, {"/a/x.jpg"}};
    auto first = queue_job(request);
    EXPECT_EQ(first.label, "quick");
    EXPECT_TRUE(is_busy());
    auto second = queue_job(request);
    auto third = queue_job(request);
    // The label carries the job's id, so equal requests still get separate windows.
    EXPECT_EQ(second.label, "quick-job-" + second.job.id);
    EXPECT_EQ(third.label, "quick-job-" + third.job.id);
    EXPECT_NE(second.job.id, third.job.id);

    // Taking the job does not end the busy period.
    auto taken = take_jobs("quick");
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].id, first.job.id);
    EXPECT_EQ(taken[0].files, request.files);
    // A second take finds nothing, so a window that asks again does not run its job twice.
    EXPECT_TRUE(take_jobs("quick").empty());
    EXPECT_TRUE(take_jobs("main").empty());
    EXPECT_EQ(queue_job(request).label.rfind("quick-job-", 0), 0u) << "quick is still busy after taking its job";

    // Only this frees the label. The job queued just before got its own window although quick's
    // job had already been taken.
    end_busy("quick");
    EXPECT_EQ(queue_job(request).label, "quick") << "an idle quick takes the next job";
    reset_state_for_tests();
}

TEST(QuickQueue, EndingABusyPeriodDropsAnUntakenJob) {
    reset_state_for_tests();
    auto queued = queue_job({{ActionKind::Crop, ""}, {"/a/x.mp4"}});
    // The job was never taken. If it stayed queued, the next window with this label would pick up
    // stale work.
    end_busy(queued.label);
    EXPECT_FALSE(is_busy());
    EXPECT_TRUE(take_jobs(queued.label).empty());
    reset_state_for_tests();
}

TEST(QuickQueue, SourcesBelongToTheirWorkerUntilItIsGone) {
    reset_state_for_tests();
    auto a = queue_job({{ActionKind::Convert, "png"}, {"/a/x.jpg"}});
    auto b = queue_job({{ActionKind::Convert, "png"}, {"/b/y.jpg"}});
    EXPECT_TRUE(owns_source(a.label, "/a/x.jpg"));
    // "." and "z/.." drop out, which leaves /a/x.jpg.
    EXPECT_TRUE(owns_source(a.label, "/a/./z/../x.jpg")) << "compared after normalisation";
    EXPECT_FALSE(owns_source(a.label, "/b/y.jpg")) << "another worker's file";
    EXPECT_FALSE(owns_source("main", "/a/x.jpg"));
    EXPECT_TRUE(owns_source(b.label, "/b/y.jpg"));
    // Forgetting a worker drops its sources and its busy mark together, and leaves the other
    // worker alone.
    forget_worker(a.label);
    EXPECT_FALSE(owns_source(a.label, "/a/x.jpg"));
    EXPECT_TRUE(is_busy()) << "b is still busy";
    forget_worker(b.label);
    EXPECT_FALSE(is_busy());
    reset_state_for_tests();
}

TEST(QuickQueue, OpenFilesAreTakenOnceInOrder) {
    reset_state_for_tests();
    queue_open_files({"/a/1.png", "/a/2.png"});
    queue_open_files({"/a/1.png"});
    // The repeated path is kept: two requests to open the same file count as two, in the order
    // they came.
    EXPECT_EQ(take_open_files(), (std::vector<std::string>{"/a/1.png", "/a/2.png", "/a/1.png"}));
    EXPECT_TRUE(take_open_files().empty());
}
