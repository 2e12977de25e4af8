// The page's three conversion commands: begin_conversion, cancel_conversion,
// finish_conversion. The calling window's label is the first half of the key.
#pragma once

namespace conversion_jobs {

void register_commands();

}  // namespace conversion_jobs
