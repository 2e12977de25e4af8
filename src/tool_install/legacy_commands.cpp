/*
 * Serves the older commands for checking, downloading and clearing tools, which
 * register_legacy_commands ties to functions returning a line of text or a failure sentence. The
 * version checks go through query, which sorts a probe's result into an Outcome that each caller
 * words in its own way. download_dependencies is the long path: it matches the request against the
 * catalogue, downloads the zip, unpacks it with extract_zip, sets permissions with
 * mark_files_as_executable and then runs the tools. Permissions must come after unpacking, since
 * files are created without execute bits, and before the check that starts them.
 */
#include "tool_install/legacy_commands.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "conversion_jobs/fd.h"
#include "shell/app.h"
#include "shell/commands.h"
#include "shell/store.h"
#include "tool_install/catalogue.h"
#include "tool_install/detection.h"
#include "tool_install/download.h"
#include "tool_install/install_steps.h"
#include "tool_install/probe.h"
#include "tool_install/receipts.h"
#include "tool_install/unpack_support.h"

namespace tool_install {
namespace {

namespace fs = std::filesystem;
using conversion_jobs::UniqueFd;
using conversion_jobs::lossy_utf8;

constexpr const char* kSettings = "settings.json";
// Paths below the tool folder, in the two layouts check_local_then_global looks for. A program
// missing from this list stays without its execute bit after extract_zip.
constexpr std::array<const char*, 6> kToolPrograms{"ffmpeg/ffmpeg", "ffmpeg/bin/ffmpeg", "pandoc/pandoc",
                                                   "pandoc/bin/pandoc", "magick/magick",     "magick/bin/magick"};

// The newline is joined first so one call writes the whole line, and the flush shows it at once
// even when stdout is a pipe.
void print(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The probe's outcome in the words of the older checks.
enum class Outcome { Answered, NoStart, BadExit, Empty, Other };
// What the text holds depends on the outcome: the version line for Answered, the exit code and
// what follows it for BadExit, and the probe's full failure text otherwise.
struct Query {
    Outcome outcome;
    std::string text;  // the line, or the probe's failure text
};

// The sorting rests on the exact wording of the probe's errors. A changed phrase there would fall
// through to NoStart and be reported as a program that could not be spawned.
Query query(const std::string& program, const std::vector<std::string>& args,
            std::vector<std::pair<std::string, std::string>> env = {}) {
    auto line = run_first_line_with_timeout(ProbeCommand{program, args, std::move(env)}, kVersionProbeLimit);
    if (line) return {Outcome::Answered, line.value()};
    const std::string& e = line.error();
    // The prefix is 12 characters long, so "exited with 3: bad option" leaves "3: bad option".
    if (e.rfind("exited with ", 0) == 0) return {Outcome::BadExit, e.substr(12)};
    if (e == "produced no output") return {Outcome::Empty, e};
    if (e == "timed out" || e == "produced too much output") return {Outcome::Other, e};
    return {Outcome::NoStart, e};
}

// run_command_and_get_first_line's sentences over the bounded probe.
shell::Result<std::string> first_line(const std::string& program, const std::vector<std::string>& args) {
    Query q = query(program, args);
    const std::string name = "'" + program + "'";
    switch (q.outcome) {
        case Outcome::Answered: return q.text;
        case Outcome::NoStart: return shell::fail("Could not spawn " + name + ": " + q.text);
        case Outcome::BadExit: return shell::fail(name + " exited with non-zero code " + q.text);
        case Outcome::Empty: return shell::fail(name + " produced empty output");
        case Outcome::Other: break;
    }
    // The text is already a verb phrase here, so the sentence reads like "'pandoc' timed out".
    return shell::fail(name + " " + q.text);
}

// Follows links, so a link whose target is gone counts as absent, as does a path that can't be
// examined.
bool exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// The order is the search order: 24 yearly folders from 2023 down to 2000, so the newest release
// wins, then the two shared folders.
std::vector<std::string> tex_dirs() {
    std::vector<std::string> dirs;
    for (int year = 2023; year >= 2000; --year)
        dirs.push_back("/usr/local/texlive/" + std::to_string(year) + "/bin/x86_64-linux");
    dirs.push_back("/usr/share/texlive/texmf-dist/web2c");
    dirs.push_back("/usr/share/texmf/web2c");
    return dirs;
}

// Helpers for walking a tree without leaving it: a link to a folder is not a folder for is_dir, so
// recursion built on it doesn't follow links.
struct Walk {
    static bool is_dir(const std::string& path) {
        struct stat st{};
        return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    // Entries of a folder, "." and ".." left out; nothing when it cannot be listed.
    static std::vector<std::string> names(const std::string& folder) {
        // The names are gathered and the folder closed before anything is returned, so callers may
        // rename or delete entries while they loop over the result.
        std::vector<std::string> out;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return out;
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") out.push_back(std::move(name));
        }
        ::closedir(dir);
        return out;
    }
};

// The folder below `root` through `parents`, never through a link.
UniqueFd open_folder_nofollow(const std::string& root, const std::vector<std::string>& parents, int& error) {
    // The root itself may be a link, as when a user's tool folder is one; only the parts below it
    // are opened with O_NOFOLLOW.
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const auto& part : parents) {
        if (!fd) break;
        // Each part is opened relative to the folder before it. The old descriptor stays open
        // until openat returns and is closed by the assignment.
        fd = UniqueFd(::openat(fd.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    // The caller needs the error number as well as the empty descriptor, because a missing folder
    // is skipped while other errors stop the work.
    error = fd ? 0 : errno;
    return fd;
}

// Moves one staged item to its place in the target: new items by a rename,
// folders merged entry by entry, files and links in place of what was there.
shell::Status move_into(const std::string& from, const std::string& to) {
    // Both sides are examined with lstat, so a link is moved or replaced as itself and its target
    // is left alone.
    struct stat src{}, dst{};
    if (::lstat(from.c_str(), &src) != 0) return shell::fail("Failed to create file " + quoted_path(to) + ": " + std::strerror(errno));
    const bool there = ::lstat(to.c_str(), &dst) == 0;
    if (S_ISDIR(src.st_mode) && there && S_ISDIR(dst.st_mode)) {
        // Entries found only in the target stay: merging a staged "ffmpeg/bin" into an "ffmpeg"
        // that also has "lib" keeps "lib". Once the children have moved, the staged folder is
        // empty and rmdir can take it. A failure stops at once, and entries moved by then remain
        // in the target.
        for (const auto& name : Walk::names(from))
            if (auto moved = move_into(from + "/" + name, to + "/" + name); !moved) return moved;
        ::rmdir(from.c_str());
        return shell::ok();
    }
    // A folder never gives way to a file, nor a file or link to a folder. No system call has
    // failed at this point, so the error number for the message is chosen by hand.
    if (there && S_ISDIR(dst.st_mode))
        return shell::fail("Failed to create file " + quoted_path(to) + ": " + std::strerror(EISDIR));
    if (there && S_ISDIR(src.st_mode))
        return shell::fail("Failed to create directory " + quoted_path(to) + ": " + std::strerror(EEXIST));
    // Rename replaces an existing file or link in one step. It works only within one file system,
    // which is why extract_zip stages inside the target.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const char* what = S_ISDIR(src.st_mode) ? "Failed to create directory " : "Failed to create file ";
        return shell::fail(what + quoted_path(to) + ": " + std::strerror(errno));
    }
    return shell::ok();
}

// Frees the libarchive handle on each return from unpack_zip_entries. The file descriptor it reads
// from still belongs to the caller.
struct ZipReader {
    archive* handle = archive_read_new();
    ~ZipReader() { archive_read_free(handle); }
};

// libarchive may have no text for an error, and its text may hold bytes from the zip, so both
// cases are turned into valid UTF-8.
std::string zip_error(archive* a) {
    const char* text = archive_error_string(a);
    return text ? lossy_utf8(text) : "unknown zip error";
}

// Every entry of the zip under the working folder (the staging folder),
// without its first component; the top folder's name goes to `top`.
shell::Status unpack_zip_entries(int fd, const std::string& zip, const std::string& target,
                                 unpack::SizeBudget budget, std::optional<std::string>& top) {
    const std::string qzip = quoted_path(zip);
    ZipReader reader;
    archive_read_support_format_zip(reader.handle);
    if (archive_read_open_fd(reader.handle, fd, 32 * 1024) != ARCHIVE_OK)
        return shell::fail("Error reading zip archive " + qzip + ": " + zip_error(reader.handle));
    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.handle, &entry);
        if (status == ARCHIVE_EOF) break;
        // A warning still leaves a usable entry, so only results below ARCHIVE_WARN end the
        // unpacking.
        if (status < ARCHIVE_WARN) return shell::fail("Failed to access file in zip " + qzip + ": " + zip_error(reader.handle));
        const char* raw = archive_entry_pathname(entry);
        const std::string name = raw ? raw : "";
        auto parts = unpack::plain_components(name);
        if (!parts) return shell::fail("Invalid file path in zip: " + lossy_utf8(name));
        // The first entry alone decides the top folder's name. Later entries lose their own first
        // component, whatever it is.
        if (!top) top = (*parts)[0];
        // "bundle/ffmpeg/bin/ffmpeg" becomes "ffmpeg/bin/ffmpeg", while the entry "bundle/" itself
        // leaves an empty rest.
        const std::string rest = unpack::join(*parts, 1);
        // For messages only: it names the final place, while the writing below uses the relative
        // path inside the staging folder.
        const std::string shown = rest.empty() ? target : target + "/" + rest;
        const mode_t type = archive_entry_filetype(entry);
        // Only regular files and folders are accepted. A link in the staging folder could send a
        // later entry's data outside it.
        if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
            return shell::fail("Refused to unpack " + lossy_utf8(name));

        if (type == AE_IFDIR) {
            if (!rest.empty() && g_mkdir_with_parents(rest.c_str(), 0777) != 0)
                return shell::fail("Failed to create directory " + quoted_path(shown) + ": " + std::strerror(errno));
            continue;
        }
        // A file at the top level of the zip has no name left once its first component is gone, so
        // it fails the whole zip.
        if (rest.empty()) return shell::fail("Failed to create file " + quoted_path(target) + ": " + std::strerror(EISDIR));
        // A zip need not list a folder before the files in it, so the parents are created here as
        // well.
        const std::string parent = fs::path(rest).parent_path().string();
        if (!parent.empty() && g_mkdir_with_parents(parent.c_str(), 0777) != 0)
            return shell::fail("Failed to create directory " + quoted_path(target + "/" + parent) + ": " + std::strerror(errno));
        // A second entry with the same path overwrites the first. Mode 0666 gives no execute bit
        // and the zip's own modes are not applied, so programs need mark_files_as_executable
        // afterwards.
        UniqueFd out(::open(rest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!out) return shell::fail("Failed to create file " + quoted_path(shown) + ": " + std::strerror(errno));
        char buffer[64 * 1024];
        for (;;) {
            // Zero marks the end of this entry and a negative value is a read error; neither may
            // reach the budget, which takes an unsigned count.
            la_ssize_t n = archive_read_data(reader.handle, buffer, sizeof buffer);
            if (n == 0) break;
            if (n < 0) return shell::fail("Failed to write to file " + quoted_path(shown) + ": " + zip_error(reader.handle));
            // A zip's stated sizes may lie: count what really comes out.
            switch (budget.add(static_cast<uint64_t>(n))) {
                case unpack::SizeBudget::Over::Ratio:
                    return shell::fail("The zip archive " + qzip + " unpacks to more than " +
                                       std::to_string(kUnpackRatioLimit) + " times its size");
                case unpack::SizeBudget::Over::Space:
                    return shell::fail("Not enough free disk space to unpack " + qzip);
                case unpack::SizeBudget::Over::No:
                    break;
            }
            // One write may take fewer bytes than asked, so the loop goes on from where it
            // stopped, and an interrupted call is simply repeated.
            for (la_ssize_t done = 0; done < n;) {
                ssize_t w = ::write(out.get(), buffer + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return shell::fail("Failed to write to file " + quoted_path(shown) + ": " + std::strerror(errno));
                done += w;
            }
        }
    }
    return shell::ok();
}

// Changes ASCII letters only and ignores the locale, which is enough for comparing hexadecimal
// digests.
std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(g_ascii_tolower(c));
    return text;
}

// The catalogue asset behind exactly this address and digest, if any. Only
// these are fetched: the page may name any address, and an archive unpacked
// into the tool folder is run.
std::optional<PlatformAsset> listed_asset(const Manifest& catalogue, const BundleConfig& bundle,
                                          const std::string& url, const std::string& sha256) {
    const std::string digest = lower(sha256);
    for (const auto& [id, tool] : catalogue.tools)
        for (const auto& [platform, asset] : tool.platforms) {
            // Digests are compared first, without regard to case, so addresses are built only for
            // assets that match. The address must then be equal character for character to one
            // that asset_urls gives; the asset's own download_url plays no part.
            if (lower(asset.sha256) != digest) continue;
            for (const auto& address : asset_urls(bundle.manifest_url, bundle.fallback_base_url, catalogue.bundle, asset.asset))
                if (address == url) return asset;
        }
    return std::nullopt;
}

// Compares whole names with case, so "ffmpeg-old" is not protected by "ffmpeg".
bool protected_top(const std::string& name) {
    if (name == "receipts" || name == ".downloads") return true;
    for (auto id : kToolIds)
        if (name == id) return true;
    return false;
}

}  // namespace

// Puts a path in double quotes so that it stays on one line and readable in messages, whatever
// bytes it holds. Valid text is copied, special characters are escaped, and each byte that isn't
// UTF-8 is shown as hexadecimal.
std::string quoted_path(const std::string& path) {
    std::string out = "\"";
    const char* p = path.data();
    const char* end = p + path.size();
    while (p < end) {
        if (*p == '\0') {  // valid UTF-8, but GLib's validator stops at it
            out += "\\0";
            ++p;
            continue;
        }
        const char* next = nullptr;
        // The validator sets next to the first byte it can't accept. When that is p itself, one
        // byte is escaped and the scan resumes after it; otherwise the valid run up to next is
        // handled below.
        if (!g_utf8_validate(p, end - p, &next) && next == p) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(*p));
            out += hex;
            ++p;
            continue;
        }
        // For the bytes 'a', 0xff, 'b', the first pass copies "a" and stops, the second adds
        // "\xff", and the third copies "b" up to the end.
        const char* stop = next ? next : end;
        for (; p < stop;) {
            const gunichar c = g_utf8_get_char(p);
            const char* after = g_utf8_next_char(p);
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) {
                        char esc[16];
                        std::snprintf(esc, sizeof esc, "\\u{%x}", c);
                        out += esc;
                    } else {
                        out.append(p, after);
                    }
            }
            p = after;
        }
    }
    return out + "\"";
}

// Prefers the copy in the tool folder and falls back to the one the system finds by name. A broken
// local copy is therefore no failure while the global command answers; its error is logged and
// kept in case both fail.
shell::Result<std::string> check_local_then_global(const std::string& name, const std::vector<std::string>& args) {
    std::optional<std::string> local_error;
    if (auto dir = tool_dir()) {
        std::optional<std::string> candidate;
        // The layout with a "bin" folder wins when both exist, and the other is then not tried,
        // even if the first fails to run.
        if (exists(*dir + "/" + name + "/bin/" + name))
            candidate = *dir + "/" + name + "/bin/" + name;
        else if (exists(*dir + "/" + name + "/" + name))
            candidate = *dir + "/" + name + "/" + name;
        if (candidate) {
            auto line = first_line(*candidate, args);
            if (line) return line;
            local_error = line.error();
            std::fputs(("Local " + name + " failed: " + *local_error + ". Will try the global command...\n").c_str(), stderr);
        }
    }
    auto line = first_line(name, args);
    // Without a local attempt the global error stands alone. With one, both are joined, since the
    // local failure is often the one that matters.
    if (line || !local_error) return line;
    return shell::fail("local " + name + ": " + *local_error + "; system " + name + ": " + line.error());
}

// Checks the three programs in a fixed order and stops at the first failure, so a success means
// that all of them answered.
shell::Result<std::string> check_ffmpeg_and_pandoc() {
    struct Step {
        const char* checking;
        const char* program;
        const char* arg;
        const char* failed;
    };
    // FFmpeg takes its version option with a single dash, unlike the other two, so each step
    // carries its own argument.
    static constexpr Step steps[] = {
        {"Checking FFmpeg...", "ffmpeg", "-version", "FFmpeg check failed: "},
        {"Checking Pandoc...", "pandoc", "--version", "Pandoc check failed: "},
        {"Checking Magick...", "magick", "--version", "Magick check failed: "},
    };
    std::string lines[3];
    for (size_t i = 0; i < 3; ++i) {
        print(steps[i].checking);
        auto line = check_local_then_global(steps[i].program, {steps[i].arg});
        if (!line) return shell::fail(steps[i].failed + line.error());
        lines[i] = line.value();
    }
    const std::string summary = "FFmpeg: " + lines[0] + "; Pandoc: " + lines[1] + "; Magick " + lines[2];
    print(summary);
    return summary;
}

// Tries "soffice" by name, then the managed copy, then the Flatpak. The Flatpak is asked only when
// no direct program answered, and its result is marked in the returned text but not in the printed
// line.
shell::Result<std::string> check_libreoffice() {
    print("Checking Libreoffice...");
    const std::vector<std::string> args{"--headless", "--version"};
    auto answer = first_line("soffice", args);
    if (!answer) {
        // The managed copy's result replaces the first one, so if it fails too, the final message
        // carries its error and not that of "soffice".
        if (auto managed = bundled_libreoffice()) answer = first_line(*managed, args);
    }
    if (answer) {
        print("Libreoffice: " + answer.value());
        return "Libreoffice: " + answer.value();
    }
    auto flatpak = check_libreoffice_flatpak_version();
    if (!flatpak)
        return shell::fail("Libreoffice check failed: " + answer.error() + "; LibreOffice Flatpak check failed: " +
                           flatpak.error());
    print("Libreoffice: " + flatpak.value());
    return "Libreoffice: " + flatpak.value() + " (LibreOffice Flatpak)";
}

// Runs pdflatex with a PATH of its own, since TeX is often installed in folders that a desktop
// session's PATH doesn't include.
shell::Result<std::string> check_tex() {
    print("Checking TeX/LaTeX...");
    std::vector<std::string> dirs = tex_dirs();
    // Placed first, so the managed TeX is preferred to a system one.
    if (auto managed = bundled_tex_bin_dir()) dirs.insert(dirs.begin(), *managed);
    std::string search = dirs[0];
    for (size_t i = 1; i < dirs.size(); ++i) search += ":" + dirs[i];
    const char* path = std::getenv("PATH");
    // The inherited PATH goes last and is dropped when it is unset, empty or not UTF-8. Adding an
    // empty one would leave a trailing colon, which stands for the current folder in a search
    // path.
    if (path && *path && g_utf8_validate(path, -1, nullptr)) search += std::string(":") + path;
    Query q = query("pdflatex", {"--version"}, {{"PATH", search}});
    switch (q.outcome) {
        case Outcome::Answered: break;
        case Outcome::NoStart: return shell::fail("Could not spawn pdflatex: " + q.text);
        case Outcome::BadExit: {
            // The probe keeps the last line of the error output, after the exit code.
            auto colon = q.text.find(": ");
            // Only the log gets the program's own words: "1: no such format" is printed without
            // the "1: ", while the caller sees just the general sentence.
            print("pdflatex not found: " + (colon == std::string::npos ? q.text : q.text.substr(colon + 2)));
            return shell::fail("TeX/LaTeX not found");
        }
        case Outcome::Empty: return shell::fail("pdflatex produced empty output");
        case Outcome::Other: return shell::fail("pdflatex " + q.text);
    }
    print("TeX/LaTeX: " + q.text);
    return "TeX/LaTeX: " + q.text;
}

// Resets the flag that records a tool as installed. The tool's files and receipt are left in
// place.
shell::Status clear_installation(const std::string& tool) {
    print("Clearing installation state for " + tool);
    // Opened before the name is looked up, so an unreadable store is reported first, even for an
    // unknown tool.
    if (auto opened = shell::store::entries(kSettings); !opened) return shell::fail("Failed to access store: " + opened.error());
    static const std::pair<const char*, const char*> flags[] = {{"tex", "tex_installed"},
                                                                {"raw", "raw_installed"},
                                                                {"libreoffice", "libreoffice_installed"},
                                                                {"ffmpeg", "installed_optional_dependencies"}};
    // Stays null for a name outside the table, and nothing is written to the store in that case.
    const char* key = nullptr;
    for (const auto& [name, flag] : flags)
        if (tool == name) key = flag;
    if (!key) return shell::fail("Invalid tool specified");
    // The change is made in the store first and then saved; success is reported only after both.
    if (auto set = shell::store::set(kSettings, key, false); !set) return shell::fail("Failed to access store: " + set.error());
    if (auto saved = shell::store::save(kSettings); !saved) return shell::fail("Failed to save store: " + saved.error());
    return shell::ok();
}

// Unpacks a zip into the target without its top folder, and deletes the zip on success. All
// entries are first written to a staging folder, so a damaged or oversized archive fails before
// anything in the target is replaced.
shell::Status extract_zip(const std::string& zip, const std::string& target) {
    UniqueFd fd(::open(zip.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return shell::fail("Failed to open zip " + quoted_path(zip) + ": " + std::strerror(errno));
    // The size is taken from the open descriptor, so the budget and the unpacking refer to the
    // same file even if the path changes.
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return shell::fail("Failed to open zip " + quoted_path(zip) + ": " + std::strerror(errno));
    if (g_mkdir_with_parents(target.c_str(), 0777) != 0)
        return shell::fail("Failed to create target directory " + quoted_path(target) + ": " + std::strerror(errno));

    // Beside the final places, so moving in is a rename; gone on every path.
    const std::string staging = target + "/.zip-staging-" + unpack::random_uuid();
    // mkdir fails on an existing name, so the staging folder starts out empty and its listing
    // later shows just what this zip wrote.
    if (::mkdir(staging.c_str(), 0700) != 0)
        return shell::fail("Failed to create target directory " + quoted_path(staging) + ": " + std::strerror(errno));
    struct Guard {
        const std::string& path;
        ~Guard() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } guard{staging};

    std::optional<std::string> top;
    // Two limits apply to the unpacked total: a multiple of the zip's own size, and the space free
    // in the target before unpacking starts.
    unpack::SizeBudget budget(static_cast<uint64_t>(st.st_size), kUnpackRatioLimit, free_space(target));
    // The entries are written by relative path, so they must be unpacked with the staging folder
    // as the working folder.
    auto unpacked = unpack::in_folder(staging, [&] { return unpack_zip_entries(fd.get(), zip, target, budget, top); });
    if (!unpacked) return unpacked;

    // Listed before the moves, which empty the staging folder; the check on the top folder below
    // still needs these names.
    const std::vector<std::string> written = Walk::names(staging);
    for (const auto& name : written)
        if (auto moved = move_into(staging + "/" + name, target + "/" + name); !moved) return moved;

    // Only a stale folder of that name goes: never a tool's, the receipts,
    // the downloads, or one this zip just filled.
    if (top && !protected_top(*top) && std::find(written.begin(), written.end(), *top) == written.end()) {
        // For a zip of "bundle/ffmpeg/...", the tools go to "ffmpeg" and an old "bundle" folder in
        // the target is removed.
        const std::string stale = target + "/" + *top;
        // A link or file of that name is left alone; only a real folder is removed.
        if (Walk::is_dir(stale)) {
            std::error_code error;
            fs::remove_all(stale, error);
            if (error) return shell::fail("Failed to remove top-level directory " + quoted_path(stale) + ": " + error.message());
        }
    }
    // Reached only on success. After a failure the zip is still there, and its removal is up to
    // the caller.
    fd.reset();
    ::unlink(zip.c_str());
    return shell::ok();
}

// Gives each real folder in the tree at least mode 0755 and keeps any further bits, so 0700
// becomes 0755 and 01777 stays as it is. The mode is set before the folder is listed, because
// listing needs those permissions. Failures are ignored.
void chmod_dirs_traversable(const std::string& folder) {
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    ::chmod(folder.c_str(), (st.st_mode & 07777) | 0755);
    for (const auto& name : Walk::names(folder)) {
        const std::string child = folder + "/" + name;
        if (Walk::is_dir(child)) chmod_dirs_traversable(child);
    }
}

// Collects regular files with the extension "dylib" at any depth. Links are neither followed nor
// collected, so the chmod that later uses this list acts on files inside the tree.
void collect_dylibs_inner(const std::string& folder, std::vector<std::string>& found) {
    for (const auto& name : Walk::names(folder)) {
        const std::string child = folder + "/" + name;
        struct stat st{};
        if (::lstat(child.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            collect_dylibs_inner(child, found);
        } else if (S_ISREG(st.st_mode)) {
            auto dot = name.rfind('.');
            // The last dot decides: "libx.1.dylib" matches, "libx.dylib.1" doesn't. A dot at
            // position 0 is a hidden file's name and not an extension, so ".dylib" is left out.
            if (dot != std::string::npos && dot > 0 && name.compare(dot + 1, std::string::npos, "dylib") == 0)
                found.push_back(child);
        }
    }
}

// Makes the known programs and the libraries runnable. Missing programs are skipped, since a
// folder seldom holds both layouts, but a program that is a link or can't be changed ends the work
// with an error.
shell::Status mark_files_as_executable(const std::string& folder) {
    // Must come first: without search permission on the folders, the programs below them could not
    // be examined.
    chmod_dirs_traversable(folder);
    for (const char* relative : kToolPrograms) {
        const std::string path = folder + "/" + relative;
        const std::string shown = quoted_path(path);
        fs::path rel(relative);
        std::vector<std::string> parents;
        for (const auto& part : rel.parent_path()) parents.push_back(part.string());
        int error = 0;
        UniqueFd dir = open_folder_nofollow(folder, parents, error);
        struct stat st{};
        // Runs only when the parent folder opened; otherwise the error from opening it is kept and
        // judged below.
        if (dir && ::fstatat(dir.get(), rel.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) error = errno;
        if (error == ENOENT) {
            print("File " + shown + " does not exist, skipping.");
            continue;
        }
        if (error) return shell::fail("Could not get file metadata for " + shown + ": " + std::strerror(error));
        // chmod would follow a link to whatever it names.
        if (S_ISLNK(st.st_mode)) return shell::fail("Could not set permissions for " + shown + ": " + std::strerror(ELOOP));
        // Works through the open parent folder, so the path is not resolved again between the look
        // at the file and the change.
        if (::fchmodat(dir.get(), rel.filename().c_str(), 0755, 0) != 0)
            return shell::fail("Could not set permissions for " + shown + ": " + std::strerror(errno));
        print("Marked " + shown + " as executable.");
    }
    std::vector<std::string> dylibs;
    collect_dylibs_inner(folder, dylibs);
    // The result is ignored here, unlike for the programs: a library that can't be changed doesn't
    // fail the step.
    for (const auto& path : dylibs) ::chmod(path.c_str(), 0755);
    return shell::ok();
}

// Fetches a zip named by the page and installs it, but only if the catalogue lists that address
// with that digest. Success means that the tools also ran, as the returned text is the summary of
// check_ffmpeg_and_pandoc.
shell::Result<std::string> download_dependencies(const std::string& url, const std::string& sha256) {
    print("Downloading  from: " + url);
    static const std::string kNotListed = "This download is not in the signed tool catalogue";
    // Tested before the catalogue is loaded, so an address with another scheme is refused without
    // that work, in the same words as an unlisted one.
    if (url.rfind("https://", 0) != 0) return shell::fail(kNotListed);
    auto catalogue = load_manifest(false);
    if (!catalogue) return catalogue.take_error();
    const VendorConfig config = vendor_config();
    auto asset = listed_asset(catalogue.value(), config.bundle, url, sha256);
    if (!asset) return shell::fail(kNotListed);

    auto root = tool_dir();
    if (!root) return shell::fail("Unable to determine home directory");
    const std::string downloads = *root + "/.downloads";
    if (g_mkdir_with_parents(downloads.c_str(), 0777) != 0)
        return shell::fail("Failed to create target directory for : " + std::string(std::strerror(errno)));

    // Private to this call, so two calls never write one file; gone on every path.
    DownloadRequest request;
    request.urls = {url};
    request.partial = downloads + "/legacy-" + unpack::random_uuid() + ".zip.partial";
    request.asset = *asset;
    // The match ignored case, so the digest is passed on in one fixed form however the catalogue
    // spells it.
    request.asset.sha256 = lower(asset->sha256);
    request.ca_file = config.ca_file;
    request.publish = [](const InstallProgress& p) {
        // At most every 150 ms while it arrives, and once the whole body is in.
        if ((p.phase != "downloading" && p.phase != "verifying") || p.size == 0) return;
        // A size of zero was turned away above, so the division is defined. With 50 of 200 bytes
        // received, the page gets 25 and the log shows "25.00%".
        const double percent = static_cast<double>(p.received) / static_cast<double>(p.size) * 100.0;
        shell::emit("download_progress", shell::Json(percent));
        char line[64];
        std::snprintf(line, sizeof line, "Downloaded  - %.2f%%", percent);
        print(line);
    };
    // Refers to the request's path, so it must be declared after the request. When extract_zip has
    // already deleted the zip, this second unlink just fails unnoticed.
    struct Remove {
        const std::string& path;
        ~Remove() { ::unlink(path.c_str()); }
    } remove{request.partial};
    if (auto fetched = download_asset(request); !fetched) return fetched.take_error();
    if (auto unpacked = extract_zip(request.partial, *root); !unpacked) return unpacked.take_error();

    // Only logged, because the check that follows shows whether the tools can be run, and its
    // result decides the answer.
    if (auto marked = mark_files_as_executable(*root); !marked)
        std::fputs(("Error: " + marked.error() + "\n").c_str(), stderr);
    auto summary = check_ffmpeg_and_pandoc();
    if (!summary)
        return shell::fail("Tools downloaded to " + lossy_utf8(*root) + " but could not be run: " + summary.error() +
                           ". This usually means macOS security blocked the binaries, an antivirus / endpoint agent is "
                           "interfering, or the install directory is on a filesystem that disallows execution. Try "
                           "reinstalling, or set a custom tool location.");
    return summary;
}

// Makes the functions above available to the page by name, turning their text results into JSON
// and passing errors on unchanged.
void register_legacy_commands() {
    using namespace shell::commands;
    using shell::Json;
    // Version checks start children for up to 90 s each: never on the event loop.
    const auto text = [](shell::Result<std::string> (*check)()) {
        // Captures a plain function pointer, so the stored command depends on nothing that ends
        // with this function.
        return [check](const Call&) -> shell::Result<Json> {
            auto answer = check();
            if (!answer) return answer.take_error();
            return Json(answer.value());
        };
    };
    register_command({"check_ffmpeg_and_pandoc", Mode::Async, {}, text(check_ffmpeg_and_pandoc)});
    register_command({"check_libreoffice", Mode::Async, {}, text(check_libreoffice)});
    register_command({"check_tex", Mode::Async, {}, text(check_tex)});
    // Downloads, unpacks and runs the tools: the worker pool's.
    register_command({"download_dependencies", Mode::Async, {{"url", ArgType::String}, {"sha256", ArgType::String}},
                      [](const Call& call) -> shell::Result<Json> {
                          auto answer = download_dependencies(call.string("url"), call.string("sha256"));
                          if (!answer) return answer.take_error();
                          return Json(answer.value());
                      }});
    // Runs synchronously, as it only changes and saves a setting and starts no child process.
    // Success has no text to return, so the page receives null.
    register_command({"clear_installation", Mode::Sync, {{"tool", ArgType::String}},
                      [](const Call& call) -> shell::Result<Json> {
                          if (auto cleared = clear_installation(call.string("tool")); !cleared) return cleared.take_error();
                          return Json(nullptr);
                      }});
}

}  // namespace tool_install
