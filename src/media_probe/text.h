// Small text rules the transparency and layout passes share.
#pragma once

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace media_probe {

// The extension of the path's last component, ASCII-lower-cased: the text
// after its last "." when that dot is not the name's first character.
// nullopt for no extension, for "." and "..", and for text that is not
// valid UTF-8. "a." gives "".
inline std::optional<std::string> lower_extension(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string_view extension = name.substr(dot + 1);
    if (!g_utf8_validate(extension.data(), static_cast<gssize>(extension.size()), nullptr)) return std::nullopt;
    std::string lower(extension);
    for (char& c : lower) c = g_ascii_tolower(c);
    return lower;
}

// The text without Unicode white space at either end; `text` must be valid
// UTF-8 (what lossy_utf8 gives). Every caller here decodes lossily first.
inline std::string_view trim(std::string_view text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
    while (end > begin) {
        const char* last = g_utf8_find_prev_char(begin, end);
        if (!last || !g_unichar_isspace(g_utf8_get_char(last))) break;
        end = last;
    }
    return {begin, static_cast<size_t>(end - begin)};
}

// Lines cut at "\n", one "\r" before it dropped; the views point into `text`.
inline std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
    return lines;
}

}  // namespace media_probe
