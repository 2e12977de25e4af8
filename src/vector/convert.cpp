/*
 * Picks the route for a conversion from the input's extension and the requested format, both
 * lower-cased. SVG to SVG is read and written again without rendering, SVG to a picture is
 * rendered, and a picture to SVG is traced with settings from the extra arguments. Any other pair,
 * such as PNG to JPEG, ends in the unsupported sentence. The file's contents play no part in the
 * choice.
 */
#include "vector/convert.h"

#include <glib.h>

#include "vector/options.h"
#include "vector/svg.h"
#include "vector/trace.h"

namespace vector {
namespace {

std::string lower(const std::string& text) {
    g_autofree char* down = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
    return down ? std::string(down) : text;
}

bool one_of(const std::string& value, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (value == name) return true;
    return false;
}

}  // namespace

std::optional<std::string> file_extension(const std::string& path) {
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    if (size_t slash = name.find_last_of('/'); slash != std::string::npos) name = name.substr(slash + 1);
    // ".." would otherwise give an empty extension, its last dot being at index 1.
    if (name == "..") return std::nullopt;
    size_t dot = name.find_last_of('.');
    // "a.tar.gz" gives "gz", and "name." gives an empty extension, which is not the same as none.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

shell::Status convert_vector_graphic_blocking(const std::string& input_path, const std::string& output_path,
                                              const std::string& output_format,
                                              const std::optional<std::vector<std::string>>& extra_args) {
    auto raw = file_extension(input_path);
    // g_utf8_strdown needs valid UTF-8, so an extension that is not ends here.
    if (!raw || !g_utf8_validate(raw->data(), static_cast<gssize>(raw->size()), nullptr))
        return shell::fail("Could not determine file extension for " + input_path);
    const std::string extension = lower(*raw);
    const std::string format = g_utf8_validate(output_format.data(), static_cast<gssize>(output_format.size()), nullptr)
                                   ? lower(output_format)
                                   : output_format;
    const bool vector_in = one_of(extension, {"svg", "svgz"});
    const bool raster_in = one_of(extension, {"png", "jpg", "jpeg", "webp"});

    // Covers a change of packing too: svgz to svg unpacks, svg to svgz packs, and equal formats
    // are rewritten.
    if (vector_in && one_of(format, {"svg", "svgz"})) {
        auto bytes = read_svg_bytes(input_path, extension);
        if (!bytes) return bytes.take_error();
        return format == "svg" ? write_plain_svg(bytes.value(), output_path) : write_svgz(bytes.value(), output_path);
    }
    if (vector_in && one_of(format, {"png", "jpg", "jpeg", "webp"}))
        return render_svg_to_raster(input_path, output_path, format);
    if (raster_in && one_of(format, {"svg", "svgz"})) {
        // Every option is read before the picture is looked at.
        auto config = read_tracing_config(extra_args.value_or(std::vector<std::string>{}));
        if (!config) return config.take_error();
        return trace_raster_to_svg(input_path, output_path, format, config.value());
    }
    return shell::fail("Unsupported vector conversion: " + extension + " to " + format);
}

}  // namespace vector
