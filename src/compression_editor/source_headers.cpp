#include "compression_editor/source_headers.h"

#include "compression_editor/editor.h"
#include "conversion_jobs/fd.h"
#include "media_probe/probe.h"
#include "tool_runner/runner.h"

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

}  // namespace compression_editor
