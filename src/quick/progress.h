// Follows FFmpeg's error output for a run that converts a reserved
// right-click source: the input's duration, then each "time=" reading.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quick {

// "H:M:S" with decimal parts, e.g. "00:01:23.45" -> 83.45; nullopt for two
// or four parts, white space inside a part, "N/A" or a non-finite value.
std::optional<double> parse_timestamp(std::string_view text);

class FfmpegProgress {
public:
    // A tracker when `label` is a worker window and the argument after the
    // first "-i" is the source of a reserved output; nullopt otherwise.
    // Called by the tool runner once the process started.
    static std::optional<FfmpegProgress> start(const std::string& label, const std::vector<std::string>& args);

    // One trimmed line of FFmpeg's error output; called on the runner's
    // reader thread. Touches only this tracker and allocates nothing.
    void line(std::string_view text);

    const std::string& input() const { return input_; }
    std::optional<double> duration() const { return duration_; }  // seconds, > 0, set once
    std::optional<double> position() const { return position_; }  // the last "time=" reading

private:
    explicit FfmpegProgress(std::string input) : input_(std::move(input)) {}
    std::string input_;
    std::optional<double> duration_, position_;
};

}  // namespace quick
