#include "media_probe/probe.h"

#include <glib.h>
#include <sys/stat.h>

#include <exception>

#include "conversion_jobs/fd.h"
#include "media_probe/alpha.h"
#include "shell/commands.h"
#include "shell/fs_scope.h"
#include "shell/window_roles.h"
#include "temp_files/temp_files.h"
#include "tool_runner/confinement.h"
#include "tool_runner/runner.h"

namespace media_probe {
namespace {

constexpr size_t kExitTailCharacters = 4000;
constexpr size_t kNoStreamsTailCharacters = 2000;

// The text after the last dot of the last component, when there is one.
std::optional<std::string> extension_of(const std::string& path) {
    std::string_view name = path;
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string extension(name.substr(dot + 1));
    if (!g_utf8_validate(extension.data(), static_cast<gssize>(extension.size()), nullptr)) return std::nullopt;
    return extension;
}

bool is_existing_regular_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<std::string> ffmpeg_probe_input_arguments(const std::string& path) {
    if (auto extension = extension_of(path)) {
        for (char& c : *extension)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // Transport streams by name: FFmpeg's guess can take a TS for
        // something else when its first packets look odd.
        if (*extension == "ts" || *extension == "mts" || *extension == "m2ts") return {"-f", "mpegts", "-i", path};
    }
    return {"-i", path};
}

std::vector<std::string> probe_arguments(const std::string& path) {
    // -xerror with -err_detect explode stops at the first decoding error;
    // -progress on the error output gives the machine-readable totals.
    std::vector<std::string> args{"-nostdin", "-hide_banner", "-loglevel", "info", "-xerror", "-err_detect",
                                  "explode",  "-progress",    "pipe:2",    "-nostats"};
    for (auto& arg : ffmpeg_probe_input_arguments(path)) args.push_back(std::move(arg));
    // Audio re-timed from its sample count and made 16-bit PCM, so that the
    // decoded amount can be measured; nothing is written.
    for (const char* arg : {"-map", "0:a?", "-map", "0:v?", "-af", "asetpts=N/SR/TB", "-c:a", "pcm_s16le", "-sn", "-dn",
                            "-f", "null", "-"})
        args.emplace_back(arg);
    return args;
}

shell::Result<MediaStreamProbe> probe_from_decode(const conversion_jobs::ExitStatus& status, std::string_view error_output) {
    const std::string diagnostic = conversion_jobs::lossy_utf8(error_output);
    if (!status.success()) {
        std::string exit = status.code ? std::to_string(*status.code) : "terminated by signal";
        return shell::fail("FFmpeg could not fully decode the media output (exit " + exit + "): " +
                           conversion_jobs::trim_unicode(diagnostic_tail(diagnostic, kExitTailCharacters)));
    }
    MediaStreamProbe probe = media_streams_from_ffmpeg_diagnostic(diagnostic, true);
    if (probe.audio_stream_details.empty() && probe.video_stream_details.empty())
        return shell::fail("FFmpeg decoded the file but found no parseable audio or video streams: " +
                           conversion_jobs::trim_unicode(diagnostic_tail(diagnostic, kNoStreamsTailCharacters)));
    if (!probe.video_stream_details.empty() && probe.decoded_video_frames == 0u)
        return shell::fail("FFmpeg found a video stream but decoded zero video frames");
    // Zero bytes alone is not enough: the statistics round small totals down.
    if (!probe.audio_stream_details.empty() && probe.decoded_audio_bytes == 0u && probe.decoded_duration_seconds == 0.0)
        return shell::fail("FFmpeg found an audio stream but decoded no audio data");
    return probe;
}

shell::Result<MediaStreamProbe> probe_media_streams_blocking(const std::string& path) {
    if (!is_existing_regular_file(path)) return shell::fail(std::string(kInputMissing) + path);
    const std::string program = tool_runner::default_ffmpeg_executable();
    auto args = preserve_alpha(program, probe_arguments(path));
    if (!args) return args.take_error();

    conversion_jobs::SpawnOptions options;
    options.program = program;
    options.args = std::move(args.value());
    options.stdout_mode = conversion_jobs::Stream::Null;
    options.stderr_mode = conversion_jobs::Stream::Pipe;
    // The file may be hostile: FFmpeg reads only it and writes only its own folder.
    auto confined = tool_runner::RunFolder::make("ffmpeg", program, tool_runner::NamedPaths{{path}, {}, {}, {}}, std::nullopt);
    if (!confined) return shell::fail("Could not start FFmpeg media decode probe: " + confined.error());
    confined.value().apply(options);
    auto process = conversion_jobs::Process::spawn(options, "", std::nullopt);
    if (!process) {
        // Only the system's words: the program name is ours, not news.
        std::string error = process.error();
        const std::string prefix = "Could not start " + conversion_jobs::lossy_utf8(program) + ": ";
        if (error.compare(0, prefix.size(), prefix) == 0) error.erase(0, prefix.size());
        return shell::fail("Could not start FFmpeg media decode probe: " + error);
    }
    auto finished = conversion_jobs::wait_reading_stderr(std::move(process.value()));
    if (!finished) return finished.take_error();
    return probe_from_decode(finished.value().status, finished.value().stderr_bytes);
}

void register_commands() {
    using shell::commands::ArgType;
    shell::commands::register_command(
        {"probe_media_streams",
         shell::commands::Mode::Async,
         {{"filePath", ArgType::String}},
         [](const shell::commands::Call& call) -> shell::Result<shell::Json> {
             const std::string path = call.string("filePath");
             // One sentence for every refusal, so a page learns nothing about
             // files it may not name; nothing starts before these checks. The
             // scope judges the lexically cleaned path while FFmpeg would open
             // the raw one, where "link/.." leads elsewhere: only a path
             // already in clean form is probed.
             if (!shell::window_roles::is_converter(call.label) || shell::fs_scope::normalize(path) != path ||
                 !temp_files::is_permitted_path(path))
                 return shell::fail(std::string(kInputMissing) + path);
             try {
                 auto probe = probe_media_streams_blocking(path);
                 if (!probe) return probe.take_error();
                 return shell::ordered_answer(to_json(probe.value()));
             } catch (const std::exception& e) {
                 return shell::fail(std::string("Media probe task failed: ") + e.what());
             }
         }});
}

}  // namespace media_probe
