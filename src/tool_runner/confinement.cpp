#include "tool_runner/confinement.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>

#include "shell/paths.h"
#include "temp_files/temp_files.h"

namespace tool_runner {
namespace {

std::string parent_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool is_dir(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Whether `name` was written after the owned name `owned` (itself, "-0.log",
// ".cutree.temp", "-1.png"): the owned name, then nothing or a separator.
bool named_after(const std::string& name, const std::string& owned) {
    if (!starts_with(name, owned)) return false;
    return name.size() == owned.size() || name[owned.size()] == '-' || name[owned.size()] == '.';
}

// The regular files (never links) in `folder` named after one of the owned
// outputs. Names are matched before anything is looked up: the shared
// temporary folder of a desktop holds thousands of other programs' entries,
// and a stat of each cost every tool run milliseconds.
std::vector<std::string> files_named_after(const std::string& folder, const std::vector<std::string>& outputs) {
    std::vector<std::string> out;
    if (outputs.empty()) return out;
    std::vector<std::string> bases;
    for (const auto& output : outputs) bases.push_back(base_of(output));
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return out;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (std::none_of(bases.begin(), bases.end(), [&](const std::string& base) { return named_after(name, base); })) continue;
        struct stat st{};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) out.push_back(name);
    }
    ::closedir(dir);
    return out;
}

// The five tools the program may have installed for itself, each in its own folder.
constexpr const char* kManagedTools[] = {"ffmpeg", "magick", "pandoc", "libreoffice", "tex"};

}  // namespace

shell::Result<RunFolder> RunFolder::make(std::string_view tool, const std::string& program, const NamedPaths& paths,
                                         const std::optional<std::string>& working_dir) {
    RunFolder run;
    run.tool_ = std::string(tool);
    // The program's pid in the name: a start after a crash removes what a dead run left.
    std::string folder = temp_files::new_owned_path("run-" + std::to_string(::getpid()));
    if (::mkdir(folder.c_str(), 0700) != 0) return shell::fail("Could not make the tool's run folder: " + conversion_jobs::errno_text(errno));
    run.path_ = folder;
    std::string temp = parent_of(folder);
    auto& grants = run.grants_;
    grants.writable.push_back(folder);

    if (program.find('/') != std::string::npos) grants.programs.push_back(parent_of(program));
    if (auto home = shell::paths::home_dir())
        for (const char* managed : kManagedTools) {
            std::string own = *home + "/.morvane/" + managed;
            if (is_dir(own)) grants.programs.push_back(own);
        }

    // LibreOffice makes its single-instance pipe in /tmp whatever TMPDIR says,
    // and a restart after the first start must remove the one it left.
    if (tool == "libreoffice") grants.sockets.push_back("/tmp");
    for (const auto& input : paths.inputs) {
        grants.inputs.push_back(input);
        std::string beside = parent_of(input);
        // The shared temporary folder holds other runs' files, not resources.
        if (tool_sandbox::reads_files_beside(input) && beside != temp) grants.beside.push_back(beside);
    }
    for (const auto& folder_input : paths.input_folders) grants.beside.push_back(folder_input);
    if (working_dir && *working_dir != temp) grants.beside.push_back(*working_dir);
    run.working_dir_ = working_dir;

    for (const auto& output : paths.output_folders) {
        if (!is_dir(output) && ::mkdir(output.c_str(), 0700) != 0 && errno != EEXIST)
            return shell::fail("Could not make the tool's output folder: " + conversion_jobs::errno_text(errno));
        grants.writable.push_back(output);
    }
    for (const auto& output : paths.outputs) {
        if (is_dir(output)) {
            grants.writable.push_back(output);
        } else if (parent_of(output) == temp) {
            run.redirected_.push_back(output);
        } else {
            // Inside an owned folder: that folder is the run's to write.
            grants.writable.push_back(parent_of(output));
        }
    }
    // A file the tool reads that is also an output (a pass log) is read from its copy.
    return run;
}

RunFolder::RunFolder(RunFolder&& other) noexcept
    : path_(std::exchange(other.path_, std::string())),
      tool_(std::move(other.tool_)),
      working_dir_(std::move(other.working_dir_)),
      redirected_(std::move(other.redirected_)),
      grants_(std::move(other.grants_)) {}

RunFolder::~RunFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void RunFolder::apply(conversion_jobs::SpawnOptions& command) const {
    std::string temp = parent_of(path_);
    // Earlier files named after an output (pass 1's log for pass 2) come along.
    for (const auto& name : files_named_after(temp, redirected_)) {
        std::string from = temp + "/" + name, to = path_ + "/" + name;
        if (::link(from.c_str(), to.c_str()) != 0) {
            std::error_code ignored;
            std::filesystem::copy_file(from, to, ignored);
        }
    }
    for (auto& arg : command.args)
        for (const auto& output : redirected_) {
            for (size_t at = arg.find(output); at != std::string::npos; at = arg.find(output, at)) {
                std::string moved = path_ + "/" + base_of(output);
                arg.replace(at, output.size(), moved);
                at += moved.size();
            }
        }
    auto set = [&](const std::string& name, const std::string& value) { command.env.emplace_back(name, value); };
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "MAGICK_TEMPORARY_PATH"}) set(name, path_);
    if (tool_ == "pandoc" || tool_ == "tex") {
        // TeX opens nothing above its folder and keeps its caches in the run.
        set("openin_any", "p");
        set("openout_any", "p");
        set("TEXMFVAR", path_ + "/texmf-var");
        set("TEXMFCACHE", path_ + "/texmf-var");
        set("TEXMFCONFIG", path_ + "/texmf-config");
        set("TEXMFHOME", path_ + "/texmf-home");
    }
    command.working_dir = working_dir_.value_or(path_);
    tool_sandbox::Grants grants = grants_;
    // After a failed start the program may be another one, in another folder.
    if (auto found = conversion_jobs::find_program(command)) {
        grants.programs.push_back(parent_of(*found));
        // A link runs the file it names, wherever that lies.
        if (g_autofree char* real = ::realpath(found->c_str(), nullptr)) grants.programs.push_back(parent_of(real));
    }
    command.confinement = std::make_shared<tool_sandbox::Confinement>(tool_sandbox::prepare(grants));
}

void RunFolder::bring_back() const {
    std::string temp = parent_of(path_);
    for (const auto& name : files_named_after(path_, redirected_)) {
        std::string from = path_ + "/" + name, to = temp + "/" + name;
        (void)::rename(from.c_str(), to.c_str());
    }
}

// ---- FFmpeg demuxers ----

namespace {

// Extensions the routes hand to FFmpeg and the demuxers that read them.
const std::map<std::string, std::string>& demuxer_table() {
    static const std::map<std::string, std::string> table = {
        {"mp4", "mov"},        {"m4v", "mov"},         {"mov", "mov"},        {"m4a", "mov"},       {"m4b", "mov"},
        {"3gp", "mov"},        {"3g2", "mov"},         {"mj2", "mov"},        {"f4v", "mov"},       {"avif", "mov"},
        {"heic", "mov"},       {"heif", "mov"},        {"mkv", "matroska"},   {"webm", "matroska"}, {"mka", "matroska"},
        {"mk3d", "matroska"},  {"avi", "avi"},         {"flv", "flv"},        {"wmv", "asf"},       {"wma", "asf"},
        {"asf", "asf"},        {"ts", "mpegts"},       {"mts", "mpegts"},     {"m2ts", "mpegts"},   {"mpg", "mpeg,mpegvideo"},
        {"mpeg", "mpeg,mpegvideo"}, {"vob", "mpeg"},   {"m2v", "mpegvideo"},  {"ogv", "ogg"},       {"ogg", "ogg"},
        {"oga", "ogg"},        {"opus", "ogg"},        {"spx", "ogg"},        {"wav", "wav"},       {"mp3", "mp3"},
        {"mp2", "mp3"},        {"aac", "aac"},         {"flac", "flac"},      {"aiff", "aiff"},     {"aif", "aiff"},
        {"aifc", "aiff"},      {"ac3", "ac3"},         {"eac3", "eac3"},      {"dts", "dts"},       {"amr", "amr"},
        {"ape", "ape"},        {"wv", "wv"},           {"mxf", "mxf"},        {"dv", "dv"},         {"caf", "caf"},
        {"au", "au"},          {"w64", "w64"},         {"gif", "gif"},        {"apng", "apng"},     {"png", "png_pipe,image2,apng"},
        {"jpg", "jpeg_pipe,image2"}, {"jpeg", "jpeg_pipe,image2"}, {"webp", "webp_pipe,image2"}, {"bmp", "bmp_pipe,image2"},
        {"tif", "tiff_pipe,image2"}, {"tiff", "tiff_pipe,image2"}, {"ico", "ico"}, {"srt", "srt"},   {"ass", "ass"},
        {"ssa", "ass"},        {"vtt", "webvtt"},      {"y4m", "yuv4mpegpipe"}, {"h264", "h264"},   {"264", "h264"},
        {"hevc", "hevc"},      {"h265", "hevc"},       {"ivf", "ivf"},        {"rm", "rm"},         {"rmvb", "rm"},
    };
    return table;
}

std::string extension_of(const std::string& path) {
    std::string base = base_of(path);
    auto dot = base.rfind('.');
    if (dot == std::string::npos) return "";
    std::string ext = base.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
    return ext;
}

}  // namespace

std::string ffmpeg_demuxers_for(const std::string& input) {
    const auto& table = demuxer_table();
    auto row = table.find(extension_of(input));
    if (row != table.end()) return row->second;
    std::vector<std::string> all;
    for (const auto& [ext, names] : table) {
        size_t at = 0;
        while (at <= names.size()) {
            size_t end = names.find(',', at);
            if (end == std::string::npos) end = names.size();
            std::string name = names.substr(at, end - at);
            if (std::find(all.begin(), all.end(), name) == all.end()) all.push_back(name);
            at = end + 1;
        }
    }
    std::string joined;
    for (const auto& name : all) joined += (joined.empty() ? "" : ",") + name;
    return joined;
}

std::vector<std::string> with_ffmpeg_whitelists(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    std::optional<std::string> format;  // the -f of the next input or output
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if ((arg == "-f" || arg == "-format") && i + 1 < args.size()) {
            format = args[i + 1];
            out.push_back(arg);
            out.push_back(args[++i]);
            continue;
        }
        if (arg == "-i" && i + 1 < args.size()) {
            bool lavfi = format && g_ascii_strcasecmp(format->c_str(), "lavfi") == 0;
            if (!lavfi) {
                std::string demuxers = ffmpeg_demuxers_for(args[i + 1]);
                if (format) demuxers += "," + *format;
                for (const std::string& option : {std::string("-format_whitelist"), demuxers, std::string("-protocol_whitelist"),
                                                  std::string("file")})
                    out.push_back(option);
            }
            out.push_back(arg);
            out.push_back(args[++i]);
            format.reset();
            continue;
        }
        if (arg.size() < 2 || arg[0] != '-') format.reset();  // an output ends its options
        out.push_back(arg);
    }
    return out;
}

}  // namespace tool_runner
