#include "conversion_jobs/commands.h"

#include "app/commands.h"
#include "conversion_jobs/jobs.h"

namespace conversion_jobs {
namespace {

shell::Result<shell::Json> null_or(shell::Status status) {
    if (!status) return status.take_error();
    return shell::Json(nullptr);
}

}  // namespace

void register_commands() {
    using app::ArgType;
    using app::Call;
    using app::Mode;
    const std::vector<app::Arg> id_arg{{"conversionId", ArgType::String}};
    app::register_command({"begin_conversion", Mode::Sync, id_arg, [](const Call& call) {
                               return null_or(begin(call.label, call.string("conversionId")));
                           }});
    // Async: killing groups and deleting outputs may block on the disk.
    app::register_command({"cancel_conversion", Mode::Async, id_arg, [](const Call& call) {
                               return null_or(cancel(call.label, call.string("conversionId")));
                           }});
    app::register_command({"finish_conversion", Mode::Sync, id_arg, [](const Call& call) {
                               return null_or(finish(call.label, call.string("conversionId")));
                           }});
}

}  // namespace conversion_jobs
