// The editor commands that serve a native editor window on another platform.
// Here they keep their arguments and their checks, so every caller meets the
// same refusals in the same order, and then do nothing or refuse. Nothing is
// stored, started or created.
#pragma once

namespace compression_editor {

// update_compression_preview (null), core_audio_source_precision,
// choose_quick_edit and choose_compression (always a refusal).
void register_native_bridge_commands();

}  // namespace compression_editor
