// The native PDF commands through the command table: every check in its
// order, then the refusals the page recognises. Files are real: an owned
// temporary file, files and a folder granted through the run-time scope,
// and a file outside it.
#include "format_native/pdf_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../conversion_jobs/engine_support.h"
#include "../tool_install/archive_fixture.h"
#include "app/command_table.h"
#include "shell/commands.h"
#include "shell/fs_scope.h"
#include "temp_files/temp_files.h"

namespace fs = std::filesystem;
using archive_fixture::put;
using shell::Json;

namespace {

// This label passes the window check of both commands because a full UUID follows the `quick-job-`
// prefix. The cases with `quick-job-abc` and `quick-job-not-a-uuid` keep the prefix and are
// refused.
constexpr const char* kJobWindow = "quick-job-0f8e2c1a-9b3d-4c5e-8f7a-1b2c3d4e5f60";

// The members are built in declaration order, so `root` must stay above the paths that derive from
// it.
struct PdfFiles {
    engine_support::TempDir root;
    fs::path picked = root.path / "picked.pdf";
    fs::path folder = root.path / "granted";
    fs::path outside = root.path / "outside.pdf";
    std::string owned;
    PdfFiles() {
        // Grants are process-wide, so they are dropped before this fixture adds its own. One left
        // by an earlier test could let `outside.pdf` through and spoil the refusal cases.
        shell::fs_scope::reset_for_tests();
        put(picked, "%PDF-1.4\n");
        put(outside, "%PDF-1.4\n");
        fs::create_directories(folder);
        put(folder / "inner.pdf", "%PDF-1.4\n");
        shell::fs_scope::allow_path(picked.string());
        // `inner.pdf` gets no grant of its own, so a case that accepts it shows that the folder's
        // grant reaches the files within.
        shell::fs_scope::allow_directory(folder.string(), true);
        // The owned file is not added to the scope. The cases that accept it therefore show that
        // being a temporary file of the program is enough.
        owned = temp_files::write_temp_file("%PDF-1.4\n", "pdf").value();
    }
    ~PdfFiles() {
        shell::fs_scope::reset_for_tests();
        fs::remove(owned);
    }
};

// Folds every way a call can end into one string, so a table row needs a single expected text. A
// refusal by the command body comes back bare and can be compared with the header's constants; the
// bracketed prefixes mark an earlier stop or a real answer.
std::string answer(const char* name, const std::string& label, const Json& args) {
    app::register_all_commands();
    const auto* command = shell::commands::find_command(name);
    if (!command) return "(no command)";
    if (command->mode != shell::commands::Mode::Async) return "(not async)";
    // The argument check runs before the body, so a value of the wrong type is reported with the
    // `(args)` prefix before any window, scale or path check in the body can answer.
    if (auto bad = shell::commands::check_args(*command, args)) return "(args) " + *bad;
    auto result = command->body({args, label, command->name});
    return result ? "(answered) " + result.value().dump() : result.error();
}

TEST(PdfRenderScale, BoundsAndTheShortestText) {
    const std::string sentence = "PDF render scale must be between 0.25 and 600/72, received ";
    struct Case {
        double scale;
        std::string refusal;  // "" : accepted
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The bounds are inclusive, and the neighbours one representable step away are refused: 0.25
    // passes while 0.24999999999999997 does not. NaN needs its own row because it compares false
    // with both bounds, so a plain "below or above" test would let it through.
    const std::vector<Case> cases{
        {0.25, ""},
        {600.0 / 72.0, ""},
        {2.0, ""},
        {1.0, ""},
        {0.2, "0.2"},
        {std::nextafter(0.25, 0.0), "0.24999999999999997"},
        {std::nextafter(600.0 / 72.0, 10.0), "8.333333333333336"},
        {9.0, "9"},
        {-1.0, "-1"},
        {0.0, "0"},
        {1e21, "1000000000000000000000"},
        {nan, "NaN"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        auto status = format_native::check_render_scale(c.scale);
        if (c.refusal.empty()) {
            EXPECT_TRUE(status) << status.error();
        } else {
            // This must stop the test on an accepted scale, because the next line reads an error
            // that would not exist.
            ASSERT_FALSE(status);
            EXPECT_EQ(status.error(), sentence + c.refusal);
        }
    }
    // 2.5 prints without padding, while 600/72 needs 16 digits to read back as the same double.
    // The refused neighbour above it ends in 6 instead of 4.
    EXPECT_EQ(format_native::scale_text(2.5), "2.5");
    EXPECT_EQ(format_native::scale_text(600.0 / 72.0), "8.333333333333334");
}

TEST(RenderPdfPages, ChecksInOrderThenTheRefusalThePageRecognises) {
    PdfFiles f;
    const std::string unavailable = format_native::kRenderUnavailable;
    const std::string scale_refused = "PDF render scale must be between 0.25 and 600/72, received ";
    const std::string outside = format_native::kPdfOutsideScope;
    const std::string picked = f.picked.string();
    struct Case {
        const char* name;
        std::string label;
        Json args;
        std::string expected;
    };
    // Here `unavailable` means that every check passed, since it is the last answer the command
    // can give. Rows that break two rules fix the order: `log` with scale 0.1 gets the window
    // refusal, and `relative.pdf` with scale 0.1 gets the scale refusal, so the order is window,
    // scale, path. A null scale counts as an absent one, and the integer 9 is taken as a number
    // and printed as "9".
    const std::vector<Case> cases{
        {"no_scale_is_two", "main", {{"filePath", picked}}, unavailable},
        {"lowest_scale", "main", {{"filePath", picked}, {"scale", 0.25}}, unavailable},
        {"highest_scale", "quick", {{"filePath", picked}, {"scale", 600.0 / 72.0}}, unavailable},
        {"all_arguments", kJobWindow,
         {{"conversionId", "c1"}, {"filePath", picked}, {"scale", 1.5}, {"page", 3}, {"transparent", true}}, unavailable},
        {"null_scale_is_two", "main", {{"filePath", picked}, {"scale", nullptr}}, unavailable},
        {"scale_too_small", "main", {{"filePath", picked}, {"scale", 0.2}}, scale_refused + "0.2"},
        {"scale_too_large", "main", {{"filePath", picked}, {"scale", 9}}, scale_refused + "9"},
        {"scale_checked_before_path", "main", {{"filePath", "relative.pdf"}, {"scale", 0.1}}, scale_refused + "0.1"},
        {"owned_temp_file", "main", {{"filePath", f.owned}}, unavailable},
        {"inside_granted_folder", "main", {{"filePath", (f.folder / "inner.pdf").string()}}, unavailable},
        {"settings_window", "settings", {{"filePath", picked}}, temp_files::kConverterWindowsOnly},
        {"job_window_without_uuid", "quick-job-abc", {{"filePath", picked}}, temp_files::kConverterWindowsOnly},
        {"window_checked_before_scale", "log", {{"filePath", picked}, {"scale", 0.1}}, temp_files::kConverterWindowsOnly},
        {"relative_path", "main", {{"filePath", "picked.pdf"}}, outside},
        {"outside_the_scope", "main", {{"filePath", f.outside.string()}}, outside},
        {"dotdot_out_of_granted_folder", "main", {{"filePath", (f.folder / "../outside.pdf").string()}}, outside},
        {"empty_path", "main", {{"filePath", ""}}, outside},
        {"scale_not_a_number", "main", {{"filePath", picked}, {"scale", "2"}},
         "(args) invalid args `scale` for command `render_pdf_pages`: invalid type: string \"2\", expected f64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer("render_pdf_pages", c.label, c.args), c.expected);
    }
}

// One sentence covers a bad window, page count or path here, so the text cannot tell which check
// refused. Each refused row therefore breaks a single rule and keeps the other arguments valid.
TEST(SamplePdfPreview, InvalidSelectionsAndTheRefusalThePageRecognises) {
    PdfFiles f;
    const std::string unavailable = format_native::kSampleUnavailable;
    const std::string invalid = format_native::kInvalidPreviewSelection;
    const std::string picked = f.picked.string();
    struct Case {
        const char* name;
        std::string label;
        Json args;
        std::string expected;
    };
    // One to three pages are accepted, so 0 and 4 sit just outside the range. A count of -1 passes
    // the argument check and is refused by the body, whereas a missing `pages` stops at the
    // argument check. Unlike the render cases, these also cover a directory and a file that is
    // gone, both within the granted folder.
    const std::vector<Case> cases{
        {"main_one_page", "main", {{"filePath", picked}, {"pages", 1}}, unavailable},
        {"quick_three_pages_poster", "quick", {{"filePath", picked}, {"pages", 3}, {"poster", true}}, unavailable},
        {"job_window_two_pages", kJobWindow, {{"filePath", picked}, {"pages", 2}}, unavailable},
        {"owned_file_outside_the_scope", "main", {{"filePath", f.owned}, {"pages", 1}}, unavailable},
        {"inside_granted_folder", "main", {{"filePath", (f.folder / "inner.pdf").string()}, {"pages", 1}}, unavailable},
        {"settings_window", "settings", {{"filePath", picked}, {"pages", 1}}, invalid},
        {"job_window_not_a_uuid", "quick-job-not-a-uuid", {{"filePath", picked}, {"pages", 1}}, invalid},
        {"zero_pages", "main", {{"filePath", picked}, {"pages", 0}}, invalid},
        {"four_pages", "main", {{"filePath", picked}, {"pages", 4}}, invalid},
        {"negative_pages", "main", {{"filePath", picked}, {"pages", -1}}, invalid},
        {"relative_path", "main", {{"filePath", "picked.pdf"}, {"pages", 1}}, invalid},
        {"a_directory", "main", {{"filePath", f.folder.string()}, {"pages", 1}}, invalid},
        {"missing_file_in_granted_folder", "main", {{"filePath", (f.folder / "gone.pdf").string()}, {"pages", 1}}, invalid},
        {"outside_the_scope", "main", {{"filePath", f.outside.string()}, {"pages", 1}}, invalid},
        {"dotdot_out_of_granted_folder", "main", {{"filePath", (f.folder / "../outside.pdf").string()}, {"pages", 1}}, invalid},
        {"pages_missing", "main", {{"filePath", picked}},
         "(args) invalid args `pages` for command `sample_pdf_preview`: command sample_pdf_preview missing required key pages"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer("sample_pdf_preview", c.label, c.args), c.expected);
    }
}

}  // namespace
