/*
 * Keeps each named JSON object in a process-wide map and lets the pages read, change and save it
 * through plugin:store commands. A command takes its file name from the call, the public function
 * locks the one mutex, and open checks the name and reads the file unless a copy is already
 * loaded. A set, remove or clear alters the memory copy first, is then announced, and reaches the
 * disk at once only when auto-save is on. The helpers in the unnamed namespace never lock, because
 * the mutex is not recursive.
 */
#include "shell/store.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "shell/app.h"
#include "shell/router.h"

namespace shell::store {
namespace {

// One store in memory. After a failed read the entry exists with loaded still false, and data
// means something only once loaded is true.
struct File {
    bool loaded = false;
    bool auto_save = false;
    Json data = Json::object();
};

struct Stores {
    std::mutex mutex;
    std::string directory;
    std::map<std::string, File> files;
};

Stores& stores() {
    // Allocated once and never deleted, so no destructor runs at exit and a thread still inside a
    // store call keeps a valid mutex and map.
    static auto* s = new Stores();
    return *s;
}

// A null pointer means the key is gone. A stored null and a removal both send value null; only
// exists tells them apart. Runs with the lock held, so nothing emit calls on this thread may come
// back into the store.
void announce(const std::string& file, const std::string& key, const Json* value) {
    emit(kChangeEvent, Json{{"path", file}, {"key", key}, {"value", value ? *value : Json()}, {"exists", value != nullptr}});
}

Result<std::string> path_of(const Stores& s, const std::string& name) {
    if (s.directory.empty()) return fail("unknown path");
    // With directory "/data", "settings.json" gives "/data/settings.json", while "", "..", ".x"
    // and "a/b" are refused, so a name can only mean an entry directly in the directory.
    if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos ||
        !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr))
        return fail("invalid store file name: " + name);
    return s.directory + "/" + name;
}

Result<Json> read_file(const std::string& name, const std::string& path) {
    gchar* text = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(path.c_str(), &text, &size, &error)) {
        // Only a file that does not exist counts as an empty store; a permission error, for
        // example, is reported. Kind and message are taken out before the error is freed.
        bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
        std::string message = error->message;
        g_error_free(error);
        if (missing) return Json::object();
        return fail("failed to load store " + name + ": " + message);
    }
    std::string parse_error;
    Json data = parse_json(std::string_view(text, size), &parse_error);
    g_free(text);
    if (data.is_discarded()) return fail("failed to load store " + name + ": " + parse_error);
    if (!data.is_object()) return fail("failed to load store " + name + ": the file does not hold a JSON object");
    return data;
}

// The file's memory copy, loaded when needed. Caller holds the lock.
Result<File*> open(Stores& s, const std::string& name) {
    auto path = path_of(s, name);
    if (!path) return path.take_error();
    // Creates the entry on first use. Map nodes do not move when others are added, so the returned
    // pointer lasts until files is cleared, but use it only under the lock. A failed read leaves
    // loaded false, so the next call tries again.
    File& file = s.files[name];
    if (!file.loaded) {
        auto data = read_file(name, path.value());
        if (!data) return data.take_error();
        file.data = std::move(data).value();
        file.loaded = true;
    }
    return &file;
}

Status write_atomically(const std::string& path, const std::string& text) {
    std::string dir = path.substr(0, path.rfind('/'));
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
        return fail("failed to create " + dir + ": " + std::strerror(errno));
    // For "/data/settings.json" the template is "/data/.settings.json.XXXXXX". It sits in the same
    // directory because rename cannot cross file systems, and its leading dot makes it a name that
    // path_of refuses. g_mkstemp_full fills in the X's in place, so temp then holds the real name.
    std::string temp = dir + "/." + path.substr(path.rfind('/') + 1) + ".XXXXXX";
    int fd = g_mkstemp_full(temp.data(), O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return fail("failed to save store: " + std::string(std::strerror(errno)));
    bool written = true;
    // One write may take only part of the text: if 4096 of 10000 bytes go out, the next turn
    // starts at 4096. An interrupted call is repeated from the same place.
    for (size_t done = 0; done < text.size() && written;) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += static_cast<size_t>(n);
    }
    // Keeps the errno of the step that failed, since close and unlink can overwrite it before the
    // message is built.
    int saved_errno = errno;
    // Must come before the rename, or a crash could leave the final name on data that never
    // reached the disk.
    written = written && ::fsync(fd) == 0;
    if (!written) saved_errno = errno;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        if (written) saved_errno = errno;
        ::unlink(temp.c_str());
        return fail("failed to save store: " + std::string(std::strerror(saved_errno)));
    }
    return ok();
}

// Loads before writing, so a file that cannot be read or parsed is not overwritten, and a missing
// one is created with an empty object. The second path_of cannot fail, as open has passed the same
// check.
Status save_locked(Stores& s, const std::string& name) {
    auto file = open(s, name);
    if (!file) return file.take_error();
    return write_atomically(path_of(s, name).value(), file.value()->data.dump(2) + "\n");
}

// The file is already loaded, so save_locked writes this copy and does not read over the change.
// An error from here means the change stands in memory and was announced, but was not saved.
Status after_change(Stores& s, const std::string& name, File& file) {
    return file.auto_save ? save_locked(s, name) : ok();
}

}  // namespace

// Loaded copies are kept, so a later save writes them into the new directory.
void set_directory(std::string directory) {
    std::lock_guard lock(stores().mutex);
    stores().directory = std::move(directory);
}

std::string directory() {
    std::lock_guard lock(stores().mutex);
    return stores().directory;
}

// An empty optional means the key is absent; a stored null comes back as a filled optional. The
// value is copied under the lock.
Result<std::optional<Json>> get(const std::string& name, const std::string& key) {
    std::lock_guard lock(stores().mutex);
    auto file = open(stores(), name);
    if (!file) return file.take_error();
    const Json& data = file.value()->data;
    auto it = data.find(key);
    if (it == data.end()) return std::optional<Json>();
    return std::optional<Json>(*it);
}

Status set(const std::string& name, const std::string& key, Json value) {
    std::lock_guard lock(stores().mutex);
    auto file = open(stores(), name);
    if (!file) return file.take_error();
    Json& data = file.value()->data;
    auto it = data.find(key);
    // Setting an equal value sends no event and saves nothing.
    if (it != data.end() && *it == value) return ok();
    data[key] = value;
    announce(name, key, &value);
    return after_change(stores(), name, *file.value());
}

Result<bool> remove(const std::string& name, const std::string& key) {
    std::lock_guard lock(stores().mutex);
    auto file = open(stores(), name);
    if (!file) return file.take_error();
    if (file.value()->data.erase(key) == 0) return false;
    announce(name, key, nullptr);
    auto saved = after_change(stores(), name, *file.value());
    if (!saved) return saved.take_error();
    return true;
}

Result<Json> entries(const std::string& name) {
    std::lock_guard lock(stores().mutex);
    auto file = open(stores(), name);
    if (!file) return file.take_error();
    return file.value()->data;
}

Status clear(const std::string& name) {
    std::lock_guard lock(stores().mutex);
    auto file = open(stores(), name);
    if (!file) return file.take_error();
    // Moved out so that the keys can still be announced once the store is empty. However many keys
    // there were, one save follows.
    Json old = std::move(file.value()->data);
    file.value()->data = Json::object();
    for (const auto& [key, value] : old.items()) announce(name, key, nullptr);
    return after_change(stores(), name, *file.value());
}

Status save(const std::string& name) {
    std::lock_guard lock(stores().mutex);
    return save_locked(stores(), name);
}

Status reload(const std::string& name) {
    std::lock_guard lock(stores().mutex);
    auto path = path_of(stores(), name);
    if (!path) return path.take_error();
    // Read before the memory copy is touched, so a failed read keeps the old copy and its unsaved
    // changes.
    auto fresh = read_file(name, path.value());
    if (!fresh) return fresh.take_error();
    File& file = stores().files[name];
    // A file not loaded before compares with an empty object, so each key read is announced. From
    // {"a":1,"b":2} to {"b":3,"c":4}, b and c are announced with their values and a as gone.
    Json old = file.loaded ? std::move(file.data) : Json::object();
    file.data = std::move(fresh).value();
    file.loaded = true;
    for (const auto& [key, value] : file.data.items())
        if (!old.contains(key) || old[key] != value) announce(name, key, &value);
    for (const auto& [key, value] : old.items())
        if (!file.data.contains(key)) announce(name, key, nullptr);
    return ok();
}

Status set_auto_save(const std::string& name, bool on) {
    std::lock_guard lock(stores().mutex);
    auto file = open(stores(), name);
    if (!file) return file.take_error();
    file.value()->auto_save = on;
    return ok();
}

void reset_for_tests() {
    std::lock_guard lock(stores().mutex);
    // Unsaved changes and auto-save flags go too; the directory stays.
    stores().files.clear();
}

}  // namespace shell::store

namespace shell::router {
namespace {

// The store commands name their file by "path", as the page's client does.
template <class Fn>
Body on_file(Fn fn) {
    // The handler outlives this call, so it holds its own copy of fn.
    return [fn](const Call& call) -> Result<Json> {
        auto file = call.string("path");
        if (!file) return file.take_error();
        return fn(call, file.value());
    };
}

Result<Json> done(Status status) {
    if (!status) return status.take_error();
    return Json(nullptr);
}

}  // namespace

void register_store() {
    using namespace shell::store;
    // load: opens the file (the page's handle is its name) and sets auto-saving.
    for (const char* verb : {"load", "get_store"}) {
        add({std::string("plugin:store|") + verb, Runs::Pool, on_file([](const Call& call, const std::string& file) -> Result<Json> {
                 auto auto_save = call.option("autoSave");
                 // set_auto_save opens the file, so one that cannot be read fails here. Anything
                 // but the boolean true turns auto-save off, and the flag belongs to the shared
                 // copy, so the latest load decides for every window.
                 Status status = set_auto_save(file, auto_save.is_boolean() && auto_save.get<bool>());
                 if (!status) return status.take_error();
                 return Json(file);
             })});
    }
    add({"plugin:store|get", Runs::Pool, on_file([](const Call& call, const std::string& file) -> Result<Json> {
             auto key = call.string("key");
             if (!key) return key.take_error();
             auto value = get(file, key.value());
             if (!value) return value.take_error();
             // An absent key and a stored null both answer null; the has command tells them apart.
             return value.value().value_or(Json(nullptr));
         })});
    add({"plugin:store|has", Runs::Pool, on_file([](const Call& call, const std::string& file) -> Result<Json> {
             auto key = call.string("key");
             if (!key) return key.take_error();
             auto value = get(file, key.value());
             if (!value) return value.take_error();
             return Json(value.value().has_value());
         })});
    add({"plugin:store|set", Runs::Pool, on_file([](const Call& call, const std::string& file) -> Result<Json> {
             auto key = call.string("key");
             if (!key) return key.take_error();
             return done(set(file, key.value(), call.arg("value")));
         })});
    add({"plugin:store|delete", Runs::Pool, on_file([](const Call& call, const std::string& file) -> Result<Json> {
             auto key = call.string("key");
             if (!key) return key.take_error();
             auto removed = remove(file, key.value());
             if (!removed) return removed.take_error();
             return Json(removed.value());
         })});
    add({"plugin:store|save", Runs::Pool,
         on_file([](const Call&, const std::string& file) -> Result<Json> { return done(save(file)); })});
    add({"plugin:store|reload", Runs::Pool,
         on_file([](const Call&, const std::string& file) -> Result<Json> { return done(reload(file)); })});
    for (const char* verb : {"clear", "reset"}) {
        add({std::string("plugin:store|") + verb, Runs::Pool,
             on_file([](const Call&, const std::string& file) -> Result<Json> { return done(clear(file)); })});
    }
    // The listing commands share one read of the whole file.
    struct Listing {
        const char* verb;
        Json (*shape)(const Json&);
    };
    // Static, because the handlers keep references to these rows after the function returns. For
    // {"a":1,"b":2} they give ["a","b"], [1,2], [["a",1],["b",2]] and 2.
    static const Listing listings[] = {
        {"keys", [](const Json& data) { Json out = Json::array(); for (auto& [k, v] : data.items()) out.push_back(k); return out; }},
        {"values", [](const Json& data) { Json out = Json::array(); for (auto& [k, v] : data.items()) out.push_back(v); return out; }},
        {"entries", [](const Json& data) { Json out = Json::array(); for (auto& [k, v] : data.items()) out.push_back(Json::array({k, v})); return out; }},
        {"length", [](const Json& data) { return Json(data.size()); }},
    };
    for (const Listing& listing : listings) {
        add({std::string("plugin:store|") + listing.verb, Runs::Pool,
             on_file([&listing](const Call&, const std::string& file) -> Result<Json> {
                 auto data = entries(file);
                 if (!data) return data.take_error();
                 return listing.shape(data.value());
             })});
    }
}

}  // namespace shell::router
