/*
 * Confines a tool child in two stages split across the clone. In the parent, prepare() takes the
 * support probed once per process, formats the id maps and has Builder turn the grants into a
 * Landlock ruleset descriptor. In the child, enter() consumes that Confinement with plain system
 * calls, since it runs between clone and exec. Access is denied by default: a right the ruleset
 * handles is refused unless a rule grants it, so a path that can't be opened simply stays closed.
 */
#include "tool_sandbox/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/landlock.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace tool_sandbox {
namespace {

using conversion_jobs::UniqueFd;

// Spelled here, not taken from the header: Debian 12's header knows only the
// first two ABIs, while the kernel the program runs on may offer more.
constexpr uint64_t kExecute = 1ULL << 0, kWriteFile = 1ULL << 1, kReadFile = 1ULL << 2, kReadDir = 1ULL << 3;
constexpr uint64_t kRemoveFile = 1ULL << 5, kMakeSocket = 1ULL << 9;
constexpr uint64_t kAbi1Fs = (1ULL << 13) - 1;  // execute … make_sym
constexpr uint64_t kRefer = 1ULL << 13;          // ABI 2
constexpr uint64_t kTruncate = 1ULL << 14;       // ABI 3
constexpr uint64_t kNetBindTcp = 1ULL << 0, kNetConnectTcp = 1ULL << 1;  // ABI 4
constexpr uint64_t kScopeAbstractUnix = 1ULL << 0, kScopeSignal = 1ULL << 1;  // ABI 6
constexpr uint64_t kFileRights = kExecute | kWriteFile | kReadFile | kTruncate;

// Mirrors the kernel's ruleset argument, so field order and widths are fixed. Newer ABIs append
// fields, and the size passed with it tells the kernel how many are meant.
struct RulesetAttr {
    uint64_t handled_access_fs;
    uint64_t handled_access_net;
    uint64_t scoped;
};

// The kernel's layout is packed: 8 + 4 = 12 bytes, where normal alignment would pad it to 16.
struct PathBeneath {
    uint64_t allowed_access;
    int32_t parent_fd;
} __attribute__((packed));

// The system's program and data folders: read and run, nothing written.
// Debian links parts of TeX's and LibreOffice's trees from /usr to /var.
constexpr const char* kSystemFolders[] = {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc", "/opt",
                                          "/var/lib/texmf", "/var/lib/libreoffice", "/var/spool/libreoffice",
                                          "/var/cache/fontconfig", "/proc", "/sys"};
// Devices a tool may open: the empty and random ones, nothing else under /dev.
constexpr const char* kDevices[] = {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom"};

int landlock_abi_now() {
    // With a null attribute, zero size and the version flag, the call returns the ABI number
    // instead of a descriptor.
    long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi < 0 ? 0 : static_cast<int>(abi);
}

// Whether a child can be cloned into a new user + network namespace.
bool namespaces_now() {
    // Without a stack argument the child continues on a copy of this one, as after fork. SIGCHLD
    // makes it waitable, and _exit keeps it from flushing the parent's stdio buffers or running
    // its exit handlers.
    pid_t pid = static_cast<pid_t>(::syscall(SYS_clone, CLONE_NEWUSER | CLONE_NEWNET | SIGCHLD, nullptr, nullptr, nullptr, 0));
    if (pid < 0) return false;
    if (pid == 0) ::_exit(0);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void log_missing_once(const Support& s) {
    static std::once_flag once;
    std::call_once(once, [&] {
        if (!s.namespaces)
            std::fprintf(stderr, "Tool sandbox: this kernel offers no user and network namespaces; tools run with network access.\n");
        if (s.landlock_abi == 0)
            std::fprintf(stderr, "Tool sandbox: this kernel offers no Landlock; tools may read any file the user can.\n");
    });
}

// The rights the ruleset takes control of: 0x1fff at ABI 1, 0x3fff at 2, 0x7fff from 3 on. A bit
// the running kernel doesn't know would make it refuse the whole ruleset.
uint64_t handled_fs(int abi) {
    uint64_t fs = kAbi1Fs;
    if (abi >= 2) fs |= kRefer;
    if (abi >= 3) fs |= kTruncate;
    return fs;
}

class Builder {
public:
    explicit Builder(int abi) : abi_(abi), fs_(handled_fs(abi)) {
        // No network rule is added later, so handling TCP bind and connect denies both outright,
        // even where namespaces are missing.
        RulesetAttr attr{fs_, abi >= 4 ? (kNetBindTcp | kNetConnectTcp) : 0, abi >= 6 ? (kScopeAbstractUnix | kScopeSignal) : 0};
        // 8, 16 or 24 bytes, matching the fields the ABI knows.
        size_t size = abi >= 6 ? sizeof(RulesetAttr) : abi >= 4 ? 2 * sizeof(uint64_t) : sizeof(uint64_t);
        fd_.reset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0)));
    }

    bool ok() const { return static_cast<bool>(fd_); }
    UniqueFd take() { return std::move(fd_); }

    // One rule on the object at `path`, links not followed. A file keeps only
    // the rights that apply to files; a missing path adds nothing.
    void allow(const std::string& path, uint64_t access) {
        // O_PATH opens the object without needing read permission or touching a device. Combined
        // with O_NOFOLLOW it yields a final link itself instead of failing, hence the S_ISLNK
        // test. Where /bin links to usr/bin, it adds nothing here and the /usr rule covers the
        // target.
        UniqueFd object(::open(path.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW));
        if (!object) return;
        struct stat st{};
        if (::fstat(object.get(), &st) != 0 || S_ISLNK(st.st_mode)) return;
        // The kernel refuses a rule that puts directory rights on a file.
        if (!S_ISDIR(st.st_mode)) access &= kFileRights;
        add(object.get(), access);
    }

    // Every entry below `folder` but hidden ones and links: files readable,
    // folders listable. Stops after `budget` entries.
    void allow_beside(const std::string& folder, size_t& budget, int depth = 0) {
        // The starting folder is depth 0, so folders down to depth 16 are listed.
        if (depth > 16) return;
        UniqueFd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        if (!dir_fd) return;
        // A rule on a folder reaches everything below it, so this one grants listing alone and
        // reading is granted file by file.
        add_opened(dir_fd.get(), kReadDir);
        // The stream owns the descriptor from here, and closedir() closes it.
        DIR* dir = ::fdopendir(dir_fd.release());
        if (!dir) return;
        // Subfolders wait until this stream is closed, so the recursion doesn't hold one open per
        // level, and this folder's files draw on the budget first.
        std::vector<std::pair<std::string, bool>> entries;
        while (dirent* entry = ::readdir(dir)) {
            // Tested before the budget, so hidden entries, "." and ".." cost nothing; links and
            // other skipped kinds do cost one.
            if (entry->d_name[0] == '.') continue;
            if (budget == 0) break;
            --budget;
            struct stat st{};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            std::string path = folder + (folder.back() == '/' ? "" : "/") + entry->d_name;
            if (S_ISREG(st.st_mode)) allow(path, kReadFile);
            else if (S_ISDIR(st.st_mode)) entries.emplace_back(path, true);
        }
        ::closedir(dir);
        for (const auto& [path, is_dir] : entries) allow_beside(path, budget, depth + 1);
    }

private:
    void add_opened(int fd, uint64_t access) {
        struct stat st{};
        if (::fstat(fd, &st) != 0) return;
        if (!S_ISDIR(st.st_mode)) access &= kFileRights;
        add(fd, access);
    }

    void add(int object, uint64_t access) {
        // The kernel rejects rights the ruleset doesn't handle, and empty rules. The mask lets
        // callers pass wide sets: ~kExecute becomes 0x1ffe at ABI 1 and 0x7ffe at ABI 3.
        PathBeneath rule{access & fs_, object};
        if (rule.allowed_access == 0) return;
        (void)::syscall(SYS_landlock_add_rule, fd_.get(), LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    }

    int abi_;
    uint64_t fs_;
    UniqueFd fd_;
};

__attribute__((no_sanitize("address", "undefined"))) bool write_all(const char* path, const char* text) noexcept {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t length = std::strlen(text);
    // The kernel takes an id map in a single write, so a short write is a failure and isn't
    // continued.
    bool ok = ::write(fd, text, length) == static_cast<ssize_t>(length);
    ::close(fd);
    return ok;
}

std::atomic<bool> g_confined{true};

}  // namespace

void set_confinement_for_tests(bool on) { g_confined = on; }

const Support& support() {
    static const Support probed = [] {
        Support s;
        s.landlock_abi = landlock_abi_now();
        s.namespaces = namespaces_now();
        return s;
    }();
    return probed;
}

Confinement prepare(const Grants& grants) {
    const Support& s = support();
    log_missing_once(s);
    Confinement out;
    // The default Confinement has no ruleset and no namespaces, so enter() then sets no_new_privs
    // and nothing else.
    if (!g_confined) return out;
    out.namespaces = s.namespaces;
    // Formatted in the parent, because inside a new user namespace the ids read as unmapped until
    // the map is written. User 1000 gives "1000 1000 1"; the longest text, 23 characters, fits the
    // 32 bytes.
    std::snprintf(out.uid_map, sizeof out.uid_map, "%u %u 1", static_cast<unsigned>(::geteuid()), static_cast<unsigned>(::geteuid()));
    std::snprintf(out.gid_map, sizeof out.gid_map, "%u %u 1", static_cast<unsigned>(::getegid()), static_cast<unsigned>(::getegid()));
    if (s.landlock_abi == 0) return out;
    Builder rules(s.landlock_abi);
    if (!rules.ok()) return out;
    // Rules add up: a path covered by several gets the union of their rights, so a later rule
    // can't narrow an earlier one.
    for (const char* folder : kSystemFolders) rules.allow(folder, kExecute | kReadFile | kReadDir);
    for (const char* device : kDevices) rules.allow(device, kReadFile | kWriteFile);
    for (const auto& folder : grants.programs) rules.allow(folder, kExecute | kReadFile | kReadDir);
    for (const auto& file : grants.inputs) rules.allow(file, kReadFile);
    // One budget for the whole list: if the first folder uses 4000 entries, 96 remain for the
    // rest.
    size_t budget = kBesideEntries;
    for (const auto& folder : grants.beside) rules.allow_beside(folder, budget);
    // Everything the kernel handles, execution aside: a dropped program never runs.
    for (const auto& folder : grants.writable) rules.allow(folder, ~kExecute);
    for (const auto& folder : grants.sockets) rules.allow(folder, kMakeSocket | kRemoveFile);
    out.ruleset = rules.take();
    return out;
}

// The order matters. The id maps are written before the ruleset applies, as it grants /proc
// without writing, and no_new_privs comes before Landlock, which an unprivileged process may not
// enter otherwise.
__attribute__((no_sanitize("address", "undefined"))) int enter(const Confinement& confinement) noexcept {
    if (confinement.namespaces) {
        // setgroups must be denied before an unprivileged gid map.
        (void)write_all("/proc/self/setgroups", "deny");
        // A short write sets no errno; EPERM then keeps the failure from being answered as 0.
        if (!write_all("/proc/self/uid_map", confinement.uid_map)) return errno ? errno : EPERM;
        if (!write_all("/proc/self/gid_map", confinement.gid_map)) return errno ? errno : EPERM;
    }
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
    if (confinement.ruleset) {
        if (::syscall(SYS_landlock_restrict_self, confinement.ruleset.get(), 0) != 0) return errno;
    }
    return 0;
}

bool reads_files_beside(const std::string& path) {
    static const std::set<std::string> kExtensions = {"md",   "markdown", "mdown", "mkd", "mkdn", "html", "htm", "xhtml",
                                                      "svg",  "odt",      "fodt",  "ott", "odp",  "odg",  "ods", "docx",
                                                      "doc",  "rtf",      "pptx",  "xlsx", "tex",  "latex", "ltx"};
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    // A dot before the last slash belongs to a folder name: "/a.d/readme" has no extension, while
    // "/a/.md" counts as "md".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string extension = path.substr(dot + 1);
    // ASCII lowering doesn't depend on the locale, so "README.MD" matches "md".
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
    return kExtensions.count(extension) > 0;
}

}  // namespace tool_sandbox
