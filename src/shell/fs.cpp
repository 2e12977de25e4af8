#include "shell/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "shell/fs_scope.h"
#include "shell/router.h"

namespace shell::fs {
namespace {

Error os_error(const std::string& path, int error) { return fail(path + ": " + std::strerror(error)); }

// O_NOFOLLOW: the checked real path must not have become a link since.
Result<int> open_real(const std::string& real, int flags, mode_t mode = 0644) {
    int fd;
    do fd = ::open(real.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_error(real, errno);
    return fd;
}

Status write_all(int fd, const char* data, size_t size) {
    for (size_t done = 0; done < size;) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(std::strerror(errno));
        done += static_cast<size_t>(n);
    }
    return ok();
}

Result<std::string> read_all(const std::string& real) {
    auto fd = open_real(real, O_RDONLY);
    if (!fd) return fd.take_error();
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd.value(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            ::close(fd.value());
            return os_error(real, error);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd.value());
    return bytes;
}

Json stat_json(const struct stat& st, bool is_link) {
    auto ms = [](const timespec& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_nsec / 1e6; };
    return Json{{"isFile", S_ISREG(st.st_mode)},
                {"isDirectory", S_ISDIR(st.st_mode)},
                {"isSymlink", is_link},
                {"size", st.st_size},
                {"mtime", ms(st.st_mtim)},
                {"atime", ms(st.st_atim)},
                {"birthtime", nullptr},
                {"readonly", (st.st_mode & S_IWUSR) == 0},
                {"mode", st.st_mode},
                {"uid", st.st_uid},
                {"gid", st.st_gid},
                {"ino", st.st_ino},
                {"dev", st.st_dev},
                {"nlink", st.st_nlink},
                {"blksize", st.st_blksize},
                {"blocks", st.st_blocks}};
}

// The page sends bytes as a list of numbers or as base64 text.
Result<std::string> bytes_of(const router::Call& call, const char* name) {
    const Json& data = call.arg(name);
    if (data.is_string()) {
        gsize size = 0;
        g_autofree guchar* raw = g_base64_decode(data.get_ref<const std::string&>().c_str(), &size);
        return std::string(reinterpret_cast<const char*>(raw), size);
    }
    if (!data.is_array()) return call.invalid(name, "invalid type, expected bytes");
    std::string bytes;
    bytes.reserve(data.size());
    for (const auto& b : data) {
        if (!b.is_number_unsigned() || b.get<unsigned>() > 255) return call.invalid(name, "invalid value, expected a byte");
        bytes.push_back(static_cast<char>(b.get<unsigned>()));
    }
    return bytes;
}

Result<fs_scope::Checked> target(const router::Call& call, const char* name) {
    auto path = call.string(name);
    if (!path) return path.take_error();
    return fs_scope::check(path.value(), call.scopes);
}

bool flag(const router::Call& call, const char* name, bool fallback) {
    const Json& value = call.option(name);
    return value.is_boolean() ? value.get<bool>() : fallback;
}

Result<Json> write_command(const router::Call& call, std::string bytes) {
    auto checked = target(call, "path");
    if (!checked) return checked.take_error();
    const std::string& real = checked.value().real;
    // Appending changes an existing file as much as replacing it does.
    struct stat st{};
    bool exists = ::lstat(real.c_str(), &st) == 0;
    if (exists) {
        if (auto replaceable = fs_scope::check_replace(checked.value(), call.scopes); !replaceable)
            return replaceable.take_error();
    }
    if (flag(call, "append", false)) {
        int flags = O_WRONLY | O_APPEND | (flag(call, "create", true) ? O_CREAT : 0);
        auto fd = open_real(real, flags);
        if (!fd) return fd.take_error();
        Status written = write_all(fd.value(), bytes.data(), bytes.size());
        ::close(fd.value());
        if (!written) return fail(real + ": " + written.error());
        return Json(nullptr);
    }
    if (!exists && !flag(call, "create", true)) return os_error(real, ENOENT);
    if (exists && flag(call, "createNew", false)) return os_error(real, EEXIST);
    if (exists && !S_ISREG(st.st_mode)) return fail(real + ": not a regular file");
    Status replaced = replace_file(real, bytes);
    if (!replaced) return replaced.take_error();
    return Json(nullptr);
}

}  // namespace

Status replace_file(const std::string& path, const std::string& bytes) {
    std::string dir = path.substr(0, path.rfind('/'));
    if (dir.empty()) dir = "/";
    std::string temp = dir + "/.morvane-XXXXXX";
    struct stat old{};
    mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    int fd = g_mkstemp_full(temp.data(), O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) return os_error(path, errno);
    Status written = write_all(fd, bytes.data(), bytes.size());
    if (written && ::fchmod(fd, mode) != 0) written = fail(std::strerror(errno));
    if (written && ::fsync(fd) != 0) written = fail(std::strerror(errno));
    ::close(fd);
    if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = fail(std::strerror(errno));
    if (!written) {
        ::unlink(temp.c_str());
        return fail(path + ": " + written.error());
    }
    return ok();
}

}  // namespace shell::fs

namespace shell::router {

void register_fs() {
    using namespace shell::fs;
    add({"plugin:fs|exists", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto checked = target(call, "path");
             if (!checked) return checked.take_error();
             struct stat st{};
             return Json(::lstat(checked.value().real.c_str(), &st) == 0);
         }});
    for (const char* verb : {"stat", "lstat"}) {
        bool follow = std::string_view(verb) == "stat";
        add({std::string("plugin:fs|") + verb, Runs::Pool, [follow](const Call& call) -> Result<Json> {
                 auto checked = target(call, "path");
                 if (!checked) return checked.take_error();
                 const std::string& where = follow ? checked.value().real : checked.value().path;
                 struct stat st{};
                 if (::lstat(where.c_str(), &st) != 0) return os_error(call.arg("path").get<std::string>(), errno);
                 return stat_json(st, S_ISLNK(st.st_mode));
             }});
    }
    add({"plugin:fs|read_file", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto checked = target(call, "path");
             if (!checked) return checked.take_error();
             auto bytes = read_all(checked.value().real);
             if (!bytes) return bytes.take_error();
             return bytes_value(std::move(bytes).value());
         }});
    add({"plugin:fs|read_text_file", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto checked = target(call, "path");
             if (!checked) return checked.take_error();
             auto bytes = read_all(checked.value().real);
             if (!bytes) return bytes.take_error();
             if (!g_utf8_validate(bytes.value().data(), static_cast<gssize>(bytes.value().size()), nullptr))
                 return fail(checked.value().path + ": the file is not valid UTF-8 text");
             return Json(std::move(bytes).value());
         }});
    add({"plugin:fs|read_dir", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto checked = target(call, "path");
             if (!checked) return checked.take_error();
             auto fd = open_real(checked.value().real, O_RDONLY | O_DIRECTORY);
             if (!fd) return fd.take_error();
             DIR* dir = ::fdopendir(fd.value());
             if (!dir) {
                 ::close(fd.value());
                 return os_error(checked.value().real, errno);
             }
             Json entries = Json::array();
             while (dirent* entry = ::readdir(dir)) {
                 std::string name = entry->d_name;
                 if (name == "." || name == "..") continue;
                 struct stat st{};
                 if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                 entries.push_back({{"name", name},
                                    {"isDirectory", S_ISDIR(st.st_mode)},
                                    {"isFile", S_ISREG(st.st_mode)},
                                    {"isSymlink", S_ISLNK(st.st_mode)}});
             }
             ::closedir(dir);
             return entries;
         }});
    add({"plugin:fs|write_file", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto bytes = bytes_of(call, "data");
             if (!bytes) return bytes.take_error();
             return write_command(call, std::move(bytes).value());
         }});
    add({"plugin:fs|write_text_file", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto text = call.string("data");
             if (!text) return text.take_error();
             return write_command(call, std::move(text).value());
         }});
    add({"plugin:fs|remove", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto checked = target(call, "path");
             if (!checked) return checked.take_error();
             // The name itself goes, never what a link points to.
             const std::string& path = checked.value().path;
             std::error_code error;
             if (flag(call, "recursive", false)) {
                 std::filesystem::remove_all(path, error);
             } else if (!std::filesystem::remove(path, error) && !error) {
                 error = std::make_error_code(std::errc::no_such_file_or_directory);
             }
             if (error) return fail(path + ": " + error.message());
             return Json(nullptr);
         }});
    add({"plugin:fs|rename", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto from = target(call, "oldPath");
             if (!from) return from.take_error();
             auto to = target(call, "newPath");
             if (!to) return to.take_error();
             if (::rename(from.value().path.c_str(), to.value().real.c_str()) != 0)
                 return os_error(from.value().path, errno);
             return Json(nullptr);
         }});
    add({"plugin:fs|copy_file", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto from = target(call, "fromPath");
             if (!from) return from.take_error();
             auto to = target(call, "toPath");
             if (!to) return to.take_error();
             auto bytes = read_all(from.value().real);
             if (!bytes) return bytes.take_error();
             Status copied = replace_file(to.value().real, bytes.value());
             if (!copied) return copied.take_error();
             return Json(nullptr);
         }});
    add({"plugin:fs|mkdir", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto checked = target(call, "path");
             if (!checked) return checked.take_error();
             const std::string& real = checked.value().real;
             int rc = flag(call, "recursive", false) ? g_mkdir_with_parents(real.c_str(), 0755) : ::mkdir(real.c_str(), 0755);
             if (rc != 0) return os_error(real, errno);
             return Json(nullptr);
         }});
    add({"plugin:fs|truncate", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto checked = target(call, "path");
             if (!checked) return checked.take_error();
             const Json& len = call.arg("len");
             if (!len.is_null() && !len.is_number_unsigned()) return call.invalid("len", "invalid type, expected a length");
             auto fd = open_real(checked.value().real, O_WRONLY);
             if (!fd) return fd.take_error();
             int rc = ::ftruncate(fd.value(), len.is_null() ? 0 : len.get<off_t>());
             int error = errno;
             ::close(fd.value());
             if (rc != 0) return os_error(checked.value().real, error);
             return Json(nullptr);
         }});
}

}  // namespace shell::router
