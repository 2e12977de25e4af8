// The native PDF commands. This platform has no PDF library: after their
// checks both refuse with a fixed sentence, which the page recognises and
// answers by doing the work with its own PDF engine.
#pragma once

#include <string>

#include "shell/result.h"

namespace format_native {

inline constexpr const char* kRenderUnavailable = "Native PDF page rendering is not available on this platform";
inline constexpr const char* kSampleUnavailable = "Native PDF sampling is not available on this platform";
inline constexpr const char* kInvalidPreviewSelection = "Invalid PDF preview selection";
inline constexpr const char* kPdfOutsideScope = "The selected PDF is outside the permitted scope";

inline constexpr double kMinRenderScale = 0.25;
inline constexpr double kMaxRenderScale = 600.0 / 72.0;

// The scale in the shortest decimal text that reads back to the same
// double, never in exponent form ("2.5", "9", "0.2", "NaN", "inf").
std::string scale_text(double scale);

// ok inside 0.25..600/72 (both ends included); otherwise "PDF render scale
// must be between 0.25 and 600/72, received " + scale_text.
shell::Status check_render_scale(double scale);

struct RenderRequest {
    std::string label;      // the calling window, from the channel
    std::string file_path;  // as the page sent it
    double scale = 2.0;     // 2.0 when the page sent none
};
// The caller (converter windows only), the scale, then the path (absolute,
// permitted); a request passing all three still fails with kRenderUnavailable.
shell::Status render_pdf_pages(const RenderRequest& request);

struct SampleRequest {
    std::string label;      // the calling window, from the channel
    std::string file_path;  // as the page sent it
    long long pages = 0;    // 1, 2 or 3
};
// kInvalidPreviewSelection unless the caller is a converter window, pages
// is 1..3 and the path is absolute, an existing regular file and permitted;
// then kSampleUnavailable.
shell::Status sample_pdf_preview(const SampleRequest& request);

}  // namespace format_native
