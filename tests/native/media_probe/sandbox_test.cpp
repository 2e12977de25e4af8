// The media probes run FFmpeg on files the user was handed: a "song.wav"
// that is really a list naming another file must not bring that file's
// streams in. Each probe is shown reading the other file without the
// sandbox, so the refusal is the sandbox's, not a missing file's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../conversion_jobs/engine_support.h"
#include "media_probe/alpha.h"
#include "media_probe/probe.h"
#include "tool_sandbox/sandbox.h"

namespace fs = std::filesystem;

namespace {

bool have_ffmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

// A list beside a real tone: the list is the handed-over file, the tone is
// not. Both in a folder of their own, outside the temporary folder.
struct ListBesideTone {
    engine_support::PrivateTmpdir tmp;
    fs::path dir = tmp.root.path / "Downloads";
    fs::path song = dir / "song.wav";
    ListBesideTone() {
        fs::create_directories(dir);
        const std::string tone = (dir / "private-recording.wav").string();
        EXPECT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=1 '" + tone + "'").c_str()), 0);
        std::ofstream(song) << "ffconcat version 1.0\nfile private-recording.wav\n";
    }
    ~ListBesideTone() { tool_sandbox::set_confinement_for_tests(true); }
};

bool confinable() {
    const auto& support = tool_sandbox::support();
    return support.landlock_abi > 0;
}

}  // namespace

TEST(MediaProbeSandbox, TheDecodeProbeReadsNoFileTheListNames) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    if (!confinable()) GTEST_SKIP() << "this kernel lacks Landlock";
    ListBesideTone files;
    tool_sandbox::set_confinement_for_tests(false);
    auto unconfined = media_probe::probe_media_streams_blocking(files.song.string());
    ASSERT_TRUE(unconfined) << "without the sandbox the list's file is read: " << unconfined.error();
    EXPECT_FALSE(unconfined.value().audio_stream_details.empty());

    tool_sandbox::set_confinement_for_tests(true);
    auto confined = media_probe::probe_media_streams_blocking(files.song.string());
    ASSERT_FALSE(confined) << "the sandboxed probe found the other file's streams";
}

TEST(MediaProbeSandbox, TheHeaderReadShowsNoStreamOfTheFileTheListNames) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    if (!confinable()) GTEST_SKIP() << "this kernel lacks Landlock";
    ListBesideTone files;
    tool_sandbox::set_confinement_for_tests(false);
    auto unconfined = media_probe::read_headers("ffmpeg", files.song.string());
    ASSERT_TRUE(unconfined) << unconfined.error();
    EXPECT_NE(unconfined.value().find("Audio: pcm_s16le"), std::string::npos) << unconfined.value();

    tool_sandbox::set_confinement_for_tests(true);
    // FFmpeg may stop at the refused file or go on without it: either way no stream of it shows.
    auto confined = media_probe::read_headers("ffmpeg", files.song.string());
    const std::string said = confined ? confined.value() : confined.error();
    EXPECT_EQ(said.find("Audio: pcm_s16le"), std::string::npos) << said;
    EXPECT_NE(said.find("private-recording.wav"), std::string::npos) << "the refusal names the other file: " << said;
}
