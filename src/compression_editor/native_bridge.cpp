/*
 * Answers four commands for a native editor by checking their arguments and then returning null or
 * a fixed refusal. Each handler tests its conditions in a set order and stops at the first that
 * fails, so the order decides which sentence the page gets. The checks on windows, selections and
 * previews come from shared helpers, while label values are checked here. Calls don't depend on
 * one another, because no handler keeps state.
 */
#include "compression_editor/native_bridge.h"

#include <cmath>
#include <string>

#include "compression_editor/editor.h"
#include "compression_editor/source_headers.h"
#include "shell/commands.h"
#include "shell/window_roles.h"

namespace compression_editor {
namespace {

using shell::commands::Arg;
using shell::commands::ArgType;
using shell::commands::Call;
using shell::commands::Need;

// `labels` is a map of texts; the channel's reader only knows it is a map.
std::optional<std::string> labels_error(const Call& call) {
    // Stops at the first value that is not a text: with one label set to "Crop" and the next to 3,
    // the error names the type found for the 3. An empty map passes.
    for (const auto& [key, value] : call.json("labels").items()) {
        (void)key;
        if (!value.is_string())
            return "invalid args `labels` for command `" + call.name +
                   "`: invalid type: " + shell::commands::found_text(value) + ", expected a string";
    }
    return std::nullopt;
}

shell::Result<shell::Json> update_compression_preview(const Call& call) {
    if (!is_converter_window(call.label)) return shell::fail("Preview is only available to a converter window");
    // Absent optional arguments are skipped, so a call with just editorId and generation passes
    // once its window is accepted.
    if (call.has("path") && !is_owned_preview(call.string("path"))) return shell::fail("Invalid compression preview file");
    if (call.has("estimatedBytes")) {
        double estimate = call.number("estimatedBytes");
        // Both tests are needed: infinity is above zero, and NaN compares false with <= 0, so the
        // second test alone would let either through. An estimate of 0 is refused, 0.5 is
        // accepted.
        if (!std::isfinite(estimate) || estimate <= 0) return shell::fail("Invalid preview size estimate");
    }
    if (call.has("playbackPath") && !is_owned_preview(call.string("playbackPath")))
        return shell::fail("Invalid playback preview file");
    // null is the success answer; the accepted values are not handed to anything else.
    return shell::Json(nullptr);
}

shell::Result<shell::Json> core_audio_source_precision(const Call& call) {
    // The source check goes first, so a path that fails it gets this sentence instead of the
    // platform one.
    if (!passes_source_check(call.label, call.string("path"))) return shell::fail("The audio source is no longer available");
    return shell::fail("Core Audio conversion is only available on macOS");
}

shell::Result<shell::Json> choose_quick_edit(const Call& call) {
    // Labels are checked before the files, so a call that is wrong in both gets the argument
    // error.
    if (auto error = labels_error(call)) return shell::fail(*error);
    const auto files = call.strings("files");
    // The main window goes through validate_selection here like any other, whereas
    // check_metadata_request treats it separately.
    if (!validate_selection(call.label, files)) return shell::fail(kSelectionGone);
    const std::string mode = call.string("mode");
    // The metadata needs one entry per file: two files with one entry are refused in the same
    // words as an unknown mode. Only the count is compared; the entries themselves are not read.
    if ((mode != "crop" && mode != "trim") || call.json("metadata").size() != files.size())
        return shell::fail("Invalid editor mode");
    // Even a request that passes every check ends in an error, so callers have to expect a refusal
    // as the regular outcome.
    return shell::fail("The native editor requires macOS");
}

shell::Result<shell::Json> choose_compression(const Call& call) {
    if (auto error = labels_error(call)) return shell::fail(*error);
    // The role comes before the selection, so a window that is no worker gets this sentence
    // whatever files it names.
    if (!shell::window_roles::is_worker(call.label))
        return shell::fail("The compression editor is only available to the right-click worker");
    // The caller is a worker now, so the editor's selection rule is exactly
    // this one: at least one file, each absolute, regular and in the
    // run-time scope, with no exception for owned previews.
    if (!validate_selection(call.label, call.strings("files")))
        return shell::fail("The compression selection is no longer available");
    return shell::fail("The native compression editor requires macOS");
}

}  // namespace

void register_native_bridge_commands() {
    using shell::commands::Mode;
    using shell::commands::register_command;
    // path, estimatedBytes and playbackPath are optional, which is why the handler asks call.has
    // before reading them. Making another argument optional calls for the same test wherever it is
    // read.
    register_command({"update_compression_preview",
                      Mode::Async,
                      {{"editorId", ArgType::String},
                       {"generation", ArgType::Unsigned},
                       {"path", ArgType::String, Need::Optional},
                       {"error", ArgType::String, Need::Optional},
                       {"stage", ArgType::String, Need::Optional},
                       {"start", ArgType::Number, Need::Optional},
                       {"position", ArgType::Number, Need::Optional},
                       {"poster", ArgType::Bool, Need::Optional},
                       {"estimatedBytes", ArgType::Number, Need::Optional},
                       {"processing", ArgType::Bool, Need::Optional},
                       {"sourcePreview", ArgType::Bool, Need::Optional},
                       {"video", ArgType::Bool, Need::Optional},
                       {"framePreview", ArgType::Bool, Need::Optional},
                       {"playbackPath", ArgType::String, Need::Optional}},
                      update_compression_preview});
    register_command({"core_audio_source_precision", Mode::Async, {{"path", ArgType::String}}, core_audio_source_precision});
    // labels and metadata are declared by their outer shape only. The handler itself checks that
    // label values are texts and that the metadata count matches the files.
    register_command({"choose_quick_edit",
                      Mode::Async,
                      {{"files", ArgType::StringList},
                       {"labels", ArgType::Object},
                       {"editorId", ArgType::String},
                       {"mode", ArgType::String},
                       {"metadata", ArgType::List}},
                      choose_quick_edit});
    register_command({"choose_compression",
                      Mode::Async,
                      {{"files", ArgType::StringList},
                       {"labels", ArgType::Object},
                       {"editorId", ArgType::String},
                       {"losslessIndicators", ArgType::List, Need::Optional},
                       {"compressionControls", ArgType::List, Need::Optional}},
                      choose_compression});
}

}  // namespace compression_editor
