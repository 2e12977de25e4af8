/*
 * Lets the page open, cancel and close conversions. Each handler pairs the calling window's label
 * with the page's conversionId, so a page names jobs of its own window alone, and turns the
 * resulting status into the command's answer.
 */
#include "conversion_jobs/commands.h"

#include "shell/commands.h"
#include "conversion_jobs/jobs.h"

namespace conversion_jobs {
namespace {

// A status carries no value, so success is answered with JSON null; a failure passes its error on
// unchanged.
shell::Result<shell::Json> null_or(shell::Status status) {
    if (!status) return status.take_error();
    return shell::Json(nullptr);
}

}  // namespace

void register_commands() {
    using shell::commands::ArgType;
    using shell::commands::Call;
    using shell::commands::Mode;
    const std::vector<shell::commands::Arg> id_arg{{"conversionId", ArgType::String}};
    shell::commands::register_command({"begin_conversion", Mode::Sync, id_arg, [](const Call& call) {
                               return null_or(begin(call.label, call.string("conversionId")));
                           }});
    // Async: killing groups and deleting outputs may block on the disk.
    shell::commands::register_command({"cancel_conversion", Mode::Async, id_arg, [](const Call& call) {
                               return null_or(cancel(call.label, call.string("conversionId")));
                           }});
    shell::commands::register_command({"finish_conversion", Mode::Sync, id_arg, [](const Call& call) {
                               return null_or(finish(call.label, call.string("conversionId")));
                           }});
}

}  // namespace conversion_jobs
