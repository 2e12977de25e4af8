/*
 * Registers two asynchronous commands whose bodies are thin adapters. Each passes the calling
 * window's label and the declared arguments to a function that does the work, then wraps its
 * string as JSON or hands its error back unchanged.
 */
#include "compression_editor/commands.h"

#include "compression_editor/gif_movie.h"
#include "compression_editor/poster.h"
#include "shell/commands.h"

namespace compression_editor {

void register_commands() {
    using shell::commands::ArgType;
    using shell::commands::Call;
    using shell::commands::Mode;
    using shell::commands::register_command;
    register_command({"quick_editor_poster",
                      Mode::Async,
                      {{"path", ArgType::String}, {"position", ArgType::Number}},
                      [](const Call& call) -> shell::Result<shell::Json> {
                          auto poster = quick_editor_poster(call.label, call.string("path"), call.number("position"));
                          if (!poster) return poster.take_error();
                          return shell::Json(poster.value());
                      }});
    register_command({"gif_preview_movie",
                      Mode::Async,
                      {{"path", ArgType::String}},
                      [](const Call& call) -> shell::Result<shell::Json> {
                          // gif_preview_movie answers kInvalidGifPreview unless the label is a
                          // converter window and the path is an owned preview with a .gif
                          // extension, so neither is tested here.
                          auto movie = gif_preview_movie(call.label, call.string("path"));
                          if (!movie) return movie.take_error();
                          return shell::Json(movie.value());
                      }});
}

}  // namespace compression_editor
