#include "compression_editor/source_headers.h"

#include "compression_editor/editor.h"
#include "conversion_jobs/fd.h"
#include "media_probe/probe.h"
#include "tool_runner/runner.h"

#include <cstdlib>
#include <regex>

namespace compression_editor {

bool passes_source_check(const std::string& label, const std::string& path) {
    return is_converter_window(label) && (is_selected_file(path) || is_owned_preview(path));
}

std::vector<std::string> source_header_arguments(const std::string& path) {
    std::vector<std::string> args{"-nostdin", "-hide_banner"};
    for (auto& arg : media_probe::ffmpeg_probe_input_arguments(path)) args.push_back(std::move(arg));
    return args;
}

shell::Result<std::string> compression_source_headers(const std::string& label, const std::string& path,
                                                      const std::string& manual_tool_path) {
    if (!passes_source_check(label, path)) return shell::fail(kSourceGone);
    const std::string program = tool_runner::ffmpeg_executable(manual_tool_path);
    auto run = ffmpeg_editor_command(program, source_header_arguments(path), {"ffmpeg", {{path}, {}, {}, {}}});
    if (!run) return run.take_error();
    return conversion_jobs::lossy_utf8(run.value().stderr_bytes);
}

namespace {

// "Input #3, wav, from …", "  Stream #3:0: Audio: …" and "… for Input Stream #3.0 : …"
// read as the only input's, so each text is what a read of that file alone prints.
const std::regex kInputLine(R"(^Input #(\d+), )");
const std::regex kStreamNumber(R"(^(\s*(?:Stream|Chapter) #)\d+([:.]))");
const std::regex kInputStreamNumber(R"((Input Stream #)\d+\.)");

bool indented(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

}  // namespace

std::vector<std::optional<std::string>> split_source_headers(const std::string& text, std::size_t count) {
    std::vector<std::optional<std::string>> texts(count);
    // FFmpeg opens the inputs in order and prints each one's section, indented
    // beneath its "Input #N" line, once it is open; what it says while opening
    // one (guessed layouts, warnings) comes before that section.
    std::string pending;
    std::size_t next = 0;  // the input whose section comes next
    bool in_section = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(start, end - start);
        start = end;
        std::smatch input;
        if (std::regex_search(line, input, kInputLine)) {
            // A section out of order is no file's, and nothing after it is trusted.
            if (next >= count || std::strtoull(input[1].str().c_str(), nullptr, 10) != next) return texts;
            texts[next] = pending + std::regex_replace(line, kInputLine, "Input #0, ", std::regex_constants::format_first_only);
            pending.clear();
            ++next;
            in_section = true;
        } else if (in_section && indented(line)) {
            *texts[next - 1] += std::regex_replace(line, kStreamNumber, "$010$2", std::regex_constants::format_first_only);
        } else {
            in_section = false;
            pending += std::regex_replace(line, kInputStreamNumber, "$010.");
        }
    }
    // The closing words after the last section ("At least one output file
    // must be specified") belong to every read; after a failed input they
    // are that input's own error, which its read alone will print.
    if (next == count)
        for (auto& t : texts) *t += pending;
    return texts;
}

shell::Result<std::vector<std::optional<std::string>>> compression_sources_headers(
    const std::string& label, const std::vector<std::string>& paths, const std::string& manual_tool_path) {
    for (const auto& path : paths)
        if (!passes_source_check(label, path)) return shell::fail(kSourceGone);
    if (paths.empty()) return std::vector<std::optional<std::string>>{};
    std::vector<std::string> args{"-nostdin", "-hide_banner"};
    for (const auto& path : paths)
        for (auto& arg : media_probe::ffmpeg_probe_input_arguments(path)) args.push_back(std::move(arg));
    const std::string program = tool_runner::ffmpeg_executable(manual_tool_path);
    auto run = ffmpeg_editor_command(program, args, {"ffmpeg", {paths, {}, {}, {}}});
    if (!run) return run.take_error();
    return split_source_headers(conversion_jobs::lossy_utf8(run.value().stderr_bytes), paths.size());
}

}  // namespace compression_editor
