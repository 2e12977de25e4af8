/*
 * Exposes the editor's inspection functions as page commands by turning call arguments into C++
 * values and results into JSON. Each handler reads its arguments, calls the function behind it and
 * passes an error on unchanged. The argument types listed at registration have to agree with how
 * the handler reads them. Boolean lists need a second look, because ArgType::List says nothing
 * about the elements. Registration also brings in the native-bridge commands.
 */
#include "compression_editor/inspection_commands.h"

#include "compression_editor/editor.h"
#include "compression_editor/encoder_pixels.h"
#include "compression_editor/metadata.h"
#include "compression_editor/native_bridge.h"
#include "compression_editor/source_headers.h"
#include "shell/commands.h"
#include "tool_runner/runner.h"

namespace compression_editor {
namespace {

using shell::commands::ArgType;
using shell::commands::Call;

// A list of booleans; the channel's reader only knows it is a list.
shell::Result<std::vector<bool>> booleans(const Call& call, const char* key) {
    // The first element that is not a boolean ends the reading, so [true, 1] fails on the 1 and no
    // partial list comes back.
    std::vector<bool> values;
    for (const auto& item : call.json(key)) {
        if (!item.is_boolean())
            return shell::fail(std::string("invalid args `") + key + "` for command `" + call.name +
                               "`: invalid type: " + shell::commands::found_text(item) + ", expected a boolean");
        values.push_back(item.get<bool>());
    }
    return values;
}

shell::Result<shell::Json> metadata_command(const Call& call) {
    // Both lists are converted before any file is looked at, temporal first, so a call with bad
    // elements in both reports temporal.
    auto temporal = booleans(call, "temporal");
    if (!temporal) return temporal.take_error();
    auto video = booleans(call, "video");
    if (!video) return video.take_error();
    // The braces fill MetadataRequest in its declared order: files, temporal, video, mode. The two
    // boolean lists share a type, so swapping them would still compile.
    return quick_editor_metadata(call.label, {call.strings("files"), std::move(temporal.value()),
                                              std::move(video.value()), call.string("mode")});
}

shell::Result<shell::Json> encoder_pixels_command(const Call& call) {
    // The window is checked before the tool is looked up, so a refused window starts no work.
    if (!is_converter_window(call.label)) return shell::fail("Open encoding settings in the converter");
    auto map = installed_encoder_pixels(tool_runner::ffmpeg_executable(call.string("manualToolPath")));
    if (!map) return map.take_error();
    return shell::Json(map.value());
}

shell::Result<shell::Json> source_headers_command(const Call& call) {
    auto text = compression_source_headers(call.label, call.string("path"), call.string("manualToolPath"));
    if (!text) return text.take_error();
    return shell::Json(text.value());
}

shell::Result<shell::Json> sources_headers_command(const Call& call) {
    auto texts = compression_sources_headers(call.label, call.strings("paths"), call.string("manualToolPath"));
    if (!texts) return texts.take_error();
    shell::Json answer = shell::Json::array();
    // An entry without a text becomes null instead of being dropped or failing the call. Texts a,
    // none and c answer [a, null, c], so every entry keeps its place.
    for (auto& text : texts.value()) answer.push_back(text ? shell::Json(std::move(*text)) : shell::Json(nullptr));
    return answer;
}

}  // namespace

void register_inspection_commands() {
    using shell::commands::Mode;
    using shell::commands::register_command;
    register_command({"quick_editor_metadata",
                      Mode::Async,
                      {{"files", ArgType::StringList},
                       {"temporal", ArgType::List},
                       {"video", ArgType::List},
                       {"mode", ArgType::String}},
                      metadata_command});
    register_command({"video_encoder_pixel_formats", Mode::Async, {{"manualToolPath", ArgType::String}},
                      encoder_pixels_command});
    register_command({"compression_source_headers",
                      Mode::Async,
                      {{"path", ArgType::String}, {"manualToolPath", ArgType::String}},
                      source_headers_command});
    register_command({"compression_sources_headers",
                      Mode::Async,
                      {{"paths", ArgType::StringList}, {"manualToolPath", ArgType::String}},
                      sources_headers_command});
    register_native_bridge_commands();
}

}  // namespace compression_editor
