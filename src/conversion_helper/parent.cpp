/*
 * Runs one conversion in a confined helper process and turns its output into a value or an error.
 * A private scratch folder is made first, and the request is rewritten so that an owned output
 * lands inside it. The process is then forked from the idle helper or started afresh, and its
 * tagged result line is parsed once it has ended. Finished files are moved out before the function
 * returns, because the folder is deleted with everything in it on every way out.
 */
#include "conversion_helper/parent.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "conversion_helper/helper.h"
#include "conversion_helper/idle.h"
#include "shell/paths.h"
#include "temp_files/temp_files.h"

namespace conversion_helper {
namespace {

using conversion_jobs::errno_text;

// The scratch folder, removed with its contents unless nothing was made.
struct Scratch {
    // Filled in only after mkdir succeeds, so a failed creation never deletes a folder that was
    // already there.
    std::string path;
    ~Scratch() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

shell::Result<shell::Json> parse_helper_output(std::string_view stdout_bytes) {
    std::string text = conversion_jobs::lossy_utf8(stdout_bytes);
    std::string_view rest(text);
    std::optional<std::string_view> found;
    // Last line first: diagnostics of libraries may follow the result line.
    size_t end = rest.size();
    // Walks back one line at a time. For "A\nB\n" it looks at the empty text after the last line
    // feed, then "B", then "A". The test for end == 0 keeps end - 1 from wrapping on empty text or
    // a leading line feed.
    while (true) {
        size_t start = end == 0 ? std::string_view::npos : rest.rfind('\n', end - 1);
        size_t from = start == std::string_view::npos ? 0 : start + 1;
        std::string_view line = rest.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The prefix counts only at the start of a line; the same text further along is passed
        // over.
        if (line.substr(0, std::string_view(kResultPrefix).size()) == kResultPrefix) {
            found = line.substr(std::string_view(kResultPrefix).size());
            break;
        }
        if (start == std::string_view::npos) break;
        end = start;
    }
    if (!found) return shell::fail("Native conversion helper returned no result");
    std::string error;
    shell::Json tagged = shell::parse_json(*found, &error);
    if (tagged.is_discarded()) return shell::fail(error);
    // Exactly one key is accepted, so an object with both tags, or with an extra one, is an error.
    if (tagged.is_object() && tagged.size() == 1 && tagged.contains("Ok")) return tagged["Ok"];
    if (tagged.is_object() && tagged.size() == 1 && tagged.contains("Err") && tagged["Err"].is_string())
        return shell::fail(tagged["Err"].get<std::string>());
    return shell::fail("unknown variant, expected `Ok` or `Err`");
}

// Moves the comic from the scratch folder to a new owned name and puts that name into the value.
// It must run while the scratch folder still exists.
shell::Result<shell::Json> adopt_comic_output(shell::Json value, const shell::Json& request, const std::string& label,
                                              const conversion_jobs::Id& id) {
    if (!value.is_object() || !value.contains("tempFilePath") || !value["tempFilePath"].is_string())
        return shell::fail("Comic helper returned no output");
    if (!request.contains("format") || !request["format"].is_string()) return shell::fail("Missing comic format");
    std::string from = value["tempFilePath"].get<std::string>();
    std::string to = temp_files::new_owned_path(request["format"].get<std::string>());
    // A rename doesn't copy, so it fails when the two paths lie on different file systems.
    if (::rename(from.c_str(), to.c_str()) != 0) return shell::fail(errno_text(errno));
    // Without a conversion id the file is moved but not recorded as that conversion's output.
    if (id) {
        if (auto owned = conversion_jobs::own_temporary_output(label, *id, to); !owned) return owned.take_error();
    }
    value["tempFilePath"] = conversion_jobs::lossy_utf8(to);
    return value;
}

shell::Result<shell::Json> run_conversion_helper(const HelperRun& run) {
    Scratch scratch;
    {
        g_autofree char* uuid = g_uuid_string_random();
        std::string dir = shell::paths::temp_dir();
        // The slash is added only where it is missing: "/tmp" and "/tmp/" both give
        // "/tmp/mrv-helper-…". mkdir fails on an existing name, so two runs never share a folder.
        std::string path = dir + (dir.back() == '/' ? "" : "/") + "mrv-helper-" + std::to_string(::getpid()) + "-" + uuid;
        if (::mkdir(path.c_str(), 0777) != 0) return shell::fail(errno_text(errno));
        scratch.path = path;
    }
    std::string executable = run.executable;
    if (executable.empty()) {
        auto found = running_executable();
        if (!found) return found.take_error();
        executable = found.value();
    }
    // An owned output is written in the scratch folder and moved to its
    // name after success, so the helper writes nowhere else.
    shell::Json request = run.request;
    std::optional<std::string> output;
    if (request.is_object() && request.contains("output") && request["output"].is_string() &&
        temp_files::is_owned_temp_path(request["output"].get<std::string>())) {
        // The final name is kept for the move at the end: an owned "/tmp/a.png" is written as
        // "a.png" in the scratch folder. An output that is not an owned path stays in the request
        // unchanged.
        output = request["output"].get<std::string>();
        request["output"] = scratch.path + "/" + std::filesystem::path(*output).filename().string();
    }
    conversion_jobs::SpawnOptions options;
    options.program = executable;
    options.args = {kFlag, shell::to_js_text(request)};
    // Points the helper's own temporary files at the folder it may write to, which is also removed
    // afterwards.
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) options.env.emplace_back(name, scratch.path);
    // The helper reads its input (and an SVG's pictures beside it) and writes its scratch folder only.
    tool_sandbox::Grants grants;
    grants.programs.push_back(std::filesystem::path(executable).parent_path().string());
    grants.writable.push_back(scratch.path);
    if (run.request.is_object() && run.request.contains("input") && run.request["input"].is_string()) {
        std::string input = run.request["input"].get<std::string>();
        grants.inputs.push_back(input);
        if (tool_sandbox::reads_files_beside(input))
            grants.beside.push_back(std::filesystem::path(input).parent_path().string());
    }
    options.working_dir = scratch.path;
    options.confinement = std::make_shared<tool_sandbox::Confinement>(tool_sandbox::prepare(grants));

    // A fork of the idle helper saves the start-up; without one (or when it
    // has gone) the helper is started as ever.
    auto start = [&]() -> shell::Result<conversion_jobs::Process> {
        // Starts false, and the starter sets it to true on entry. A spawn that fails before it
        // reaches the starter is therefore returned as it is, not tried a second time.
        auto fall_back = std::make_shared<bool>(false);
        options.starter = idle_starter(executable, fall_back);
        if (options.starter) {
            auto forked = conversion_jobs::Process::spawn(options, run.label, run.conversion_id);
            // Returns a running fork or the run's own start failure. Only when the idle helper
            // made nothing is the starter cleared and an ordinary start tried.
            if (forked || !*fall_back) return forked;
            options.starter = nullptr;
        }
        return conversion_jobs::Process::spawn(options, run.label, run.conversion_id);
    };
    auto process = start();
    if (!process) return process.take_error();
    // The helper's diagnostics are read and dropped, never part of an answer.
    auto finished = conversion_jobs::wait_reading_stderr(std::move(process.value()));
    if (!finished) return finished.take_error();
    // An Err answer still exits with 0, so another status means the helper died or was killed, and
    // its output is not parsed.
    if (!finished.value().status.success()) return shell::fail("Native conversion helper failed");

    auto value = parse_helper_output(finished.value().stdout_bytes);
    if (!value) return value;
    if (output) {
        std::string written = request["output"].get<std::string>();
        struct stat st{};
        // lstat does not follow links, so only a regular file the helper wrote is moved. If there
        // is none, the value is still returned and the output path is left as it was.
        if (::lstat(written.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::rename(written.c_str(), output->c_str()) != 0)
            return shell::fail(errno_text(errno));
    }
    // The null default makes a missing kind compare unequal instead of throwing.
    if (run.request.is_object() && run.request.value("kind", shell::Json()) == "comic")
        return adopt_comic_output(std::move(value.value()), run.request, run.label, run.conversion_id);
    return value;
}

}  // namespace conversion_helper
