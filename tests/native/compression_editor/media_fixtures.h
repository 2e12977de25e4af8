// Small media files made once per test program by this machine's tools, in a
// folder of the test run's own temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../conversion_jobs/engine_support.h"

namespace media_fixtures {

struct Media {
    engine_support::TempDir dir;
    std::string mp4 = (dir.path / "clip.mp4").string();   // 320x240, 25 fps, 2 s, with AAC audio
    std::string m4a = (dir.path / "tone.m4a").string();   // 1.5 s of AAC audio
    std::string gif = (dir.path / "anim.gif").string();   // 200x100, 10 fps, 1 s
    std::string png = (dir.path / "big.png").string();    // 4000x3000 still
    std::string mts = (dir.path / "CLIP.M2TS").string();  // a transport stream, named in capitals
    bool made = false;

    Media() {
        const std::string d = dir.path.string();
        const std::string script =
            "cd '" + d + "' && ffmpeg -v error -nostdin -y -f lavfi -i testsrc=s=320x240:r=25:d=2 -f lavfi -i sine=d=2 "
            "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest clip.mp4 && "
            "ffmpeg -v error -nostdin -y -f lavfi -i sine=d=1.5 -c:a aac tone.m4a && "
            "ffmpeg -v error -nostdin -y -f lavfi -i testsrc=s=200x100:r=10:d=1 anim.gif && "
            "ffmpeg -v error -nostdin -y -i clip.mp4 -c copy -f mpegts CLIP.M2TS && "
            "convert -size 4000x3000 xc:'#336699' big.png";
        made = std::system(script.c_str()) == 0;
    }
};

// Made on first use, removed when the test program ends.
inline const Media& media() {
    static Media instance;
    return instance;
}

}  // namespace media_fixtures
