// Posters and GIF playback movies: the argument builders as tables, the
// requests each window may make, and real FFmpeg and ImageMagick runs on
// clips and pictures the tests make, in a private TMPDIR.
#include "compression_editor/poster.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

#include "../conversion_jobs/engine_support.h"
#include "../support/run_command.h"
#include "compression_editor/gif_movie.h"
#include "preview_storage/preview_storage.h"
#include "shell/fs_scope.h"
#include "temp_files/temp_files.h"

namespace fs = std::filesystem;
using namespace compression_editor;

namespace {

// The box is the smaller of 1600 and the picture's own side, so small pictures are not enlarged.
// The last option then lowers one side to keep the shape: 4000x3000 first gives 1600x1600, then
// 1600x1200. The single quotes are for FFmpeg's filter parser, which would otherwise take the
// comma inside min() as the start of another filter.
constexpr const char* kScaleFilter = "scale=w='min(1600,iw)':h='min(1600,ih)':force_original_aspect_ratio=decrease";

// Runs a fixed shell line of the test's own (no outside input) and answers
// its standard output; a failure fails the test.
std::string sh(const std::string& line) {
    std::string out;
    // Standard error is dropped, so the answer holds only what the tool prints as its result.
    FILE* pipe = ::popen((line + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // pclose waits for the command to end, so files written by the line are complete when this
    // function returns. It has to be EXPECT, as ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(::pclose(pipe), 0) << line;
    return out;
}

// Keeps a path with spaces together as one shell word. The path itself must not contain a single
// quote.
std::string in_quotes(const fs::path& path) { return "'" + path.string() + "'"; }

// Opened as binary so the bytes come through unchanged. A file that cannot be opened gives an
// empty string.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Tool lookup is replaced by a function under the test's control, so a test can swap in another
// FFmpeg or make tools disappear without touching the PATH. Source files are made under root_, and
// temp_ is watched to see what a call leaves behind.
class Posters : public ::testing::Test {
protected:
    void SetUp() override {
        // The tools as a user's PATH has them; magick is Debian's convert.
        fs::create_directory(root_ / "bin");
        std::ofstream(root_ / "bin/magick") << "#!/bin/sh\nexec convert \"$@\"\n";
        fs::permissions(root_ / "bin/magick", fs::perms::owner_all);
        // The function holds a pointer to this fixture and reads ffmpeg_ anew at each lookup, so a
        // test can change that member later and the next lookup sees it. Any other tool name
        // counts as not installed.
        set_detector_for_tests([this](std::string_view tool) -> std::optional<std::string> {
            if (tool == "ffmpeg") return ffmpeg_;
            if (tool == "magick") return (root_ / "bin/magick").string();
            return std::nullopt;
        });
    }
    void TearDown() override {
        // Needed because the installed function points into this fixture, which is about to be
        // destroyed.
        set_detector_for_tests({});
        shell::fs_scope::reset_for_tests();
    }

    // The names directly in the temporary folder, compared before and after a call to see whether
    // it left a file.
    std::set<std::string> temp_names() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(temp_)) out.insert(e.path().filename().string());
        return out;
    }
    // A one-second H.264 clip of the given size, outside the temporary folder.
    fs::path clip(const std::string& name, const std::string& size) {
        // Five frames of a test pattern. Width and height must be even, since libx264 cannot
        // encode yuv420p with an odd side.
        fs::path out = root_ / name;
        sh("ffmpeg -nostdin -v error -f lavfi -i testsrc=s=" + size + ":d=1:r=5 -c:v libx264 -preset ultrafast "
           "-pix_fmt yuv420p -y " + in_quotes(out));
        return out;
    }
    fs::path picture(const std::string& name, const std::string& size) {
        fs::path out = root_ / name;
        // ImageMagick picks the file format from the extension in the name, so the name has to
        // carry one.
        sh("convert -size " + size + " gradient:red-blue " + in_quotes(out));
        return out;
    }
    // An animated GIF of `frames` frames that loops for ever, as an owned file.
    std::string owned_gif(const std::string& size, int frames, const char* extension = "gif") {
        // The working copy is named by size alone, so a second GIF of the same size overwrites it.
        // The owned files are separate copies and are not affected.
        fs::path made = root_ / ("made-" + size + ".gif");
        sh("ffmpeg -nostdin -v error -f lavfi -i testsrc=s=" + size + ":r=10 -frames:v " + std::to_string(frames) +
           " -loop 0 -y " + in_quotes(made));
        // The extension is a parameter so that a test can ask for an owned file ending in
        // capitals, with the same GIF bytes inside.
        auto owned = temp_files::write_temp_file(read_all(made), std::string(extension));
        EXPECT_TRUE(owned) << owned.error();
        return owned.value();
    }
    // codec,width,height,frames of the first video stream.
    static std::string movie_facts(const std::string& path) {
        // With -count_frames FFprobe decodes the stream and counts what is really there instead of
        // trusting the header. The answer is one line such as "h264,640,320,7", with its line
        // break kept.
        return sh("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                  "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " + in_quotes(path));
    }
    static mode_t mode_of(const std::string& path) {
        struct stat st{};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        // The mask also keeps the set-user, set-group and sticky bits, so a comparison with 0600
        // shows that none of them is set.
        return st.st_mode & 07777;
    }

    // Must stay above the two references below it: members are initialised in order of
    // declaration, and both refer to fields of this one.
    engine_support::PrivateTmpdir tmpdir_;
    const fs::path& temp_ = tmpdir_.temp;
    const fs::path& root_ = tmpdir_.root.path;
    std::string ffmpeg_ = "ffmpeg";
};

// For failures where the tool's own words decide which sentence is chosen. The tests then ask only
// that it is one of the four fixed ones and not raw tool output.
bool is_sentence(const std::string& text) {
    for (const char* s : {preview_storage::kLowSpace, preview_storage::kWriteFailed, preview_storage::kTooLarge,
                          preview_storage::kDecodeFailed})
        if (text == s) return true;
    return false;
}

}  // namespace

TEST(PosterArguments, SeekPlacementAndInputOptions) {
    // The end of the list is the same for each source: one frame, scaled, written over the poster
    // file that already exists, hence -y.
    auto tail = [](const std::string& poster) {
        return std::vector<std::string>{"-frames:v", "1", "-vf", kScaleFilter, "-update", "1", "-y", poster};
    };
    auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::string out = "/t/vessa-temp-p.png";
    // For most sources -ss stands before -i, so FFmpeg jumps within the input. For AVI it comes
    // after, so FFmpeg decodes from the start and drops frames up to the position. A position of 0
    // or -0.0 gives no -ss. Only the last extension counts, in any case: "a.avi.mp4" and "a.avix"
    // are not AVI, "X.AVI" is. For transport streams -f mpegts must come before -i to apply to the
    // input.
    struct Row {
        std::string source;
        double position;
        std::vector<std::string> expected;
    } rows[] = {
        {"/v/a.mp4", 0, join({"-nostdin", "-hide_banner", "-i", "/v/a.mp4"}, tail(out))},
        {"/v/a.mp4", -0.0, join({"-nostdin", "-hide_banner", "-i", "/v/a.mp4"}, tail(out))},
        {"/v/a.mp4", 2.5, join({"-nostdin", "-hide_banner", "-ss", "2.5", "-i", "/v/a.mp4"}, tail(out))},
        {"/v/X.AVI", 2.5, join({"-nostdin", "-hide_banner", "-i", "/v/X.AVI", "-ss", "2.5"}, tail(out))},
        {"/v/X.AVI", 0, join({"-nostdin", "-hide_banner", "-i", "/v/X.AVI"}, tail(out))},
        {"/v/a.avi.mp4", 3, join({"-nostdin", "-hide_banner", "-ss", "3", "-i", "/v/a.avi.mp4"}, tail(out))},
        {"/v/a.avix", 1, join({"-nostdin", "-hide_banner", "-ss", "1", "-i", "/v/a.avix"}, tail(out))},
        {"/v/c.mts", 1.25, join({"-nostdin", "-hide_banner", "-ss", "1.25", "-f", "mpegts", "-i", "/v/c.mts"}, tail(out))},
        {"/v/c.M2TS", 0, join({"-nostdin", "-hide_banner", "-f", "mpegts", "-i", "/v/c.M2TS"}, tail(out))},
    };
    for (const auto& row : rows) EXPECT_EQ(poster_arguments(row.source, out, row.position), row.expected) << row.source;
}

// The shortest digits that read back as the same number, written out in full: 1e-7 becomes
// "0.0000001" and 1e21 becomes a 1 with 21 zeros.
TEST(PosterArguments, PositionTextIsShortestWithoutExponent) {
    struct Row {
        double seconds;
        const char* text;
    } rows[] = {{2, "2"}, {1.5, "1.5"}, {0.1, "0.1"}, {1e-7, "0.0000001"}, {1e21, "1000000000000000000000"},
                {12.345678901234567, "12.345678901234567"}};
    for (const auto& row : rows) EXPECT_EQ(position_text(row.seconds), row.text);
}

TEST(PosterArguments, ImageMagickListIsExact) {
    // The order carries the meaning. The "[0]" takes only the first picture of a file with
    // several. The size is printed by -write info: before -resize, so standard output tells the
    // original size while the file gets the shrunk one. The ">" means shrink only, and as the list
    // is not run through a shell, neither it nor the space in the path needs quoting.
    EXPECT_EQ(image_poster_arguments("/p/a b.tif", "/t/vessa-temp-x.png"),
              (std::vector<std::string>{"-limit", "memory", "128MiB", "-limit", "map", "256MiB", "-limit", "disk",
                                        "512MiB", "/p/a b.tif[0]", "+repage", "-format", "%w %h", "-write", "info:",
                                        "-resize", "1600x1600>", "-strip", "/t/vessa-temp-x.png"}));
    // Without -ignore_loop 1 a GIF that loops for ever would never finish converting. The width is
    // at most 640, rounded down to an even number and at least 2; the height of -2 follows the
    // shape and is made even as well. The doubled backslash puts one before each comma so that it
    // stays inside the expression.
    EXPECT_EQ(gif_playback_arguments("/t/a.gif", "/t/m.mp4"),
              (std::vector<std::string>{"-nostdin", "-v", "error", "-ignore_loop", "1", "-i", "/t/a.gif", "-vf",
                                        "scale=max(2\\,trunc(min(640\\,iw)/2)*2):-2", "-an", "-c:v", "libx264",
                                        "-preset", "ultrafast", "-crf", "18", "-pix_fmt", "yuv420p", "-threads", "2",
                                        "-fps_mode", "vfr", "-y", "/t/m.mp4"}));
}

TEST(PosterArguments, OriginalImageDimensions) {
    // Exactly two whole numbers above zero are accepted, with any white space around them.
    // 4294967295 is the largest value that fits in 32 unsigned bits; one more is refused and does
    // not wrap round to 0.
    struct Row {
        std::string output;
        std::optional<ImageSize> size;
    } rows[] = {
        {"4000 3000\n", ImageSize{4000, 3000}},
        {"  1\t2  ", ImageSize{1, 2}},
        {"4294967295 7", ImageSize{4294967295u, 7}},
        {"4294967296 7", std::nullopt},
        {"640", std::nullopt},
        {"0 480", std::nullopt},
        {"640 0", std::nullopt},
        {"1 2 3", std::nullopt},
        {"-1 2", std::nullopt},
        {"1x 2", std::nullopt},
        {"", std::nullopt},
        {"\xff 2", std::nullopt},
    };
    for (const auto& row : rows) {
        auto read = original_image_dimensions(row.output);
        // Fatal, because the branch below reads row.size, which is empty for the rows that must be
        // refused.
        ASSERT_EQ(static_cast<bool>(read), row.size.has_value()) << row.output;
        if (read) {
            EXPECT_EQ(read.value(), *row.size) << row.output;
        } else {
            EXPECT_EQ(read.error(), kNoImageDimensions);
        }
    }
}

// "main" may name allowed paths and owned previews; the workers may name owned previews only, even
// when the path is in the scope. The settings window gets nothing.
TEST_F(Posters, WhoMayAskForWhichPoster) {
    const std::string handed = clip("handed.mp4", "64x48").string();
    shell::fs_scope::allow_path(handed);
    const std::string owned = owned_gif("32x32", 2);
    const std::string worker = "quick-job-3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    // As good a clip as the first, but never allowed, so only the missing permission can explain
    // its refusal.
    const std::string not_handed = clip("other.mp4", "64x48").string();

    // Negative zero is accepted as the start. The last three rows keep a valid caller and path, so
    // -1, infinity and not-a-number are refused for the position alone.
    struct Row {
        std::string label, path;
        double position;
        bool accepted;
    } rows[] = {
        {"main", handed, 0, true},
        {"main", owned, 0, true},
        {"quick", owned, 0, true},
        {worker, owned, -0.0, true},
        {"quick", handed, 0, false},
        {worker, handed, 0, false},
        {"settings", owned, 0, false},
        {"main", not_handed, 0, false},
        {"main", handed, -1, false},
        {"main", handed, std::numeric_limits<double>::infinity(), false},
        {"main", handed, std::nan(""), false},
    };
    for (const auto& row : rows) {
        auto poster = quick_editor_poster(row.label, row.path, row.position);
        EXPECT_EQ(static_cast<bool>(poster), row.accepted) << row.label << " " << row.path << " " << row.position
                                                           << (poster ? "" : ": " + poster.error());
        if (!poster) {
            // Caller, path and position faults share one sentence, so the answer does not tell
            // which of them was wrong.
            EXPECT_EQ(poster.error(), kInvalidPreviewFrame);
        } else {
            // Removes each poster that was made, so the count at the end shows only files that a
            // refused call left behind.
            preview_storage::remove_preview(poster.value());
        }
    }
    EXPECT_EQ(temp_names().size(), 1u);  // the GIF alone
}

TEST_F(Posters, AVideoFrameIsShrunkToTheBoxAndKeptPrivate) {
    const std::string big = clip("big.mp4", "4000x3000").string();
    shell::fs_scope::allow_path(big);
    // The position lies inside the one-second clip. A clip of 4000x3000 is larger than the box on
    // both sides, so the frame has to be scaled.
    auto poster = quick_editor_poster("main", big, 0.4);
    ASSERT_TRUE(poster) << poster.error();
    EXPECT_EQ(fs::path(poster.value()).parent_path(), temp_);
    EXPECT_TRUE(is_owned_preview(poster.value()));
    EXPECT_EQ(picture_size(poster.value()).value(), (ImageSize{1600, 1200}));
    EXPECT_EQ(mode_of(poster.value()), 0600u);
}

TEST_F(Posters, AFailedPosterLeavesNothingAndSaysWhyInOneSentence) {
    const std::string short_clip = clip("short.mp4", "64x48").string();
    const std::string broken = (root_ / "broken.mp4").string();
    std::ofstream(broken) << "not a video at all";
    shell::fs_scope::allow_path(short_clip);
    shell::fs_scope::allow_path(broken);
    const auto before = temp_names();

    // The clip lasts one second, so there is no frame at 30. The test leaves open which of the
    // fixed sentences is given, but the poster file must be gone.
    auto past_end = quick_editor_poster("main", short_clip, 30);
    ASSERT_FALSE(past_end);
    EXPECT_TRUE(is_sentence(past_end.error())) << past_end.error();
    EXPECT_EQ(temp_names(), before);

    auto damaged = quick_editor_poster("main", broken, 0);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error(), preview_storage::kDecodeFailed);
    EXPECT_EQ(temp_names(), before);

    // The lookup still answers, but with a path where there is no program, so starting it fails
    // and the system's own error comes through instead of one of the fixed sentences.
    ffmpeg_ = (root_ / "no-ffmpeg-here").string();
    auto unstartable = quick_editor_poster("main", short_clip, 0);
    EXPECT_EQ(unstartable.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(temp_names(), before);

    // Here the lookup itself finds nothing. That has a sentence of its own, unlike a program that
    // was found but could not start.
    set_detector_for_tests([](std::string_view) -> std::optional<std::string> { return std::nullopt; });
    EXPECT_EQ(quick_editor_poster("main", short_clip, 0).error(), kFfmpegNeededToPreview);
}

TEST_F(Posters, AnImagePosterKeepsTheOriginalSize) {
    // 1000x2400 is bound by its height: 1600 / 2400 is two thirds, and 1000 times that is 666.67,
    // rounded to 667. 800x600 already fits and keeps its size.
    struct Row {
        const char* size;
        ImageSize original, poster;
    } rows[] = {
        {"4000x3000", {4000, 3000}, {1600, 1200}},
        {"800x600", {800, 600}, {800, 600}},
        {"1000x2400", {1000, 2400}, {667, 1600}},
    };
    for (const auto& row : rows) {
        const fs::path source = picture(std::string("p-") + row.size + ".png", row.size);
        preview_storage::CreatedPreviews made;
        // The poster file exists before ImageMagick runs and is written over, and the check of its
        // permissions below shows that they are still private afterwards.
        auto poster = made.create("png");
        ASSERT_TRUE(poster);
        // Starts empty and is filled when the program is first needed, so a caller can pass one
        // slot along for several pictures.
        ToolSlot magick;
        auto original = image_preview_metadata(source.string(), poster.value(), magick);
        ASSERT_TRUE(original) << row.size << ": " << original.error();
        EXPECT_EQ(original.value(), row.original) << row.size;
        EXPECT_EQ(picture_size(poster.value()).value(), row.poster) << row.size;
        EXPECT_EQ(mode_of(poster.value()), 0600u);
        EXPECT_TRUE(magick);  // the slot now holds the program
    }

    // A file ImageMagick cannot read: its error goes through the sentence table.
    const std::string junk = (root_ / "junk.png").string();
    std::ofstream(junk) << "junk";
    preview_storage::CreatedPreviews made;
    auto poster = made.create("png");
    ToolSlot magick;
    auto failed = image_preview_metadata(junk, poster.value(), magick);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(is_sentence(failed.error())) << failed.error();

    set_detector_for_tests([](std::string_view) -> std::optional<std::string> { return std::nullopt; });
    // A new slot is needed here: the one used just before may already hold a program, and then the
    // lookup that finds nothing would not be reached.
    ToolSlot none;
    EXPECT_EQ(image_preview_metadata(junk, poster.value(), none).error(), kMagickNeededToInspect);
}

// A failure names the file, and the apostrophe in the sentence is the curved one, written as an
// escape, so a plain one would not match.
TEST_F(Posters, PictureSizeReadsTheHeaderOrSaysWhichFile) {
    const fs::path png = picture("s.png", "30x20");
    EXPECT_EQ(picture_size(png.string()).value(), (ImageSize{30, 20}));
    const std::string junk = (root_ / "junk.png").string();
    std::ofstream(junk) << "junk";
    EXPECT_EQ(picture_size(junk).error(), "Couldn\u2019t read the size of " + junk);
}

TEST_F(Posters, GifMoviesAreEvenSizedH264AndPlayEachFrameOnce) {
    // 1000x500 is cut to a width of 640, which gives a height of 320. 301 wide becomes 300, and
    // 201 * 300 / 301 is about 200.3, so the height is 200. The frame counts equal those of the
    // GIFs although these loop for ever, so the movie plays them through once.
    struct Row {
        const char* size;
        int frames;
        const char* facts;
    } rows[] = {
        {"1000x500", 7, "h264,640,320,7\n"},
        {"301x201", 5, "h264,300,200,5\n"},
    };
    for (const auto& row : rows) {
        const std::string gif = owned_gif(row.size, row.frames);
        auto movie = gif_preview_movie("quick", gif);
        ASSERT_TRUE(movie) << row.size << ": " << movie.error();
        EXPECT_TRUE(movie.value().ends_with(".mp4"));
        EXPECT_TRUE(is_owned_preview(movie.value()));
        EXPECT_EQ(mode_of(movie.value()), 0600u);
        EXPECT_EQ(movie_facts(movie.value()), row.facts) << row.size;
    }
}

// Ownership goes by the file itself: it must lie directly in the temporary folder, be written
// through temp_files and end in .gif in either case. Each refused row but the first misses one of
// these; the first has the wrong caller.
TEST_F(Posters, GifRequestsMustNameAnOwnedGif) {
    const std::string gif = owned_gif("16x16", 2);
    const std::string capital = owned_gif("18x18", 2, "GIF");
    // A genuinely owned file, so its refusal is due to the extension and not to where it came
    // from.
    auto png = temp_files::write_temp_file("x", std::string("png"));
    fs::create_directory(temp_ / "sub");
    // The same file name as the owned GIF, one folder deeper, which is enough for it not to count.
    const std::string in_sub = (temp_ / "sub" / fs::path(gif).filename()).string();
    fs::copy_file(gif, in_sub);
    const std::string elsewhere = (root_ / "a.gif").string();
    fs::copy_file(gif, elsewhere);
    shell::fs_scope::allow_path(elsewhere);  // the scope does not make it a preview
    const std::string link = (temp_ / "vessa-temp-link.gif").string();
    // The link sits in the right folder, has a fitting prefix and leads to an owned GIF, yet it is
    // refused: a link does not take on the standing of its target.
    fs::create_symlink(gif, link);

    struct Row {
        std::string label, path;
        bool accepted;
    } rows[] = {
        {"main", gif, true},
        {"quick", capital, true},
        {"settings", gif, false},
        {"main", in_sub, false},
        {"main", elsewhere, false},
        {"main", png.value(), false},
        {"main", link, false},
    };
    for (const auto& row : rows) {
        auto movie = gif_preview_movie(row.label, row.path);
        EXPECT_EQ(static_cast<bool>(movie), row.accepted) << row.label << " " << row.path
                                                          << (movie ? "" : ": " + movie.error());
        if (!movie) {
            EXPECT_EQ(movie.error(), kInvalidGifPreview);
        } else {
            // Movies from the accepted rows are removed at once, so they do not pile up in the
            // temporary folder while the table runs.
            preview_storage::remove_preview(movie.value());
        }
    }

    set_detector_for_tests([](std::string_view) -> std::optional<std::string> { return std::nullopt; });
    // The GIF is a valid request, so the answer moves on from the request check to the missing
    // tool and gives a different sentence.
    EXPECT_EQ(gif_preview_movie("main", gif).error(), kFfmpegNeededForGif);
}

TEST_F(Posters, ADamagedGifOrAnEmptyMovieLeavesNothing) {
    const std::string gif = owned_gif("40x40", 3);
    std::string bytes = read_all(gif);
    // Twenty bytes hold the GIF signature and screen size but no complete frame, so the file
    // passes as a GIF by name and then fails in FFmpeg.
    auto damaged = temp_files::write_temp_file(bytes.substr(0, 20), std::string("gif"));
    ASSERT_TRUE(damaged);
    // Taken after both GIFs are written, so they belong to the expected state and only a leftover
    // movie would make a difference.
    auto before = temp_names();

    auto movie = gif_preview_movie("main", damaged.value());
    ASSERT_FALSE(movie);
    EXPECT_TRUE(is_sentence(movie.error())) << movie.error();
    EXPECT_EQ(temp_names(), before);

    // FFmpeg that ends well but writes nothing: the decode sentence, no file.
    const fs::path quiet = root_ / "quiet-ffmpeg";
    std::ofstream(quiet) << "#!/bin/sh\nexit 0\n";
    fs::permissions(quiet, fs::perms::owner_all);
    // Called directly with the program's path, which skips both the request check and the lookup.
    // An exit status of 0 is not enough: a movie file without content counts as a failure too.
    auto empty = gif_playback_proxy(quiet.string(), gif);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), preview_storage::kDecodeFailed);
    EXPECT_EQ(temp_names(), before);
}

TEST_F(Posters, CommandsAnswerThroughTheTable) {
    // Real detection this time: what a user's machine finds for FFmpeg.
    set_detector_for_tests({});
    const std::string gif = owned_gif("20x20", 2);
    auto movie = test_support::run_command("gif_preview_movie", {{"path", gif}}, "main");
    ASSERT_TRUE(movie) << movie.error();
    EXPECT_TRUE(is_owned_preview(movie.value().get<std::string>()));

    // A position sent as the integer 0 is accepted, and an owned GIF can serve as the source of a
    // poster. At 20x20 it fits the box, so the poster has the same size.
    auto poster = test_support::run_command("quick_editor_poster", {{"path", gif}, {"position", 0}}, "quick");
    ASSERT_TRUE(poster) << poster.error();
    EXPECT_EQ(picture_size(poster.value().get<std::string>()).value(), (ImageSize{20, 20}));

    EXPECT_FALSE(test_support::run_command("quick_editor_poster", {{"path", gif}}, "main"));  // position missing
    // The path is valid and owned, so the label alone causes the refusal: "log" is neither the
    // main window nor a worker.
    EXPECT_EQ(test_support::run_command("gif_preview_movie", {{"path", gif}}, "log").error(), kInvalidGifPreview);
}
