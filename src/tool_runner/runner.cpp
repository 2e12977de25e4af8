#include "tool_runner/runner.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <cstdlib>

#include "media_probe/alpha.h"
#include "media_probe/audio_layout.h"
#include "shell/commands.h"
#include "shell/fs_scope.h"
#include "quick/progress.h"
#include "shell/app.h"
#include "shell/main_thread.h"
#include "shell/paths.h"
#include "shell/window_roles.h"
#include "temp_files/temp_files.h"
#include "tool_install/detection.h"
#include "tool_runner/arguments.h"
#include "tool_runner/confinement.h"
#include "tool_runner/locations.h"

namespace tool_runner {
namespace {

using conversion_jobs::lossy_utf8;
using conversion_jobs::trim_unicode;

constexpr std::string_view kCouldNotStart = "Could not start ";

bool exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// The first managed copy under ~/.morvane/{tool} that exists, else the name.
std::string managed_or_bare(const std::string& tool) {
    auto home = shell::paths::home_dir();
    if (!home) return tool;
    for (const std::string& sub : {tool, "bin/" + tool}) {
        std::string path = *home + "/.morvane/" + tool + "/" + sub;
        if (exists(path)) return lossy_utf8(path);
    }
    return tool;
}

std::string pandoc_path() {
    std::string path;
    if (auto tex = bundled_tex_bin_dir()) path = *tex + ":";
    for (int year = 2023; year >= 2000; --year) path += "/usr/local/texlive/" + std::to_string(year) + "/bin/x86_64-linux:";
    path += "/usr/share/texlive/texmf-dist/web2c:/usr/share/texmf/web2c";
    const char* current = std::getenv("PATH");
    if (current && *current && g_utf8_validate(current, -1, nullptr)) path += std::string(":") + current;
    return path;
}

// Log events on their way to the pages. The reader thread queues them; the
// main loop sends what has queued at most once per kLogInterval, so a tool
// that prints fast costs one page call per interval rather than one per
// line, while a quiet one still sends each line at once. A run's own lines
// of one sending go out as one event. Two frames: the window shows a newest
// line and a progress at most once a frame anyway, and each sending costs
// the page a call and a wake-up whatever it carries.
constexpr std::chrono::milliseconds kLogInterval{32};

class LogRelay {
public:
    // Whatever way the run ends, its lines reach the page before its answer.
    ~LogRelay() { drain(); }

    void queue(shell::Emission event) {
        std::vector<shell::Emission> one;
        one.push_back(std::move(event));
        queue_all(std::move(one));
    }

    // Several events under one lock, in their order.
    void queue_all(std::vector<shell::Emission> events) {
        if (events.empty()) return;
        bool schedule = false;
        {
            std::lock_guard lock(state_->mutex);
            for (auto& event : events) join_run_lines(event.label ? state_->own : state_->shared, std::move(event));
            schedule = !std::exchange(state_->scheduled, true);
        }
        if (schedule) shell::post_to_main([state = state_] { flush(state); });
    }

    // Sends everything queued so far, in order, before anything posted
    // later (the command's answer among them). Any thread.
    void drain() {
        std::vector<shell::Emission> taken;
        {
            std::lock_guard lock(state_->mutex);
            taken = take(*state_);
            state_->last = std::chrono::steady_clock::now();
        }
        shell::emit_batch(std::move(taken));
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<shell::Emission> shared, own;  // to every window; to the caller
        bool scheduled = false;
        std::chrono::steady_clock::time_point last{};
    };

    // The shared events of a sending first, then the caller's: each stream
    // keeps its order, and each window gets runs of one event name, which
    // the shell sends as one call apiece.
    static std::vector<shell::Emission> take(State& state) {
        std::vector<shell::Emission> taken = std::move(state.shared);
        state.shared.clear();
        std::move(state.own.begin(), state.own.end(), std::back_inserter(taken));
        state.own.clear();
        return taken;
    }

    // On the main loop: sends the queue, or comes back when the interval is over.
    static void flush(const std::shared_ptr<State>& state) {
        std::vector<shell::Emission> taken;
        {
            std::lock_guard lock(state->mutex);
            auto now = std::chrono::steady_clock::now();
            auto due = state->last + kLogInterval;
            if (now < due && !(state->shared.empty() && state->own.empty())) {
                auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
                g_timeout_add_full(
                    G_PRIORITY_DEFAULT, static_cast<guint>(wait),
                    [](gpointer data) -> gboolean {
                        flush(*static_cast<std::shared_ptr<State>*>(data));
                        return G_SOURCE_REMOVE;
                    },
                    new std::shared_ptr<State>(state), [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
                return;
            }
            taken = take(*state);
            state->scheduled = false;
            state->last = now;
        }
        shell::emit_batch(std::move(taken));
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// soffice's version query costs about 0.2 s; a batch of documents asks it
// once while the program it finds on PATH stays the same file. Only an
// answer is remembered: a soffice that failed is asked again next time.
struct SofficeStamp {
    std::string path_env, program;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtime_ns = 0;
    bool operator==(const SofficeStamp&) const = default;
};
std::mutex g_soffice_mutex;
std::optional<SofficeStamp> g_soffice_answered;

std::optional<SofficeStamp> soffice_stamp() {
    SofficeStamp stamp;
    const char* path = std::getenv("PATH");
    stamp.path_env = path ? path : "";
    gchar* found = g_find_program_in_path("soffice");
    if (!found) return std::nullopt;
    stamp.program = found;
    g_free(found);
    struct stat st{};
    if (::stat(stamp.program.c_str(), &st) != 0) return std::nullopt;
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.size = st.st_size;
    stamp.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return stamp;
}

bool soffice_answers() {
    auto stamp = soffice_stamp();
    if (stamp) {
        std::lock_guard lock(g_soffice_mutex);
        if (g_soffice_answered == stamp) return true;
    }
    if (!run_command_and_get_first_line("soffice", {"--headless", "--version"})) return false;
    // Stamped before the query: a file replaced meanwhile is asked again.
    if (stamp) {
        std::lock_guard lock(g_soffice_mutex);
        g_soffice_answered = stamp;
    }
    return true;
}

void forget_soffice_answer() {
    std::lock_guard lock(g_soffice_mutex);
    g_soffice_answered.reset();
}

// Whether exec would find the program: a path that is an executable file,
// or a bare name found on PATH.
bool program_can_start(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        struct stat st{};
        return ::stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(program.c_str(), X_OK) == 0;
    }
    gchar* found = g_find_program_in_path(program.c_str());
    g_free(found);
    return found != nullptr;
}

// A program that did not start stays unstartable for a while (a "magick"
// missing from PATH, where "convert" serves): its replacement is kept, so
// later runs start that at once instead of failing and detecting again
// (a detection asks the tools their versions). Kept only while PATH is the
// same, the first program still cannot start and the replacement can.
struct FailedStart {
    std::string tool, failed_program, path_env;
    std::string notice;        // what the first run said: "Could not start …. Using … instead."
    std::string next_program;  // what ran instead
};
std::mutex g_failed_start_mutex;
std::vector<FailedStart> g_failed_starts;  // one per tool

std::string current_path_env() {
    const char* path = std::getenv("PATH");
    return path ? path : "";
}

std::optional<FailedStart> remembered_failed_start(const std::string& tool, const std::string& program) {
    std::optional<FailedStart> found;
    {
        std::lock_guard lock(g_failed_start_mutex);
        for (const auto& entry : g_failed_starts)
            if (entry.tool == tool && entry.failed_program == program && entry.path_env == current_path_env()) found = entry;
    }
    if (!found || program_can_start(program) || !program_can_start(found->next_program)) return std::nullopt;
    return found;
}

void remember_failed_start(FailedStart entry) {
    std::lock_guard lock(g_failed_start_mutex);
    std::erase_if(g_failed_starts, [&](const FailedStart& e) { return e.tool == entry.tool; });
    g_failed_starts.push_back(std::move(entry));
}

void forget_failed_start(const std::string& tool) {
    std::lock_guard lock(g_failed_start_mutex);
    std::erase_if(g_failed_starts, [&](const FailedStart& e) { return e.tool == tool; });
}

}  // namespace

bool may_run_tools(std::string_view label) { return shell::window_roles::is_converter(label); }

std::string log_event_for(std::string_view tool) {
    if (tool == "magick") return "magick-log";
    if (tool == "libreoffice") return "libreoffice-log";
    return "ffmpeg-log";
}

bool is_valid_log_id(std::string_view id) {
    return !id.empty() && id.size() <= 64 &&
           std::all_of(id.begin(), id.end(), [](char c) { return g_ascii_isalnum(c) || c == '_' || c == '-'; });
}

std::string default_ffmpeg_executable() { return managed_or_bare("ffmpeg"); }

std::string ffmpeg_executable(const std::string& manual_path) {
    if (manual_path.empty()) return default_ffmpeg_executable();
    return saved_tool_program("ffmpeg").value_or(default_ffmpeg_executable());
}

shell::Result<std::string> run_command_and_get_first_line(const std::string& program,
                                                          const std::vector<std::string>& args) {
    conversion_jobs::SpawnOptions options;
    options.program = program;
    options.args = args;
    auto process = conversion_jobs::Process::spawn(options, "", std::nullopt);
    if (!process) {
        std::string error = process.error();
        std::string prefix = std::string(kCouldNotStart) + lossy_utf8(program) + ": ";
        if (error.compare(0, prefix.size(), prefix) == 0) error = error.substr(prefix.size());
        return shell::fail("Could not spawn '" + program + "': " + error);
    }
    auto finished = conversion_jobs::wait_reading_stderr(std::move(process.value()));
    if (!finished) return finished.take_error();
    const auto& status = finished.value().status;
    if (!status.success()) {
        std::string code = status.code ? "Some(" + std::to_string(*status.code) + ")" : "None";
        return shell::fail("'" + program + "' exited with non-zero code " + code + ": " +
                           lossy_utf8(finished.value().stderr_bytes));
    }
    std::string out = lossy_utf8(finished.value().stdout_bytes);
    auto newline = out.find('\n');
    if (newline != std::string::npos) {
        out.resize(newline);
        if (!out.empty() && out.back() == '\r') out.pop_back();
    }
    if (out.empty()) return shell::fail("'" + program + "' produced empty output");
    return out;
}

shell::Result<Program> resolve_program(std::string_view tool) {
    if (tool == "sips") return shell::fail("sips is only available on macOS");
    if (tool == "iconutil") return shell::fail("iconutil is only available on macOS");
    if (tool == "ffmpeg") return Program{default_ffmpeg_executable(), {}};
    if (tool == "magick" || tool == "pandoc") return Program{managed_or_bare(std::string(tool)), {}};
    if (tool == "libreoffice") {
        if (soffice_answers()) return Program{"soffice", {}};
        if (auto managed = bundled_libreoffice()) return Program{*managed, {}};
        if (auto prefix = libreoffice_flatpak_prefix()) return Program{"flatpak", *prefix};
        return Program{"soffice", {}};
    }
    return Program{std::string(tool), {}};
}

shell::Result<std::string> after_failed_start(std::string_view tool, const std::string& failed_program,
                                              const std::string& start_error,
                                              const std::optional<std::string>& new_program) {
    if (!new_program) return shell::fail("Error calling " + std::string(tool) + ": " + start_error);
    if (*new_program == failed_program || *new_program == "flatpak") return shell::fail(start_error);
    return *new_program;
}

conversion_jobs::SpawnOptions same_command_for(const std::string& program, const conversion_jobs::SpawnOptions& command) {
    conversion_jobs::SpawnOptions out = command;
    out.program = program;
    out.stdout_mode = out.stderr_mode = conversion_jobs::Stream::Pipe;
    return out;
}

void join_run_lines(std::vector<shell::Emission>& queue, shell::Emission event) {
    if (!queue.empty() && event.event == kRunLogEvent) {
        shell::Emission& last = queue.back();
        if (last.event == event.event && last.label == event.label && last.payload.is_object() && event.payload.is_object()) {
            auto id = last.payload.find("logId"), next_id = event.payload.find("logId");
            auto text = last.payload.find("text"), more = event.payload.find("text");
            if (id != last.payload.end() && next_id != event.payload.end() && *id == *next_id && text != last.payload.end() &&
                more != event.payload.end() && text->is_string() && more->is_string()) {
                auto& joined = text->get_ref<std::string&>();
                joined += '\n';
                joined += more->get_ref<const std::string&>();
                return;
            }
        }
    }
    queue.push_back(std::move(event));
}

void LineSplitter::feed(std::string_view bytes) {
    // "\n" and "\r" never occur inside a multi-byte character, so cutting
    // raw bytes there and decoding whole lines keeps every character intact.
    // A plain loop: find_first_of looks each byte up in the set by a call of
    // its own, which for a tool printing megabytes was most of this thread.
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while (at < end) {
        const char* cut = at;
        while (cut < end && *cut != '\n' && *cut != '\r') ++cut;
        line_.append(at, static_cast<std::size_t>(cut - at));
        if (cut == end) return;
        flush();
        at = cut + 1;
    }
}

void LineSplitter::finish() { flush(); }

void LineSplitter::flush() {
    // Most tool lines are ASCII: those are trimmed where they lie and copied
    // once; any other byte takes the decoding path.
    std::string_view raw(line_);
    if (std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        // The ASCII characters g_unichar_isspace counts as space.
        constexpr std::string_view kSpace = " \t\n\f\r";
        auto first = raw.find_first_not_of(kSpace);
        std::string line = first == std::string_view::npos ? std::string() : std::string(raw.substr(first, raw.find_last_not_of(kSpace) - first + 1));
        line_.clear();
        if (!line.empty()) on_line_(line);
        return;
    }
    std::string line = trim_unicode(lossy_utf8(line_));
    line_.clear();
    if (!line.empty()) on_line_(line);
}

// Pandoc resolves a document's relative pictures in the folder it runs in,
// so a tool may run in the folder that holds a file its (checked) arguments
// name, though the folder itself is not in the scope. The folder only sets
// where relative names start; what the tool may open is the arguments' check.
static bool holds_named_file(const std::string& folder, const std::vector<std::string>& args) {
    auto clean = shell::fs_scope::normalize(folder);
    if (!clean) return false;
    for (const auto& arg : args) {
        auto path = shell::fs_scope::normalize(arg);
        if (!path || *path == "/") continue;
        std::string parent = path->substr(0, path->rfind('/'));
        if ((parent.empty() ? "/" : parent) == *clean && temp_files::is_permitted_path(*path)) return true;
    }
    return false;
}

shell::Result<std::string> call_local_tool(const ToolCall& call) {
    if (!may_run_tools(call.label)) return shell::fail("Only the converter and its worker windows can run local tools");
    // The only ids the page may run: the tool manager's five.
    if (!tool_install::is_tool_id(call.tool)) {
        auto other = resolve_program(call.tool);  // the macOS tools have a sentence of their own
        if (!other) return other.take_error();
        return shell::fail("Unknown tool: " + call.tool);
    }
    if (call.log_id && !is_valid_log_id(*call.log_id)) return shell::fail("Invalid log id");
    // Before anything starts: a refused call runs nothing, not even a version query.
    auto allowed = named_paths(call.tool, call.args);
    if (!allowed) return allowed.take_error();
    auto resolved = resolve_program(call.tool);
    if (!resolved) return resolved.take_error();
    Program program = std::move(resolved.value());
    const std::string event = log_event_for(call.tool);
    LogRelay relay;
    auto send = [&](Audience audience, const std::string& name, shell::Json payload) {
        if (call.emit)
            call.emit(audience, name, payload);
        else
            relay.queue({audience == Audience::Caller ? std::optional<std::string>(call.label) : std::nullopt, name,
                         std::move(payload)});
    };
    auto emit = [&](const std::string& line) {
        send(Audience::Everyone, event, shell::Json(line));
        if (call.log_id)
            send(Audience::Caller, std::string(kRunLogEvent), shell::Json{{"logId", *call.log_id}, {"text", line}});
    };
    if (!call.manual_tool_path.empty()) {
        // The page only says that a location is saved; which one comes from
        // the store, so page text never names the program to run.
        if (auto saved = check_saved_tool_location(call.tool)) {
            if (!saved->program.empty()) program = Program{saved->program, {}};
            if (saved->notice) emit(*saved->notice + ". Using " + program.program + " instead.");
        }
    }

    conversion_jobs::SpawnOptions command;
    command.program = program.program;
    if (call.working_dir) {
        if (!temp_files::is_permitted_path(*call.working_dir) && !holds_named_file(*call.working_dir, call.args))
            return shell::fail("Working directory is outside the permitted scope: " + *call.working_dir);
        struct stat st{};
        if (::stat(call.working_dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return shell::fail("Working directory is not a folder: " + *call.working_dir);
        command.working_dir = call.working_dir;
    }
    if (call.tool == "pandoc") command.env.emplace_back("PATH", pandoc_path());
    // Every FFmpeg run keeps the transparency its inputs carry. Its header
    // read comes after every check, so a refused call still starts nothing.
    // A program that cannot start is left to the start below, so that a
    // missing FFmpeg is reported as missing (and retried) for every input.
    auto kept_alpha = [&](const std::string& ffmpeg) -> shell::Result<std::vector<std::string>> {
        if (call.tool != "ffmpeg" || !program_can_start(ffmpeg)) return call.args;
        return media_probe::preserve_alpha(ffmpeg, call.args);
    };
    // A program that failed to start before and still would is not tried
    // again: the one that replaced it is confined and started at once.
    const bool may_remember = program.prefix.empty() && call.tool != "libreoffice";
    const auto known = may_remember ? remembered_failed_start(call.tool, program.program) : std::nullopt;
    if (known) {
        emit(known->notice);
        program.program = known->next_program;
        command.program = program.program;
    }
    auto args = kept_alpha(program.program);
    if (!args) return args.take_error();
    auto run = RunFolder::make(call.tool, program.program, allowed.value(), command.working_dir);
    if (!run) return run.take_error();
    // The page's arguments as the sandboxed tool receives them.
    auto confine = [&](const std::vector<std::string>& page_args) {
        command.args = program.prefix;
        auto listed = call.tool == "ffmpeg" ? with_ffmpeg_whitelists(page_args) : page_args;
        command.args.insert(command.args.end(), listed.begin(), listed.end());
        run.value().apply(command);
    };
    confine(args.value());

    // One retry with another program after a failed start, never after a refusal.
    auto switch_to = [&](const std::string& next) -> shell::Result<bool> {
        command = same_command_for(next, command);
        auto retried = kept_alpha(next);
        if (!retried) return retried.take_error();
        program.prefix.clear();
        confine(retried.value());
        return true;
    };
    auto start = [&]() -> shell::Result<conversion_jobs::Process> {
        if (known) {
            auto again = conversion_jobs::Process::spawn(command, call.label, call.conversion_id);
            if (!again) forget_failed_start(call.tool);
            return again;
        }
        const std::string failed_program = command.program;
        auto first = conversion_jobs::Process::spawn(command, call.label, call.conversion_id);
        if (first || first.error().compare(0, kCouldNotStart.size(), kCouldNotStart) != 0) return first;
        if (call.tool == "libreoffice") forget_soffice_answer();
        std::optional<std::string> other;
        if (program.prefix.empty()) other = find_program_after_failed_start(call.tool);
        auto next = after_failed_start(call.tool, command.program, first.error(), other);
        if (!next) return next.take_error();
        const std::string notice = first.error() + ". Using " + next.value() + " instead.";
        emit(notice);
        if (auto moved = switch_to(next.value()); !moved) return moved.take_error();
        auto retried = conversion_jobs::Process::spawn(command, call.label, call.conversion_id);
        if (retried && may_remember)
            remember_failed_start({call.tool, failed_program, current_path_env(), notice, next.value()});
        return retried;
    };
    auto process = start();
    if (!process) return process.take_error();

    // A right-click worker's FFmpeg run also drives its progress bar.
    std::optional<quick::FfmpegProgress> progress;
    if (call.tool == "ffmpeg") progress = quick::FfmpegProgress::start(call.label, command.args);
    // The lines of one read are queued together, and the run's own lines
    // among them become one event: a read of 64 KiB holds hundreds of lines.
    std::vector<std::string> read_lines;
    LineSplitter lines([&](const std::string& line) {
        if (progress) progress->line(line);
        read_lines.push_back(line);
    });
    auto send_read_lines = [&] {
        if (read_lines.empty()) return;
        if (call.emit) {
            for (const auto& line : read_lines) emit(line);
        } else {
            std::vector<shell::Emission> events;
            // The shared event goes one a line: built only when a page takes it.
            if (shell::listened_to(event)) {
                events.reserve(read_lines.size() + 1);
                for (const auto& line : read_lines) events.push_back({std::nullopt, event, shell::Json(line)});
            }
            if (call.log_id) {
                // One string, not one a line: the page then reads one value, not hundreds.
                std::size_t size = read_lines.size();
                for (const auto& line : read_lines) size += line.size();
                std::string text;
                text.reserve(size);
                for (const auto& line : read_lines) {
                    if (&line != &read_lines.front()) text += '\n';
                    text += line;
                }
                events.push_back({call.label, std::string(kRunLogEvent), shell::Json{{"logId", *call.log_id}, {"text", std::move(text)}}});
            }
            relay.queue_all(std::move(events));
        }
        read_lines.clear();
    };
    auto finished = conversion_jobs::wait_reading_stderr(std::move(process.value()), [&](std::string_view piece) {
        lines.feed(piece);
        send_read_lines();
    });
    lines.finish();
    send_read_lines();
    if (!finished) return finished.take_error();
    const auto& status = finished.value().status;
    // What a stopped or failed run wrote is dropped with its folder.
    if (status.success()) run.value().bring_back();
    if (!status.success()) {
        std::string code = status.code ? std::to_string(*status.code) : "None";
        return shell::fail(call.tool + " exited with code " + code + ": " + lossy_utf8(finished.value().stderr_bytes));
    }
    // The last argument is FFmpeg's output. The argument check already
    // requires outputs to be owned temporary files; checking again here
    // keeps this in-place write off any file of the user's.
    if (call.tool == "ffmpeg" && !call.args.empty() && temp_files::is_owned_temp_path(call.args.back())) {
        auto fixed = media_probe::normalize_generated_audio_layout(call.args.back());
        if (!fixed) return shell::fail("Could not finalize audio channel layout: " + fixed.error());
        if (fixed.value() == media_probe::LayoutFix::Patched) emit("Preserved native 7.1 channel order in the output header");
    }
    return lossy_utf8(finished.value().stdout_bytes);
}

void register_commands() {
    using shell::commands::ArgType;
    using shell::commands::Need;
    shell::commands::register_command({"call_local_tool",
                           shell::commands::Mode::Async,
                           {{"tool", ArgType::String},
                            {"args", ArgType::StringList},
                            {"manualToolPath", ArgType::String},
                            {"workingDir", ArgType::String, Need::Optional},
                            {"conversionId", ArgType::String, Need::Optional},
                            {"logId", ArgType::Any, Need::Optional}},
                           [](const shell::commands::Call& call) -> shell::Result<shell::Json> {
                               // Any type reaches here, so that every wrong log id gets the one sentence.
                               std::optional<std::string> log_id;
                               if (call.has("logId")) {
                                   const auto& value = call.json("logId");
                                   if (!value.is_string()) return shell::fail("Invalid log id");
                                   log_id = value.get<std::string>();
                               }
                               ToolCall run{call.string("tool"),
                                            call.strings("args"),
                                            call.string("manualToolPath"),
                                            call.optional_string("workingDir"),
                                            call.optional_string("conversionId"),
                                            call.label,
                                            log_id,
                                            {}};
                               auto out = call_local_tool(run);
                               if (!out) return out.take_error();
                               return shell::Json(out.value());
                           }});
}

}  // namespace tool_runner
