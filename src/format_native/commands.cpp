/*
 * Connects three channel commands to the functions that do the work, turning arguments into
 * request structs and results into JSON or an error. The RAW command checks the calling window
 * here, before any probe runs. The PDF commands only pass the label along, because their functions
 * check the window, path and numbers themselves and answer with a Status that refusal converts.
 */
#include "format_native/commands.h"

#include "format_native/pdf_commands.h"
#include "format_native/raw_support.h"
#include "shell/commands.h"

namespace format_native {
namespace {

using namespace shell::commands;
using shell::Json;

constexpr const char* kRawCheckWindows = "Check RAW support from the main window, Settings or tool setup";

// The stored ImageMagick is every window's tool: only the windows that set
// tools up may switch it.
bool may_check_raw(const std::string& label) { return label == "main" || label == "settings" || label == "tool-setup"; }

shell::Result<Json> refusal(shell::Status status) {
    if (!status) return status.take_error();
    return Json(nullptr);  // unreachable on this platform: both commands always refuse
}

}  // namespace

void register_commands() {
    // Two ImageMagick runs of up to 90 s each: never on the event loop.
    register_command({"check_raw_support", Mode::Async, {}, [](const Call& call) -> shell::Result<Json> {
                          // Checked before the probes, because a successful check may store
                          // another ImageMagick location.
                          if (!may_check_raw(call.label)) return shell::fail(kRawCheckWindows);
                          auto answer = check_raw_support();
                          if (!answer) return answer.take_error();
                          return Json(answer.value());
                      }});
    register_command({"render_pdf_pages",
                      Mode::Async,
                      {{"conversionId", ArgType::String, Need::Optional},
                       {"filePath", ArgType::String},
                       {"scale", ArgType::Number, Need::Optional},
                       {"page", ArgType::Unsigned, Need::Optional},
                       {"transparent", ArgType::Bool, Need::Optional}},
                      [](const Call& call) -> shell::Result<Json> {
                          RenderRequest request{call.label, call.string("filePath"), 2.0};
                          // An absent scale leaves the 2.0 set above; one that was sent goes on
                          // unchanged, so 0 is refused by check_render_scale and not replaced by
                          // the default.
                          if (call.has("scale")) request.scale = call.number("scale");
                          return refusal(render_pdf_pages(request));
                      }});
    register_command({"sample_pdf_preview",
                      Mode::Async,
                      {{"filePath", ArgType::String}, {"pages", ArgType::Integer}, {"poster", ArgType::Bool, Need::Optional}},
                      [](const Call& call) -> shell::Result<Json> {
                          // Read as a signed number, so 0 or -1 keeps its value and fails the 1..3
                          // test in sample_pdf_preview.
                          SampleRequest request{call.label, call.string("filePath"), call.json("pages").get<long long>()};
                          return refusal(sample_pdf_preview(request));
                      }});
}

}  // namespace format_native
