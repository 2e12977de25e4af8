// The native format commands on the command channel.
#pragma once

namespace format_native {

// check_raw_support, render_pdf_pages and sample_pdf_preview, all on the
// worker pool.
void register_commands();

}  // namespace format_native
