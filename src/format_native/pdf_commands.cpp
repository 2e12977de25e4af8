/*
 * Both commands validate a request and then fail, so the error text is their whole answer.
 * Rendering tests window, scale and path in turn and names the first that fails, while sampling
 * folds its tests into one condition with one sentence. In both, a caller that is no converter
 * window is turned away before its path is looked at.
 */
#include "format_native/pdf_commands.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>

#include "shell/window_roles.h"
#include "temp_files/temp_files.h"

namespace format_native {
namespace {

// The page's paths are absolute; a relative one is refused here rather than
// resolved against whatever folder the program happens to run in.
bool is_absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// stat follows links, so a link to a regular file passes; a folder, a missing file or a failed
// stat does not.
bool is_regular_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string scale_text(double scale) {
    if (std::isnan(scale)) return "NaN";
    if (std::isinf(scale)) return scale < 0 ? "-inf" : "inf";
    char buffer[400];  // the longest fixed form of a double is 309 digits and a sign
    // Without a precision to_chars picks the shortest digits that read back the same. It writes no
    // final NUL, hence the string built from two pointers.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, scale, std::chars_format::fixed);
    if (error != std::errc()) return "NaN";
    return std::string(buffer, end);
}

shell::Status check_render_scale(double scale) {
    // The upper bound is about 8.333, so 8.3 passes and 8.34 fails.
    if (std::isfinite(scale) && scale >= kMinRenderScale && scale <= kMaxRenderScale) return shell::ok();
    return shell::fail("PDF render scale must be between 0.25 and 600/72, received " + scale_text(scale));
}

shell::Status render_pdf_pages(const RenderRequest& request) {
    if (!shell::window_roles::is_converter(request.label)) return shell::fail(temp_files::kConverterWindowsOnly);
    if (auto scale = check_render_scale(request.scale); !scale) return scale;
    if (!is_absolute(request.file_path) || !temp_files::is_permitted_path(request.file_path))
        return shell::fail(kPdfOutsideScope);
    return shell::fail(kRenderUnavailable);
}

shell::Status sample_pdf_preview(const SampleRequest& request) {
    bool valid = shell::window_roles::is_converter(request.label) && request.pages >= 1 && request.pages <= 3 &&
                 is_absolute(request.file_path) && is_regular_file(request.file_path) &&
                 temp_files::is_permitted_path(request.file_path);
    if (!valid) return shell::fail(kInvalidPreviewSelection);
    return shell::fail(kSampleUnavailable);
}

}  // namespace format_native
