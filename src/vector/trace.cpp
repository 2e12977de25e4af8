/*
 * Turns a raster file into an SVG or gzipped SVG through a caller-supplied tracer. The input's
 * size is read first, and a WebP or oversized input is decoded into a temporary PNG that the
 * tracer gets instead. The tracer writes plain SVG, either straight to the output or, for svgz, to
 * a temporary file. If the working copy was scaled, the root element is then patched so the
 * drawing shows at the source size; compression comes last, so it picks up that patch. Errors
 * travel back as text with the failing stage put in front, and temporary files go when the
 * function returns.
 */
#include "vector/trace.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "shell/paths.h"
#include "vector/codecs.h"
#include "vector/svg.h"
#include "vector/tracer.h"

namespace vector {
namespace {

// Only builds a name from a random UUID; the file itself is created later by whoever writes to it.
std::string temp_name(const char* prefix, const char* extension) {
    g_autofree char* uuid = g_uuid_string_random();
    return shell::paths::temp_dir() + "/" + prefix + uuid + extension;
}

shell::Result<std::string> read_text(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return shell::fail(std::strerror(errno));
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt the read before any data arrives; that is no failure, so it is
        // tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may overwrite errno, so the read's error is kept first.
            int error = errno;
            ::close(fd);
            return shell::fail(std::strerror(error));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
}

shell::Status write_text(const std::string& path, const std::string& text) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; an existing
    // regular file is emptied and rewritten.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return shell::fail(std::strerror(errno));
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int error = errno;
            ::close(fd);
            return shell::fail(std::strerror(error));
        }
        // write may take fewer bytes than offered, so the loop goes on from where it stopped.
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) return shell::fail(std::strerror(errno));
    return shell::ok();
}

std::string size_text(ImageSize size) {
    return "width=\"" + std::to_string(size.width) + "\" height=\"" + std::to_string(size.height) + "\"";
}

bool is_webp(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    // The dot must not lead the name: "a.WebP" matches, a file called just ".webp" does not.
    return dot != std::string::npos && dot > 0 && g_ascii_strcasecmp(name.c_str() + dot + 1, "webp") == 0;
}

// Removes its files however the trace ends.
struct Cleanup {
    std::vector<std::string> paths;
    ~Cleanup() {
        for (const auto& path : paths) ::unlink(path.c_str());
    }
};

}  // namespace

shell::Status trace_file(const std::string& input, const std::string& svg_path, const TracingConfig& config) {
    auto image = codecs::decode(input);
    if (!image) return image.take_error();
    return write_text(svg_path, trace_pixels(image.value(), config));
}

ImageSize working_size(ImageSize source) {
    if (source.width <= kMaxTracingSide && source.height <= kMaxTracingSide) return source;
    // The tighter side decides: 4000x1000 gives min(0.4, 1.6) = 0.4, hence 1600x400. A thin side
    // is held at one pixel: 10000x2 gives 0.16, and 0.32 would round to 0.
    double factor = std::min(double(kMaxTracingSide) / source.width, double(kMaxTracingSide) / source.height);
    auto side = [&](uint32_t length) { return uint32_t(std::max(1.0, std::round(length * factor))); };
    return {side(source.width), side(source.height)};
}

shell::Result<std::string> restore_vector_viewport(std::string svg, ImageSize source, ImageSize working) {
    size_t start = svg.find("<svg ");
    if (start == std::string::npos) return shell::fail("Traced output is missing its SVG root");
    size_t end = svg.find('>', start);
    if (end == std::string::npos) return shell::fail("Traced SVG root is incomplete");
    std::string tag = svg.substr(start, end - start);
    const std::string wanted = size_text(working);
    // The match is literal, so attribute order, spacing and quotes must be exactly those of
    // size_text.
    size_t at = tag.find(wanted);
    if (at == std::string::npos) return shell::fail("Traced SVG dimensions do not match the working raster");
    // Rounding can change the proportions, so "none" lets each axis stretch by itself: a 1600x1
    // viewBox still fills 10000x2.
    tag.replace(at, wanted.size(),
                size_text(source) + " viewBox=\"0 0 " + std::to_string(working.width) + " " +
                    std::to_string(working.height) + "\" preserveAspectRatio=\"none\"");
    svg.replace(start, end - start, tag);
    return svg;
}

shell::Status trace_raster_to_svg(const std::string& input_path, const std::string& output_path,
                                  const std::string& format, const TracingConfig& config, const Tracer& tracer) {
    auto size = codecs::read_size(input_path);
    if (!size) return shell::fail("Could not inspect vector input " + input_path + ": " + size.error());
    const ImageSize source = size.value();
    const ImageSize working = working_size(source);
    Cleanup cleanup;

    std::string tracer_input = input_path;
    bool copied = false;
    if (is_webp(input_path) || !(working == source)) {
        auto image = codecs::decode(input_path);
        if (!image) return shell::fail("Could not decode vector input " + input_path + ": " + image.error());
        std::string copy = temp_name("tracekit-working-", ".png");
        // Listed before saving, so a partly written copy is removed as well.
        cleanup.paths.push_back(copy);
        auto saved = working == source
                         ? codecs::save_png(image.value(), copy)
                         : codecs::save_png(codecs::scale_bilinear(image.value(), working.width, working.height), copy);
        if (!saved)
            return shell::fail("Could not prepare normalized vector input " + input_path + ": " + saved.error());
        tracer_input = copy;
        copied = true;
    }

    std::string target = output_path;
    if (format == "svgz") {
        target = temp_name("tracekit-", ".svg");
        cleanup.paths.push_back(target);
    }
    if (auto traced = tracer(tracer_input, target, config); !traced)
        return shell::fail("Tracekit conversion failed: " + traced.error());

    if (copied) {
        auto original = codecs::read_size(input_path);
        if (!original) return shell::fail("Could not inspect original vector dimensions: " + original.error());
        auto traced_size = codecs::read_size(tracer_input);
        if (!traced_size) return shell::fail("Could not inspect tracing dimensions: " + traced_size.error());
        // A WebP copied at full size ends here with equal sizes and needs no repair.
        if (!(original.value() == traced_size.value())) {
            auto text = read_text(target);
            if (!text) return shell::fail("Could not read traced SVG: " + text.error());
            // The explicit length makes an embedded NUL byte count as invalid too.
            if (!g_utf8_validate(text.value().data(), static_cast<gssize>(text.value().size()), nullptr))
                return shell::fail("Could not read traced SVG: stream did not contain valid UTF-8");
            auto repaired = restore_vector_viewport(std::move(text.value()), original.value(), traced_size.value());
            if (!repaired) return repaired.take_error();
            if (auto written = write_text(target, repaired.value()); !written)
                return shell::fail("Could not restore SVG viewport: " + written.error());
        }
    }

    if (format == "svgz") {
        auto bytes = read_text(target);
        if (!bytes) return shell::fail("Failed to read temporary SVG output: " + bytes.error());
        return write_svgz(bytes.value(), output_path);
    }
    return shell::ok();
}

}  // namespace vector
