// The 7.1 channel-layout fix: files that the FFmpeg of this machine writes,
// small hand-built headers for the edges of the chunk walk, and truncated
// files, each compared byte for byte before and after.
#include "media_probe/audio_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "../conversion_jobs/engine_support.h"
#include "conversion_jobs/jobs.h"

namespace fs = std::filesystem;
using namespace media_probe;
using engine_support::TempDir;

namespace {

// The fields follow layout(): tag 0x00010000, bitmap 0x0000063f with eight bits set, and zero
// descriptions. The explicit length is essential: the first byte is zero, so building from the
// bare literal would give an empty string.
const std::string kBitmapLayout("\x00\x01\x00\x00\x00\x00\x06\x3f\x00\x00\x00\x00", 12);

// Binary mode keeps every byte as stored, which the exact comparisons rely on. A file that cannot
// be opened reads as an empty string.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Opening for output truncates, so a test row that reuses a name such as a.caf inherits nothing
// from the row before it.
void write(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Emits the low `bytes` bytes of the value, most significant first, and drops anything above them:
// be(16, 4) gives 00 00 00 10. Both containers store their header numbers in this order.
std::string be(uint64_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
    return out;
}

// Three big-endian fields of four bytes each, so the result is 12 bytes long whatever the
// arguments.
std::string layout(uint32_t tag, uint32_t bitmap = 0, uint32_t descriptions = 0) { return be(tag, 4) + be(bitmap, 4) + be(descriptions, 4); }
// Bytes 00 80 00 08 followed by eight zeros. Against kBitmapLayout, two bytes differ in the tag
// and two in the bitmap.
const std::string kFfmpeg71 = layout(0x00800008);

// A container built chunk by chunk; `mark` remembers where the last chunk's data starts.
struct Built {
    std::string bytes;
    // Stays npos until mark() is called, so a row that expects a patch has to mark its layout
    // chunk.
    size_t marked = std::string::npos;
    // Copies the offset rather than following it, so chunks appended afterwards move `last` but
    // not the marked position.
    Built& mark() {
        marked = last;
        return *this;
    }
    size_t last = 0;
};

// Adds no fields to Built, so copying one into a plain Built loses nothing. The test tables rely
// on that to hold both container kinds in one column.
struct Caf : Built {
    Caf() { bytes = std::string("caff\x00\x01\x00\x00", 8); }
    // The size field can be made to disagree with the data: `size` goes into the header as given,
    // while `data` is written in full regardless. That is how the rows forge unknown, negative and
    // too-large lengths. Unlike AIFF, no padding follows odd data.
    Caf& chunk(const std::string& type, const std::string& data, std::optional<uint64_t> size = std::nullopt) {
        bytes += type + be(size.value_or(data.size()), 8);
        last = bytes.size();
        bytes += data;
        return *this;
    }
    // Builds a 32-byte description with the format code at offset 8 and the channel count at
    // offset 24. `format` must be exactly four characters, hence the trailing space in "aac ", or
    // the later fields shift.
    Caf& desc(const std::string& format, uint32_t channels) {
        return chunk("desc", be(0x40E5888000000000ull, 8) + format + be(0, 4) + be(16, 4) + be(1, 4) + be(channels, 4) + be(16, 4));
    }
    // Hides the base version only to return Caf&, so that chunk() and desc() can still be chained
    // after it.
    Caf& mark() {
        Built::mark();
        return *this;
    }
};

struct Aiff : Built {
    // The FORM size is left at zero. Rows built this way are still expected to be patched, so the
    // walk must take its end from the file and not from this field.
    explicit Aiff(const std::string& form = "AIFF") { bytes = "FORM" + be(0, 4) + form; }
    Aiff& chunk(const std::string& id, const std::string& data, std::optional<uint32_t> size = std::nullopt) {
        bytes += id + be(size.value_or(static_cast<uint32_t>(data.size())), 4);
        last = bytes.size();
        bytes += data;
        // AIFF chunks start on even offsets. The pad byte is not counted in the size field: "odd"
        // is stored with size 3 but occupies 4 bytes.
        if (data.size() % 2) bytes.push_back('\0');
        return *this;
    }
    // 2 + 4 + 2 + 10 bytes make the full 18-byte COMM. The aiff_short_comm_ignored row supplies 17
    // and must not count as a channel count.
    Aiff& comm(uint16_t channels) { return chunk("COMM", be(channels, 2) + be(100, 4) + be(16, 2) + std::string("\x40\x0e\xac\x44", 4) + std::string(6, '\0')); }
    Aiff& mark() {
        Built::mark();
        return *this;
    }
};

// Has FFmpeg write a 0.1 s sine in `channel_layout`; false when it could not.
bool ffmpeg_writes(const fs::path& out, const std::string& codec, const std::string& channel_layout) {
    // The sine source is mono, so its one channel is copied to each output channel to get a stream
    // with the wanted layout. Any value other than "7.1" selects 5.1.
    std::string pan = channel_layout == "7.1" ? "pan=7.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0"
                                             : "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0";
    conversion_jobs::SpawnOptions options;
    options.program = "ffmpeg";
    options.args = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine", "-t", "0.1", "-af", pan, "-c:a", codec};
    // FFmpeg picks the container from this name's extension, which is why tests needing a
    // mismatched name write the file first and rename it afterwards.
    options.args.push_back(out.string());
    options.stdout_mode = options.stderr_mode = conversion_jobs::Stream::Null;
    auto process = conversion_jobs::Process::spawn(options, "", std::nullopt);
    if (!process) return false;
    auto finished = conversion_jobs::wait(std::move(process.value()));
    // A clean exit alone is not enough; the output must exist as well.
    return finished && finished.value().status.success() && fs::exists(out);
}

// Where the first `id` chunk's data starts in an FFmpeg file.
size_t data_of(const std::string& bytes, const std::string& id) {
    // A plain text search, not a chunk walk: the first match counts, even if it lay inside another
    // chunk's data.
    auto at = bytes.find(id);
    // Skips the four-character id plus the size field, which is 8 bytes in CAF and 4 in AIFF. A
    // missing id is passed on as npos for the caller to check.
    return at == std::string::npos ? at : at + (bytes.starts_with("caff") ? 12 : 8);
}

// The fix's answer, and that it changed exactly the 12 layout bytes at
// `patched_at` (or nothing at all).
void expect_fix(const fs::path& path, std::optional<size_t> patched_at, const std::string& name) {
    // The ASSERT macros below leave only this helper, so a failing row does not stop the caller's
    // loop from trying the next one.
    const std::string before = read(path);
    auto fixed = normalize_generated_audio_layout(path.string());
    ASSERT_TRUE(fixed) << name << ": " << fixed.error();
    const std::string after = read(path);
    // Must hold before the loop below indexes both strings by the same position.
    ASSERT_EQ(after.size(), before.size()) << name;
    EXPECT_EQ(fixed.value(), patched_at ? LayoutFix::Patched : LayoutFix::Unchanged) << name;
    size_t differing = 0;
    for (size_t i = 0; i < before.size(); ++i) differing += before[i] != after[i];
    // Reporting Unchanged is not sufficient; the bytes must bear it out.
    if (!patched_at) {
        EXPECT_EQ(differing, 0u) << name;
        return;
    }
    // Only the 12 layout bytes are written (4 of them change value).
    EXPECT_GT(differing, 0u) << name;
    // Guards the substr calls below, which throw when their start lies past the end.
    ASSERT_LE(*patched_at + 12, after.size()) << name;
    EXPECT_EQ(after.substr(*patched_at, 12), kBitmapLayout) << name;
    EXPECT_EQ(after.substr(0, *patched_at), before.substr(0, *patched_at)) << name;
    EXPECT_EQ(after.substr(*patched_at + 12), before.substr(*patched_at + 12)) << name;
}

}  // namespace

TEST(AudioLayout, FfmpegsOwn71HeadersAreRewrittenAndOthersKept) {
    TempDir dir;
    struct Row {
        const char* name;
        std::string codec, channels, written;  // FFmpeg writes `written`
        std::string named;                     // then the file is renamed to this
        bool patched;
    } rows[] = {
        {"pcm_caf", "pcm_s16le", "7.1", "pcm.caf", "pcm.caf", true},
        {"flac_caf", "flac", "7.1", "flac.caf", "flac.caf", true},
        {"alac_caf_keeps_its_bitmap", "alac", "7.1", "alac.caf", "alac.caf", false},
        {"five_one_caf", "pcm_s16le", "5.1", "five.caf", "five.caf", false},
        {"aiff", "pcm_s16be", "7.1", "pcm.aiff", "pcm.aiff", true},
        {"aif", "pcm_s16be", "7.1", "pcm.aif", "pcm.aif", true},
        {"aiff_in_capitals", "pcm_s16be", "7.1", "upper.aiff", "UPPER.AIFF", true},
        {"five_one_aiff", "pcm_s16be", "5.1", "five.aiff", "five.aiff", false},
        {"aiff_named_aifc", "pcm_s16be", "7.1", "named.aiff", "named.aifc", false},
        {"caf_named_wav", "pcm_s16le", "7.1", "named.caf", "named.wav", false},
        {"wav", "pcm_s16le", "7.1", "pcm.wav", "pcm.wav", false},
    };
    for (const auto& row : rows) {
        fs::path written = dir.path / row.written, named = dir.path / row.named;
        ASSERT_TRUE(ffmpeg_writes(written, row.codec, row.channels)) << row.name;
        if (written != named) fs::rename(written, named);
        const std::string bytes = read(named);
        std::optional<size_t> at;
        if (row.patched) {
            bool caf = bytes.starts_with("caff");
            // data_of may return npos, which still fills the optional, so the next check has to
            // come before the offset is used.
            at = data_of(bytes, caf ? "chan" : "CHAN");
            ASSERT_NE(*at, std::string::npos) << row.name;
            // The tag FFmpeg wrote is the one this fix exists for.
            ASSERT_EQ(bytes.substr(*at, 12), kFfmpeg71) << row.name;
        }
        expect_fix(named, at, row.name);
    }

    // FFmpeg here cannot put AAC into CAF: its PCM file with an AAC
    // description stands in, and is kept.
    fs::path aac = dir.path / "aac.caf";
    ASSERT_TRUE(ffmpeg_writes(aac, "pcm_s16le", "7.1"));
    std::string bytes = read(aac);
    // The format code follows an 8-byte field in the description. The lpcm check below confirms
    // the offset before anything is overwritten, and the four-byte replacement moves no other
    // data.
    size_t format = data_of(bytes, "desc") + 8;
    ASSERT_EQ(bytes.substr(format, 4), "lpcm");
    bytes.replace(format, 4, "aac ");
    write(aac, bytes);
    expect_fix(aac, std::nullopt, "aac_caf");
}

TEST(AudioLayout, TheChunkWalkDecidesOnWhatComesBeforeTheSamples) {
    TempDir dir;
    // Returns the builder by value, since `auto` drops the reference that the chain yields and `a`
    // dies with the lambda. Empty fillers cost 8 bytes each but still count towards the chunk
    // limit.
    auto many_fillers = [](size_t fillers) {
        Aiff a;
        a.comm(8);
        for (size_t i = 0; i < fillers; ++i) a.chunk("FLLR", "");
        return a.chunk("CHAN", kFfmpeg71).mark().chunk("SSND", std::string(8, '\0'));
    };
    struct Row {
        const char* name;
        std::string file;
        Built built;
        bool patched;
    } rows[] = {
        {"caf_pcm", "a.caf", Caf().desc("lpcm", 8).chunk("chan", kFfmpeg71).mark().chunk("data", "samples"), true},
        {"caf_flac", "a.caf", Caf().desc("flac", 8).chunk("chan", kFfmpeg71).mark().chunk("data", "samples"), true},
        {"caf_chan_before_desc", "a.caf", Caf().chunk("chan", kFfmpeg71).mark().desc("lpcm", 8).chunk("data", ""), true},
        {"caf_six_channels", "a.caf", Caf().desc("lpcm", 6).chunk("chan", kFfmpeg71).chunk("data", ""), false},
        {"caf_nine_channels", "a.caf", Caf().desc("lpcm", 9).chunk("chan", kFfmpeg71).chunk("data", ""), false},
        {"caf_other_tag", "a.caf", Caf().desc("lpcm", 8).chunk("chan", layout(0x00800007)).chunk("data", ""), false},
        {"caf_bitmap_set", "a.caf", Caf().desc("lpcm", 8).chunk("chan", layout(0x00800008, 1)).chunk("data", ""), false},
        {"caf_descriptions_counted", "a.caf", Caf().desc("lpcm", 8).chunk("chan", layout(0x00800008, 0, 1)).chunk("data", ""), false},
        {"caf_chan_of_sixteen_bytes", "a.caf", Caf().desc("lpcm", 8).chunk("chan", kFfmpeg71 + std::string(4, '\0')).chunk("data", ""), false},
        {"caf_chan_after_data", "a.caf", Caf().desc("lpcm", 8).chunk("data", "samples").chunk("chan", kFfmpeg71), false},
        {"caf_data_of_unknown_size", "a.caf", Caf().desc("lpcm", 8).chunk("chan", kFfmpeg71).mark().chunk("data", "samples", ~0ull), true},
        {"caf_last_desc_decides", "a.caf", Caf().desc("lpcm", 8).desc("aac ", 8).chunk("chan", kFfmpeg71).chunk("data", ""), false},
        {"caf_later_chan_wins", "a.caf",
         Caf().desc("lpcm", 8).chunk("chan", kFfmpeg71).chunk("free", "").chunk("chan", kFfmpeg71).mark().chunk("data", ""), true},
        {"caf_version_two", "a.caf",
         [] {
             Caf c;
             // Bytes 4 and 5 hold the big-endian version, so this turns 00 01 into 00 02.
             // Everything else would qualify for the patch, leaving the version as the sole reason
             // to refuse.
             c.bytes[5] = 2;
             c.desc("lpcm", 8).chunk("chan", kFfmpeg71).chunk("data", "");
             return Built(c);
         }(),
         false},
        {"caf_named_by_its_extension_only", "a.aiff", Caf().desc("lpcm", 8).chunk("chan", kFfmpeg71).chunk("data", ""), false},
        {"aiff", "a.aiff", Aiff().comm(8).chunk("CHAN", kFfmpeg71).mark().chunk("SSND", "samples"), true},
        {"aifc_form", "a.aif", Aiff("AIFC").chunk("CHAN", kFfmpeg71).mark().comm(8).chunk("SSND", ""), true},
        {"aiff_odd_chunk_padded", "a.aiff", Aiff().chunk("NAME", "odd").comm(8).chunk("CHAN", kFfmpeg71).mark().chunk("SSND", ""), true},
        {"aiff_last_comm_decides", "a.aiff", Aiff().comm(8).chunk("CHAN", kFfmpeg71).comm(6).chunk("SSND", ""), false},
        {"aiff_short_comm_ignored", "a.aiff", Aiff().chunk("COMM", std::string("\x00\x08", 2) + std::string(15, '\0')).chunk("CHAN", kFfmpeg71).chunk("SSND", ""), false},
        {"aiff_without_comm", "a.aiff", Aiff().chunk("CHAN", kFfmpeg71).chunk("SSND", ""), false},
        {"aiff_chan_after_ssnd", "a.aiff", Aiff().comm(8).chunk("SSND", "samples").chunk("CHAN", kFfmpeg71), false},
        {"aiff_other_tag", "a.aiff", Aiff().comm(8).chunk("CHAN", layout(0x00010000, 0x3f)).chunk("SSND", ""), false},
        {"aiff_to_the_end_without_ssnd", "a.aiff", Aiff().comm(8).chunk("CHAN", kFfmpeg71).mark(), true},
        {"wave_form", "a.aiff", Aiff("WAVE").comm(8).chunk("CHAN", kFfmpeg71).chunk("SSND", ""), false},
        {"shorter_than_a_header", "a.aiff", Built{std::string("FORM\0\0", 6)}, false},
        // COMM is the first header, so CHAN is the 4,096th and still seen; one more filler and it is not.
        {"chan_at_the_chunk_limit", "a.aiff", many_fillers(4094), true},
        {"chan_past_the_chunk_limit", "a.aiff", many_fillers(4095), false},
    };
    for (const auto& row : rows) {
        fs::path path = dir.path / row.file;
        write(path, row.built.bytes);
        std::optional<size_t> at;
        // For caf_later_chan_wins this is 100: 8 for the file header, 44 for desc, 24 for the
        // first chan, 12 for free and 12 for the second chan's header. The first layout, at 64,
        // must then stay as it was.
        if (row.patched) at = row.built.marked;
        expect_fix(path, at, row.name);
    }
}

TEST(AudioLayout, ChunksThatRunPastTheEndFailAndLeaveTheFileAsItWas) {
    TempDir dir;
    fs::path caf = dir.path / "full.caf", aiff = dir.path / "full.aiff";
    ASSERT_TRUE(ffmpeg_writes(caf, "pcm_s16le", "7.1"));
    ASSERT_TRUE(ffmpeg_writes(aiff, "pcm_s16be", "7.1"));
    // The cuts are taken from these copies and written under other names, so the full files on
    // disk remain unpatched until the last two checks.
    const std::string caf_bytes = read(caf), aiff_bytes = read(aiff);
    struct Row {
        const char* name;
        std::string file, bytes;
    } rows[] = {
        {"ffmpeg_caf_cut_inside_info", "cut.caf", caf_bytes.substr(0, data_of(caf_bytes, "info") + 3)},
        {"ffmpeg_caf_cut_inside_a_header", "cut.caf", caf_bytes.substr(0, caf_bytes.find("info") + 6)},
        {"ffmpeg_aiff_cut_inside_comm", "cut.aiff", aiff_bytes.substr(0, data_of(aiff_bytes, "COMM") + 5)},
        {"ffmpeg_aiff_cut_inside_a_header", "cut.AIF", aiff_bytes.substr(0, aiff_bytes.find("COMM") + 7)},
        {"caf_negative_size", "neg.caf", Caf().desc("lpcm", 8).chunk("chan", kFfmpeg71).chunk("free", "", ~0ull).chunk("data", "").bytes},
        {"caf_one_byte_over", "over.caf", Caf().desc("lpcm", 8).chunk("chan", kFfmpeg71).chunk("free", "abc", 4).bytes},
        {"aiff_pad_byte_missing", "pad.aiff", [] {
             Aiff a;
             a.comm(8).chunk("CHAN", kFfmpeg71).chunk("NAME", "odd");
             // Drops the pad byte that chunk() added after "odd". The declared 3 bytes still fit,
             // so the row fails only if the walk insists on the padding too.
             a.bytes.pop_back();
             return a.bytes;
         }()},
    };
    for (const auto& row : rows) {
        fs::path path = dir.path / row.file;
        write(path, row.bytes);
        auto fixed = normalize_generated_audio_layout(path.string());
        ASSERT_FALSE(fixed) << row.name;
        EXPECT_EQ(fixed.error(), "Invalid audio container chunk length") << row.name;
        // The hand-built rows carry a patchable chan or CHAN ahead of the broken chunk. Their
        // bytes staying equal shows that nothing is written until the walk has succeeded. A size
        // of all ones is refused here on "free", though the earlier test accepts it on "data".
        EXPECT_EQ(read(path), row.bytes) << row.name;
    }
    // The same files whole are fine.
    EXPECT_EQ(normalize_generated_audio_layout(caf.string()).value(), LayoutFix::Patched);
    EXPECT_EQ(normalize_generated_audio_layout(aiff.string()).value(), LayoutFix::Patched);
}

TEST(AudioLayout, OnlyAiffAndCafNamesAreOpened) {
    TempDir dir;
    // Folders cannot be opened for writing: a name that is opened says so.
    for (const char* name : {"x.aifc", "x.wav", "x.AIFC", "noextension", ".caf"}) {
        // ".caf" belongs in this list because a leading dot starts a file name, not an extension,
        // as std::filesystem also sees it.
        fs::create_directory(dir.path / name);
        auto fixed = normalize_generated_audio_layout((dir.path / name).string());
        ASSERT_TRUE(fixed) << name << ": " << fixed.error();
        EXPECT_EQ(fixed.value(), LayoutFix::Unchanged) << name;
    }
    for (const char* name : {"x.caf", "x.aif", "x.AiFf"}) {
        fs::create_directory(dir.path / name);
        // The expected text is the system's own message for the failed open, so it depends on the
        // platform's wording.
        EXPECT_EQ(normalize_generated_audio_layout((dir.path / name).string()).error(), "Is a directory") << name;
    }
    EXPECT_EQ(normalize_generated_audio_layout((dir.path / "gone.caf").string()).error(), "No such file or directory");
    // Success for a file that does not exist shows that the name is judged before the disk is
    // touched.
    EXPECT_TRUE(normalize_generated_audio_layout((dir.path / "gone.wav").string()));
    // Never created either.
    EXPECT_FALSE(fs::exists(dir.path / "gone.caf"));
}
