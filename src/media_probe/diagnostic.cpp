/*
 * Turns the text FFmpeg writes while probing or decoding into a structured probe, and that probe
 * into JSON. The text is cut into lines, stream lines of the input section go to the audio or
 * video line parser, and these cut the line at commas and let small readers pick out one property
 * each. Totals come from separate searches over the whole text: progress values and audio bytes
 * from the end backwards, the declared duration from the start. A reader that finds nothing usable
 * returns an empty optional, so one odd field leaves the others intact. Most helpers return views
 * into the caller's text, which must outlive them; results are copied into strings. Nothing is
 * shared between calls except constant tables and a C locale made once.
 */
#include "media_probe/diagnostic.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace media_probe {
namespace {

using std::string_view;

// Scanning character by character uses FFmpeg's own white space; trimming a
// piece uses Unicode's (a stray no-break space must not hide a value).
bool is_scan_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Plain comparisons ignore the locale and work for negative char values, which the standard
// isdigit does not accept.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at s[i] and its length; length 0 when the bytes
// there are no well-formed character.
std::pair<char32_t, size_t> decode_at(string_view s, size_t i) {
    // Bytes C2 A0, the no-break space, show the path: 0xC2 gives length 2, the mask 0x7F >> 2 =
    // 0x1F leaves 2, and (2 << 6) | 0x20 = 0xA0. The index must be inside the text, since s[i] is
    // read before any check.
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return {b, 1};
    // Bytes 0x80 to 0xC1 get length 0: they are continuation bytes or could only begin an overlong
    // form.
    size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    // A character cut off by the end of the text counts as malformed, so the loop below never
    // reads past the view.
    if (len == 0 || i + len > s.size()) return {0, 0};
    char32_t c = b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        auto next = static_cast<unsigned char>(s[i + k]);
        if ((next & 0xC0) != 0x80) return {0, 0};
        c = (c << 6) | (next & 0x3F);
    }
    return {c, len};
}

// A malformed byte ends the trimming and stays in the result, so the loop cannot stall on length
// 0.
string_view trim_start(string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto [c, len] = decode_at(s, i);
        if (len == 0 || !is_unicode_space(c)) break;
        i += len;
    }
    return s.substr(i);
}

string_view trim_end(string_view s) {
    size_t end = s.size();
    while (end > 0) {
        // UTF-8 is read backwards here: step back over continuation bytes, at most to four bytes
        // in all, then decode forwards from there.
        size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        auto [c, len] = decode_at(s, start);
        // The decoded length must cover exactly the bytes stepped over. Otherwise the tail is
        // malformed or holds stray continuation bytes, and it is kept.
        if (len != end - start || !is_unicode_space(c)) break;
        end = start;
    }
    return s.substr(0, end);
}

string_view trim(string_view s) { return trim_end(trim_start(s)); }

string_view trim_scan_start(string_view s) {
    size_t i = 0;
    while (i < s.size() && is_scan_space(s[i])) ++i;
    return s.substr(i);
}

// substr shortens to what is there, so a text shorter than the prefix compares unequal instead of
// failing.
bool starts_with(string_view s, string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(string_view s, string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Only ASCII letters change and the length stays the same, so a position found in the lowered copy
// also holds for the original.
std::string ascii_lower(string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Empty pieces are kept and the result has at least one piece: "a,,b" gives "a", "" and "b". The
// timestamp and pixel format readers rely on this, since they go by the number or place of the
// pieces.
std::vector<string_view> split(string_view s, char separator) {
    std::vector<string_view> out;
    size_t start = 0;
    while (true) {
        size_t at = s.find(separator, start);
        if (at == string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

// Unlike split, this yields no empty entries, so a result that is empty means the text held
// nothing but white space.
std::vector<string_view> tokens(string_view s) {
    std::vector<string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_scan_space(s[i])) ++i;
        size_t start = i;
        while (i < s.size() && !is_scan_space(s[i])) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// Lines at "\n", a "\r" before it dropped; no empty line after a final "\n".
std::vector<string_view> lines(string_view text) {
    std::vector<string_view> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t at = text.find('\n', start);
        if (at == string_view::npos) {
            out.push_back(text.substr(start));
            break;
        }
        string_view line = text.substr(start, at - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        start = at + 1;
    }
    return out;
}

// Unsigned decimal: an optional "+", then one or more digits, no overflow.
template <class T>
std::optional<T> parse_unsigned(string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    T value = 0;
    for (char c : s) {
        if (!is_ascii_digit(c)) return std::nullopt;
        T digit = static_cast<T>(c - '0');
        // Tests before multiplying, so the value never wraps. For 16 bits, with value 6553, digit
        // 5 gives the limit (65535 - 5) / 10 = 6553 and passes as 65535, while digit 6 gives 6552
        // and is refused.
        if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
        value = static_cast<T>(value * 10 + digit);
    }
    return value;
}

// Stricter than parse_unsigned, which lets a leading "+" through; sizes and ratios check this
// first so that "+16:9" does not read.
bool all_digits(string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_ascii_digit); }

// Only a is lowered, so b must be given in lower case.
bool equals_ignoring_case(string_view a, string_view b) { return ascii_lower(a) == b; }

// A decimal floating-point number in the plain notation: optional sign,
// digits with an optional point (at least one digit), optional exponent, or
// "inf", "infinity", "nan" in any case. Hexadecimal and surrounding white
// space do not read. Out-of-range values become infinity or zero.
std::optional<double> parse_float(string_view s) {
    string_view body = s;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
        // Taking front() is valid here because a matching body means s is not empty. Callers that
        // need a real quantity must still test for infinity and NaN.
        return s.front() == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    // The shape is checked by hand first, because strtod_l would also take hexadecimal, leading
    // white space and a number followed by other text.
    size_t i = 0, digits = 0;
    while (i < body.size() && is_ascii_digit(body[i])) ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_ascii_digit(body[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        size_t exponent_digits = 0;
        while (i < body.size() && is_ascii_digit(body[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    // The C locale's point, whatever locale the program runs in.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // strtod_l needs a terminating zero, which a view does not promise, hence the copy.
    std::string text(s);
    return strtod_l(text.c_str(), nullptr, c_locale);
}

std::optional<double> parse_finite_non_negative(string_view s) {
    auto value = parse_float(s);
    if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
    return value;
}

// ---- audio stream lines -----------------------------------------------------

constexpr std::array<std::pair<string_view, std::uint16_t>, 12> kNamedLayouts{{
    {"mono", 1},
    {"stereo", 2},
    {"2.1", 3},
    {"3.0", 3},
    {"4.0", 4},
    {"quad", 4},
    {"5.0", 5},
    {"5.1", 6},
    {"hexagonal", 6},
    {"6.1", 7},
    {"7.1", 8},
    {"octagonal", 8},
}};

constexpr std::array<string_view, 12> kSampleFormats{"u8",  "s16",  "s32",  "s64",  "flt",  "dbl",
                                                     "u8p", "s16p", "s32p", "s64p", "fltp", "dblp"};

// The marker's first occurrence when what follows it is nothing or "(".
std::optional<size_t> count_marker(string_view lower, string_view marker) {
    // In "2 channels", the marker " channel" is followed by "s" and fails here, which is why the
    // caller then tries " channels". Only the first occurrence is looked at.
    size_t at = lower.find(marker);
    if (at == string_view::npos) return std::nullopt;
    string_view after = trim_scan_start(lower.substr(at + marker.size()));
    if (after.empty() || after.front() == '(') return at;
    return std::nullopt;
}

// Reads a count or a known layout name: "2 channels (FL+FR)" gives 2 from the word before the
// marker, and "5.1(side)" is cut at "(" and found in the table as 6. Once a count marker matches,
// a missing, zero or too large number gives none, without trying the names.
std::optional<std::uint16_t> layout_channels(string_view piece) {
    std::string lower = ascii_lower(piece);
    auto at = count_marker(lower, " channel");
    if (!at) at = count_marker(lower, " channels");
    if (at) {
        auto before = tokens(string_view(lower).substr(0, *at));
        if (before.empty()) return std::nullopt;
        auto count = parse_unsigned<std::uint16_t>(before.back());
        if (!count || *count == 0) return std::nullopt;
        return count;
    }
    // Without a "(", find returns npos and substr keeps the whole piece.
    string_view name = string_view(lower).substr(0, lower.find('('));
    for (const auto& [known, channels] : kNamedLayouts)
        if (name == known) return channels;
    return std::nullopt;
}

// "44.1 kHz" gives 44.1 * 1000, rounded to 44100. The space is part of both suffixes, so a kHz
// piece does not match " Hz".
std::optional<std::uint32_t> sample_rate_of(string_view piece) {
    double factor = 0;
    string_view number;
    if (ends_with(piece, " kHz")) {
        factor = 1000;
        number = piece.substr(0, piece.size() - 4);
    } else if (ends_with(piece, " Hz")) {
        factor = 1;
        number = piece.substr(0, piece.size() - 3);
    } else {
        return std::nullopt;
    }
    auto value = parse_float(trim(number));
    if (!value) return std::nullopt;
    double hz = *value * factor;
    // 4294967295 is the largest 32-bit value; converting a larger or non-finite double to the
    // integer type would be undefined.
    if (!std::isfinite(hz) || hz <= 0 || hz > 4294967295.0) return std::nullopt;
    return static_cast<std::uint32_t>(std::round(hz));
}

// Ends at "(" as well as white space, because splitting at commas leaves pieces such as
// "yuv420p(tv".
string_view leading_word(string_view piece) {
    size_t end = 0;
    while (end < piece.size() && !is_scan_space(piece[end]) && piece[end] != '(') ++end;
    return piece.substr(0, end);
}

// The line must begin with "Stream #", since parse_stream_index skips that many characters unread.
// Only a missing marker, index or codec rejects the line; every other property is searched for on
// its own and stays empty when no piece fits.
std::optional<AudioStreamDetails> parse_audio_stream(string_view line) {
    static constexpr string_view kMarker = ": Audio:";
    size_t marker = line.find(kMarker);
    if (marker == string_view::npos) return std::nullopt;
    string_view rest = trim(line.substr(marker + kMarker.size()));
    std::vector<string_view> pieces = split(rest, ',');
    for (auto& piece : pieces) piece = trim(piece);

    AudioStreamDetails audio;
    // The index stands before the marker and so needs the whole line, while the codec is the first
    // word after it.
    auto index = parse_stream_index(line, marker);
    auto codec = parse_codec(rest);
    if (!index || !codec) return std::nullopt;
    audio.stream_index = std::move(*index);
    audio.codec = std::move(*codec);

    // The first piece that reads as a layout wins, and its text is stored as written, with case
    // and any "(side)" kept.
    for (string_view piece : pieces) {
        if (auto channels = layout_channels(piece)) {
            audio.channels = channels;
            audio.channel_layout = std::string(piece);
            break;
        }
    }
    for (string_view piece : pieces) {
        if (auto rate = sample_rate_of(piece)) {
            audio.sample_rate = rate;
            break;
        }
    }
    for (string_view piece : pieces) {
        string_view word = leading_word(piece);
        if (std::find(kSampleFormats.begin(), kSampleFormats.end(), word) != kSampleFormats.end()) {
            audio.sample_format = std::string(word);
            break;
        }
    }
    // Cutting at "(" puts the bit depth at the start of a part: "s32 (24 bit)" gives "24 bit)",
    // and the text before " bit)" reads as 24. The search uses the whole rest of the line, not the
    // comma pieces.
    for (string_view part : split(rest, '(')) {
        size_t bit = part.find(" bit)");
        if (bit == string_view::npos) continue;
        if (auto bits = parse_unsigned<std::uint32_t>(trim(part.substr(0, bit)))) {
            audio.bits_per_raw_sample = bits;
            break;
        }
    }
    return audio;
}

// ---- video stream lines -----------------------------------------------------

std::optional<std::pair<std::uint32_t, std::uint32_t>> size_token(string_view token) {
    // Punctuation around the size is dropped first, so "[1920x1080]" still reads.
    size_t start = 0, end = token.size();
    while (start < end && !is_ascii_alnum(token[start])) ++start;
    while (end > start && !is_ascii_alnum(token[end - 1])) --end;
    token = token.substr(start, end - start);
    size_t x = token.find('x');
    if (x == string_view::npos) return std::nullopt;
    string_view w = token.substr(0, x), h = token.substr(x + 1);
    if (!all_digits(w) || !all_digits(h)) return std::nullopt;
    auto width = parse_unsigned<std::uint32_t>(w), height = parse_unsigned<std::uint32_t>(h);
    // The zero test also turns away hexadecimal codec tags made of digits only: "0x31637661"
    // splits at the "x" into 0 and 31637661 and would otherwise pass as a size.
    if (!width || !height || *width == 0 || *height == 0) return std::nullopt;
    return std::pair{*width, *height};
}

// The first token of any piece that reads as a size, pieces in order.
std::optional<std::pair<std::uint32_t, std::uint32_t>> first_size(const std::vector<string_view>& pieces) {
    for (string_view piece : pieces)
        for (string_view token : tokens(piece))
            if (auto size = size_token(token)) return size;
    return std::nullopt;
}

std::vector<size_t> positions_of(string_view text, string_view marker) {
    std::vector<size_t> out;
    for (size_t at = text.find(marker); at != string_view::npos; at = text.find(marker, at + marker.size()))
        out.push_back(at);
    return out;
}

using Wide = unsigned __int128;  // products of three 32-bit numbers fit

// True when a and b differ by more than one part in 2,000 of the larger.
bool disagree(Wide a, Wide b) {
    // The smaller is taken from the larger because the type is unsigned and would wrap below zero.
    // Multiplying by 2000 instead of dividing keeps the test exact, and a product of three 32-bit
    // numbers leaves room for that factor in 128 bits.
    Wide difference = a > b ? a - b : b - a;
    return difference * 2000 > std::max(a, b);
}

// Compares a/b with c/d as a*d against c*b, without division. Each pair is checked, because with a
// tolerance two ratios can both agree with a third and still not with each other.
bool ratios_agree(const std::vector<ParsedAspectRatio>& ratios) {
    for (size_t i = 0; i < ratios.size(); ++i)
        for (size_t j = i + 1; j < ratios.size(); ++j)
            if (disagree(Wide(ratios[i].numerator) * ratios[j].denominator,
                         Wide(ratios[j].numerator) * ratios[i].denominator))
                return false;
    return true;
}

// The two texts are set only when the state is Explicit; read_aspect leaves them empty for Absent
// and Invalid.
struct Aspect {
    AspectMetadataState state = AspectMetadataState::Absent;
    std::optional<std::string> sample, display;
};

// A line may carry more than one SAR/DAR pair, so all of them are read and must tell the same
// story. No marker at all gives Absent; one unreadable or contradictory value makes the whole
// result Invalid.
Aspect read_aspect(string_view rest, const std::optional<std::pair<std::uint32_t, std::uint32_t>>& size) {
    auto sar_at = positions_of(rest, "SAR "), dar_at = positions_of(rest, "DAR ");
    if (sar_at.empty() && dar_at.empty()) return {};
    Aspect invalid{AspectMetadataState::Invalid, std::nullopt, std::nullopt};
    if (sar_at.size() != dar_at.size()) return invalid;
    // Markers must alternate as SAR, DAR, SAR, DAR. The later steps pair the lists by index, so
    // any other order would combine values that do not belong together.
    for (size_t i = 0; i < sar_at.size(); ++i) {
        if (!(sar_at[i] < dar_at[i])) return invalid;
        if (i + 1 < sar_at.size() && !(dar_at[i] < sar_at[i + 1])) return invalid;
    }
    std::vector<ParsedAspectRatio> sars, dars;
    for (size_t at : sar_at) {
        // The 4 is the length of the marker "SAR " or "DAR ", space included.
        auto ratio = parse_stream_aspect_ratio_at(rest, at, 4);
        if (!ratio) return invalid;
        sars.push_back(std::move(*ratio));
    }
    for (size_t at : dar_at) {
        auto ratio = parse_stream_aspect_ratio_at(rest, at, 4);
        if (!ratio) return invalid;
        dars.push_back(std::move(*ratio));
    }
    if (!ratios_agree(sars) || !ratios_agree(dars)) return invalid;
    // Checks that SAR * width / height equals DAR within the tolerance. For 853x480 with SAR 1:1
    // and DAR 16:9 this compares 853 * 9 = 7677 with 480 * 16 = 7680; the difference 3 * 2000 =
    // 6000 is below 7680, so they agree. Without a known size the ratios are accepted untested.
    if (size) {
        auto [width, height] = *size;
        for (size_t i = 0; i < sars.size(); ++i)
            if (disagree(Wide(sars[i].numerator) * width * dars[i].denominator,
                         Wide(sars[i].denominator) * height * dars[i].numerator))
                return invalid;
    }
    // The lists are not empty here: at least one marker was found and both counts are equal. The
    // last pair supplies the text, as all pairs agree within the tolerance.
    return {AspectMetadataState::Explicit, sars.back().text, dars.back().text};
}

// Goes by place: the format is the second comma piece, straight after the codec. "h264 (High),
// yuv420p(tv), 1280x720" gives "yuv420p".
std::optional<std::string> pixel_format_of(const std::vector<string_view>& pieces) {
    if (pieces.size() < 2) return std::nullopt;
    string_view word = leading_word(trim(pieces[1]));
    if (word.empty() || word == "none") return std::nullopt;
    for (char c : word)
        if (!is_ascii_alnum(c) && c != '_') return std::nullopt;
    return std::string(word);
}

// ---- progress and totals ------------------------------------------------------

std::optional<double> decoded_duration(string_view text) {
    // Microseconds are preferred, so 1500000 gives 1.5. When that value is missing or is not an
    // unsigned number, the clock form "out_time=" is tried; that key does not match "out_time_us="
    // lines, as the "=" must follow directly.
    if (auto micros = last_progress_value(text, "out_time_us="))
        if (auto value = parse_unsigned<std::uint64_t>(*micros)) return static_cast<double>(*value) / 1e6;
    if (auto stamp = last_progress_value(text, "out_time=")) return parse_ffmpeg_timestamp(*stamp);
    return std::nullopt;
}

std::optional<std::uint64_t> audio_bytes_in(string_view line) {
    static constexpr string_view kMarker = "audio:";
    size_t at = line.find(kMarker);
    if (at == string_view::npos) return std::nullopt;
    auto after = tokens(line.substr(at + kMarker.size()));
    if (after.empty()) return std::nullopt;
    string_view token = after.front();
    // Splits number and unit written without a space: "audio:1024KiB" gives 1024 and "kib", so
    // 1024 * 1024 = 1048576 bytes.
    size_t run = 0;
    while (run < token.size() && (is_ascii_digit(token[run]) || token[run] == '.')) ++run;
    auto amount = parse_float(token.substr(0, run));
    if (!amount) return std::nullopt;
    std::string unit = ascii_lower(token.substr(run));
    // Keys are in lower case to match the lowered unit; "kB" counts 1000 bytes and "KiB" 1024. A
    // unit not listed gives no result rather than a guess.
    static const std::array<std::pair<string_view, double>, 8> kUnits{{{"", 1},
                                                                       {"b", 1},
                                                                       {"kb", 1e3},
                                                                       {"mb", 1e6},
                                                                       {"gb", 1e9},
                                                                       {"kib", 1024.0},
                                                                       {"mib", 1048576.0},
                                                                       {"gib", 1073741824.0}}};
    auto found = std::find_if(kUnits.begin(), kUnits.end(), [&](const auto& u) { return u.first == unit; });
    if (found == kUnits.end()) return std::nullopt;
    double bytes = *amount * found->second;
    constexpr double kTwoToThe64 = 18446744073709551616.0;
    if (!std::isfinite(bytes) || bytes < 0 || bytes > kTwoToThe64) return std::nullopt;
    double rounded = std::round(bytes);
    // An amount of exactly 2^64 passes the range test but does not fit the integer, and casting it
    // would be undefined, so it becomes the largest value.
    if (rounded >= kTwoToThe64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rounded);
}

// The first readable duration wins; "N/A" and unreadable values let the search go on to later
// lines. "Duration: 00:01:30.50, start: 0.0" is cut at the comma and gives 90.5.
std::optional<double> declared_duration(const std::vector<string_view>& all) {
    static constexpr string_view kMarker = "Duration:";
    for (string_view line : all) {
        size_t at = line.find(kMarker);
        if (at == string_view::npos) continue;
        string_view value = line.substr(at + kMarker.size());
        value = trim(value.substr(0, value.find(',')));
        if (value == "N/A") continue;
        if (auto seconds = parse_ffmpeg_timestamp(value)) return seconds;
    }
    return std::nullopt;
}

// The pixel format of every video stream line after the first "Output #",
// in order; nullopt where such a line names none.
std::vector<std::optional<std::string>> output_pixel_formats(string_view text) {
    static constexpr string_view kMarker = "Output #";
    std::vector<std::optional<std::string>> out;
    size_t at = text.find(kMarker);
    if (at == string_view::npos) return out;
    // Indentation must go first, because parse_video_stream counts the characters of "Stream #"
    // from the start of the line. Lines without a video marker give no entry, so entries match
    // video streams in order.
    for (string_view line : lines(text.substr(at + kMarker.size())))
        if (auto video = parse_video_stream(trim_start(line))) out.push_back(video->pixel_format);
    return out;
}

}  // namespace

// Takes what stands between "Stream #" and the marker and cuts it at "[" or "(": "Stream
// #0:1[0x2](eng): Audio:" gives "0:1". The first eight characters are skipped without a check, so
// the caller must pass a line that begins with them.
std::optional<std::string> parse_stream_index(string_view line, size_t marker) {
    static constexpr size_t kAfterStreamHash = 8;  // "Stream #"
    // A marker inside the first eight characters would make the length below wrap around to a huge
    // number.
    if (marker < kAfterStreamHash || marker > line.size()) return std::nullopt;
    string_view index = trim(line.substr(kAfterStreamHash, marker - kAfterStreamHash));
    index = trim(index.substr(0, index.find_first_of("[(")));
    if (index.empty()) return std::nullopt;
    for (char c : index)
        if (!is_ascii_digit(c) && c != ':') return std::nullopt;
    return std::string(index);
}

// "aac (LC), 48000 Hz" gives "aac". A word holding any character outside letters, digits and
// "+-._" is refused whole, not shortened.
std::optional<std::string> parse_codec(string_view text) {
    text = trim_scan_start(text);
    size_t end = 0;
    while (end < text.size() && !is_scan_space(text[end]) && text[end] != ',') ++end;
    string_view codec = text.substr(0, end);
    if (codec.empty()) return std::nullopt;
    for (char c : codec)
        if (!is_ascii_alnum(c) && c != '+' && c != '-' && c != '.' && c != '_') return std::nullopt;
    return std::string(codec);
}

// Subtracting after the first comparison avoids the overflow that adding position and
// marker_length could cause.
std::optional<ParsedAspectRatio> parse_stream_aspect_ratio_at(string_view text, size_t position, size_t marker_length) {
    if (position > text.size() || marker_length > text.size() - position) return std::nullopt;
    auto after = tokens(text.substr(position + marker_length));
    if (after.empty()) return std::nullopt;
    // The closing bracket and separators that FFmpeg's layout leaves on the word are stripped from
    // the end, so "16:9]" becomes "16:9".
    string_view token = after.front();
    while (!token.empty() && (token.back() == ',' || token.back() == ';' || token.back() == ']')) token.remove_suffix(1);
    size_t colon = token.find(':');
    if (colon == string_view::npos || token.find(':', colon + 1) != string_view::npos) return std::nullopt;
    string_view n = token.substr(0, colon), d = token.substr(colon + 1);
    if (!all_digits(n) || !all_digits(d)) return std::nullopt;
    auto numerator = parse_unsigned<std::uint32_t>(n), denominator = parse_unsigned<std::uint32_t>(d);
    if (!numerator || !denominator || *numerator == 0 || *denominator == 0) return std::nullopt;
    // The text keeps the ratio as written, while the numbers serve the comparisons; the ratio is
    // not reduced. Neither number is zero.
    return ParsedAspectRatio{std::string(token), *numerator, *denominator};
}

// Uses the last word before the first marker: "1280x720, 25 fps" with " fps" gives 25. A word with
// a suffix, such as "1k", gives none, and later markers are not tried.
std::optional<double> parse_number_before_marker(string_view text, string_view marker) {
    size_t at = text.find(marker);
    if (at == string_view::npos) return std::nullopt;
    auto before = tokens(text.substr(0, at));
    if (before.empty()) return std::nullopt;
    return parse_finite_non_negative(before.back());
}

// Needs exactly three fields: "01:02:03.5" gives 3600 + 120 + 3.5 = 3723.5. Hours have no upper
// limit short of 64 bits, minutes and seconds must be below 60, and a negative time does not read.
std::optional<double> parse_ffmpeg_timestamp(string_view text) {
    auto fields = split(trim(text), ':');
    if (fields.size() != 3) return std::nullopt;
    auto hours = parse_unsigned<std::uint64_t>(fields[0]);
    auto minutes = parse_unsigned<std::uint64_t>(fields[1]);
    auto seconds = parse_finite_non_negative(fields[2]);
    if (!hours || !minutes || *minutes >= 60 || !seconds || *seconds >= 60) return std::nullopt;
    return static_cast<double>(*hours) * 3600 + static_cast<double>(*minutes) * 60 + *seconds;
}

// Walks backwards line by line, so the latest value is met first. Empty and "N/A" values are
// passed over, which means the result may come from an earlier report. The value is all that
// follows the key on its line.
std::optional<std::string> last_progress_value(string_view text, string_view key) {
    size_t end = text.size();
    while (true) {
        // Both "\r" and "\n" end a piece, since FFmpeg rewrites its status line with "\r". The
        // test for 0 keeps end - 1 from wrapping when the text is empty or begins with a
        // separator.
        size_t separator = end == 0 ? string_view::npos : text.find_last_of("\r\n", end - 1);
        size_t begin = separator == string_view::npos ? 0 : separator + 1;
        string_view piece = trim(text.substr(begin, end - begin));
        if (piece.size() > key.size() && starts_with(piece, key)) {
            string_view value = piece.substr(key.size());
            if (value != "N/A") return std::string(value);
        }
        if (separator == string_view::npos) return std::nullopt;
        end = separator;
    }
}

// Counts UTF-8 characters, not bytes, so the cut never lands inside one. A text with fewer than n
// characters comes back whole.
std::string diagnostic_tail(string_view text, size_t n) {
    if (n == 0) return {};
    size_t start = text.size(), count = 0;
    while (start > 0) {
        --start;
        // Continuation bytes are passed without counting; the count rises at a character's first
        // byte. For n = 2, the end of "abé" is read as A9 (skipped), C3 (1), "b" (2), which gives
        // "bé".
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80 && ++count == n) break;
    }
    return std::string(text.substr(start));
}

// Follows the same rules as parse_audio_stream: the line begins with "Stream #", and only a
// missing marker, index or codec rejects it.
std::optional<VideoStreamDetails> parse_video_stream(string_view line) {
    static constexpr string_view kMarker = ": Video:";
    size_t marker = line.find(kMarker);
    if (marker == string_view::npos) return std::nullopt;
    string_view rest = trim(line.substr(marker + kMarker.size()));
    std::vector<string_view> pieces = split(rest, ',');

    auto index = parse_stream_index(line, marker);
    auto codec = parse_codec(rest);
    if (!index || !codec) return std::nullopt;
    VideoStreamDetails video;
    video.stream_index = std::move(*index);
    video.codec = std::move(*codec);

    // Read before the aspect ratios, which are checked against it. Pieces are untrimmed here; the
    // size reader splits them into words and the pixel format reader trims its own.
    const auto size = first_size(pieces);
    if (size) {
        video.width = size->first;
        video.height = size->second;
    }
    Aspect aspect = read_aspect(rest, size);
    video.aspect_metadata_state = aspect.state;
    video.sample_aspect_ratio = std::move(aspect.sample);
    video.display_aspect_ratio = std::move(aspect.display);
    video.pixel_format = pixel_format_of(pieces);
    // The " tbr" figure stands in only when no number can be read before " fps".
    auto rate = parse_number_before_marker(rest, " fps");
    if (!rate) rate = parse_number_before_marker(rest, " tbr");
    if (rate && *rate > 0) video.frame_rate = rate;
    return video;
}

MediaStreamProbe media_streams_from_ffmpeg_diagnostic(string_view text, bool decode_succeeded) {
    MediaStreamProbe probe;
    probe.decode_succeeded = decode_succeeded;
    const std::vector<string_view> all = lines(text);

    // Stream lines count only between an "Input #" header and the next section, because the output
    // section lists its streams in the same form and would be added as extra inputs.
    bool in_input = false;
    for (string_view raw : all) {
        string_view line = trim_start(raw);
        if (starts_with(line, "Input #")) {
            in_input = true;
            continue;
        }
        if (starts_with(line, "Stream mapping:") || starts_with(line, "Output #") || starts_with(line, "Press [q]")) {
            in_input = false;
            continue;
        }
        if (!in_input || !starts_with(line, "Stream #")) continue;
        // An audio line that cannot be parsed falls through to the video parser, which drops it
        // unless it also holds a video marker.
        if (line.find(": Audio:") != string_view::npos) {
            if (auto audio = parse_audio_stream(line)) {
                probe.audio_stream_details.push_back(std::move(*audio));
                continue;
            }
        }
        if (auto video = parse_video_stream(line)) probe.video_stream_details.push_back(std::move(*video));
    }

    probe.decoded_duration_seconds = decoded_duration(text);
    // FFmpeg pads the frame count with spaces, which parse_unsigned refuses, hence the trim.
    if (auto frames = last_progress_value(text, "frame=")) probe.decoded_video_frames = parse_unsigned<std::uint64_t>(trim(*frames));
    // Searched from the last line up, as the summary stands near the end. Each failed try stores
    // an empty optional, so the field ends up empty when no line fits.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if ((probe.decoded_audio_bytes = audio_bytes_in(*it))) break;
    probe.duration_seconds = declared_duration(all);

    if (decode_succeeded) {
        // The input banner shows a VP8/VP9 stream's side alpha as "yuv420p";
        // only the decoded output, through the libvpx decoder, reveals it.
        auto outputs = output_pixel_formats(text);
        // Streams are paired by position, the first output video with the first input video and so
        // on; the smaller count limits the loop when the lists differ in length. An output without
        // a format compares unequal and changes nothing.
        for (size_t i = 0; i < std::min(outputs.size(), probe.video_stream_details.size()); ++i) {
            auto& input = probe.video_stream_details[i];
            if ((input.codec == "vp8" || input.codec == "vp9") && outputs[i] == "yuva420p") input.pixel_format = "yuva420p";
        }
    }

    // The codec lists are built from the finished detail lists, so they have the same order and
    // length; code that adds streams must do so above this point.
    for (const auto& audio : probe.audio_stream_details) probe.audio_codecs.push_back(audio.codec);
    for (const auto& video : probe.video_stream_details) probe.video_codecs.push_back(video.codec);
    return probe;
}

const char* aspect_metadata_state_name(AspectMetadataState state) {
    switch (state) {
        case AspectMetadataState::Absent: return "absent";
        case AspectMetadataState::Explicit: return "explicit";
        case AspectMetadataState::Invalid: return "invalid";
    }
    // Reached only for a value outside the enumerators. The switch has no default, so compilers
    // can warn when a new state is not handled.
    return "invalid";
}

namespace {

// An empty optional becomes an explicit null, so the key is present whether or not the value was
// found.
template <class T>
shell::OrderedJson or_null(const std::optional<T>& value) {
    return value ? shell::OrderedJson(*value) : shell::OrderedJson(nullptr);
}

}  // namespace

// Writes the same set of keys for every probe, with nulls for unknown values and empty arrays when
// there are no streams.
shell::OrderedJson to_json(const MediaStreamProbe& probe) {
    using shell::OrderedJson;
    OrderedJson audio = OrderedJson::array();
    for (const auto& a : probe.audio_stream_details) {
        OrderedJson item = OrderedJson::object();
        item["streamIndex"] = a.stream_index;
        item["codec"] = a.codec;
        item["sampleRate"] = or_null(a.sample_rate);
        item["channels"] = or_null(a.channels);
        item["channelLayout"] = or_null(a.channel_layout);
        item["sampleFormat"] = or_null(a.sample_format);
        item["bitsPerRawSample"] = or_null(a.bits_per_raw_sample);
        audio.push_back(std::move(item));
    }
    OrderedJson video = OrderedJson::array();
    for (const auto& v : probe.video_stream_details) {
        OrderedJson item = OrderedJson::object();
        item["streamIndex"] = v.stream_index;
        item["codec"] = v.codec;
        item["pixelFormat"] = or_null(v.pixel_format);
        item["width"] = or_null(v.width);
        item["height"] = or_null(v.height);
        item["frameRate"] = or_null(v.frame_rate);
        item["sampleAspectRatio"] = or_null(v.sample_aspect_ratio);
        item["displayAspectRatio"] = or_null(v.display_aspect_ratio);
        // The state is always a word, not null, so a reader can tell missing ratios from
        // contradictory ones even though both ratio fields are null in either case.
        item["aspectMetadataState"] = aspect_metadata_state_name(v.aspect_metadata_state);
        video.push_back(std::move(item));
    }
    OrderedJson out = OrderedJson::object();
    // These two keys hold counts; the streams themselves are under the "Details" keys below.
    out["audioStreams"] = probe.audio_stream_details.size();
    out["videoStreams"] = probe.video_stream_details.size();
    out["audioCodecs"] = probe.audio_codecs;
    out["videoCodecs"] = probe.video_codecs;
    // The arrays are moved, not copied, so audio and video must not be read after this.
    out["audioStreamDetails"] = std::move(audio);
    out["videoStreamDetails"] = std::move(video);
    out["durationSeconds"] = or_null(probe.duration_seconds);
    out["decodedDurationSeconds"] = or_null(probe.decoded_duration_seconds);
    out["decodedVideoFrames"] = or_null(probe.decoded_video_frames);
    out["decodedAudioBytes"] = or_null(probe.decoded_audio_bytes);
    out["decodeSucceeded"] = probe.decode_succeeded;
    return out;
}

}  // namespace media_probe
