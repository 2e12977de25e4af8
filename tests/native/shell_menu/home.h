// A private home folder for one test: HOME and XDG_DATA_DIRS point into it
// while the test runs, and everything is removed afterwards.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "shell/json.h"

namespace shell_menu_test {

class PrivateHome {
public:
    // `name` is the home's last component; tests pass hostile ones.
    explicit PrivateHome(const std::string& name = "home") {
        std::string base = (std::filesystem::temp_directory_path() / "mrv-shell-menu-XXXXXX").string();
        root_ = mkdtemp(base.data());
        home_ = root_ + "/" + name;
        std::filesystem::create_directories(home_);
        save("HOME");
        save("XDG_DATA_DIRS");
        save("APPIMAGE");
        setenv("HOME", home_.c_str(), 1);
        // Only the home's own data folder unless a test says otherwise.
        setenv("XDG_DATA_DIRS", (root_ + "/no-system-data").c_str(), 1);
        unsetenv("APPIMAGE");
    }
    ~PrivateHome() {
        for (auto& [name, value] : saved_) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        std::error_code ignored;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(root_, ignored);
    }
    const std::string& path() const { return home_; }
    const std::string& root() const { return root_; }
    std::string at(const std::string& relative) const { return home_ + "/" + relative; }

    void put(const std::string& relative, const std::string& text, mode_t mode = 0644) const { put_file(at(relative), text, mode); }
    static void put_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        chmod(path.c_str(), mode);
    }
    std::optional<std::string> read(const std::string& relative) const {
        std::ifstream file(at(relative), std::ios::binary);
        if (!file) return std::nullopt;
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    bool exists(const std::string& relative) const {
        struct stat info {};
        return lstat(at(relative).c_str(), &info) == 0;
    }

private:
    void save(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    std::string root_, home_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A MIME database of the home's own, so KDE menus do not depend on the machine.
inline void put_user_globs(const PrivateHome& home) {
    home.put(".local/share/mime/globs2", "50:image/jpeg:*.jpg\n50:image/png:*.png\n50:image/gif:*.gif\n");
}

// A stand-in for the program: prints each argument it gets, NUL-terminated.
inline std::string put_stand_in(const PrivateHome& home) {
    std::string path = home.at("bin/stand-in");
    PrivateHome::put_file(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done\n", 0755);
    return path;
}

// jpg -> png, webp and gif -> png, as the page sends it.
inline shell::Json small_menu() {
    return shell::Json{
        {"version", 1},
        {"labels", {{"convertTo", "Convert to"}, {"compress", "Compress"}, {"open", "Open in Morvane…"},
                    {"balanced", "Balanced (recommended)"}, {"smallest", "Smallest file"}, {"needs", "needs {tool}"}}},
        {"popular", {{"jpg", {"png", "webp"}}, {"gif", {"png"}}}},
        {"targets",
         {{"jpg", shell::Json::array({shell::Json::array({"png", ""}), shell::Json::array({"webp", ""})})},
          {"gif", shell::Json::array({shell::Json::array({"png", ""})})}}},
        {"compress", {"jpg"}},
        {"compressEnabled", true}};
}

}  // namespace shell_menu_test
