// The editor's inspection commands: quick_editor_metadata,
// video_encoder_pixel_formats, compression_source_headers,
// compression_sources_headers, and the
// native-editor commands of native_bridge.h.
#pragma once

namespace compression_editor {

void register_inspection_commands();

}  // namespace compression_editor
