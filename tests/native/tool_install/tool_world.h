// A private world for tool detection tests: HOME, PATH and the settings store
// in a temporary folder, scripted tools that print a version line and note
// each start in a counter file, and the events the native side sends.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../conversion_jobs/engine_support.h"
#include "shell/app.h"
#include "shell/store.h"
#include "tool_install/detection.h"
#include "tool_install/locations.h"
#include "tool_sandbox/sandbox.h"

namespace tool_world {

namespace fs = std::filesystem;

// Environment variables changed for one test and put back afterwards.
struct ScopedEnv {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void set(const char* name, const std::optional<std::string>& value) {
        const char* old = getenv(name);
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    ~ScopedEnv() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            it->second ? setenv(it->first.c_str(), it->second->c_str(), 1) : unsetenv(it->first.c_str());
    }
};

struct Events {
    std::mutex mutex;
    std::vector<std::pair<std::string, shell::Json>> seen;
    std::vector<shell::Json> of(const std::string& event) {
        std::lock_guard lock(mutex);
        std::vector<shell::Json> out;
        for (const auto& [name, payload] : seen)
            if (name == event) out.push_back(payload);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex);
        seen.clear();
    }
};

struct World {
    engine_support::TempDir root;
    fs::path home = root.path / "home";
    fs::path tools = home / ".morvane";
    fs::path bin = root.path / "bin";                          // the whole PATH
    fs::path data = root.path / "data" / "co.vessa.morvane";   // this version's store
    fs::path earlier = root.path / "data" / "co.morvane.app";  // an earlier version's
    fs::path counter = root.path / "starts";
    ScopedEnv env;
    Events events;

    World() {
        fs::create_directories(home);
        fs::create_directories(bin);
        fs::create_directories(data);
        env.set("HOME", home.string());
        env.set("PATH", bin.string());
        shell::store::reset_for_tests();
        shell::store::set_directory(data.string());
        tool_install::reset_detection_for_tests();
        tool_install::reset_locations_for_tests();
        tool_install::set_version_query_for_tests({});
        // The scripted tools note their starts in `counter`, outside any run folder.
        tool_sandbox::set_confinement_for_tests(false);
        shell::set_emission_observer([this](const shell::Emission& e) {
            std::lock_guard lock(events.mutex);
            events.seen.emplace_back(e.event, e.payload);
        });
    }
    ~World() {
        tool_sandbox::set_confinement_for_tests(true);
        shell::set_emission_observer({});
        tool_install::set_version_query_for_tests({});
        tool_install::reset_detection_for_tests();
        tool_install::reset_locations_for_tests();
        shell::store::reset_for_tests();
        shell::store::set_directory("");
    }

    // A program that notes its start and prints `line` (or runs `body`).
    fs::path tool(const fs::path& where, const std::string& line, int status = 0, const std::string& body = "") {
        fs::create_directories(where.parent_path());
        std::ofstream out(where);
        out << "#!/bin/sh\necho \"$0\" >> '" << counter.string() << "'\n";
        if (!body.empty()) out << body << "\n";
        out << "printf '%s\\n' '" << line << "'\nexit " << status << "\n";
        out.close();
        fs::permissions(where, fs::perms::owner_all);
        return where;
    }

    // How often programs at `path` started (every program when empty).
    int starts(const fs::path& path = {}) {
        std::ifstream in(counter);
        int n = 0;
        for (std::string line; std::getline(in, line);)
            if (path.empty() || line == path.string()) ++n;
        return n;
    }

    // The user's pick in the native chooser, recorded as the chooser records it.
    void choose(const std::string& tool, const std::optional<std::string>& location) {
        ASSERT_TRUE(tool_install::keep_tool_location(tool, location));
    }
    void save(const std::string& key, shell::Json value) {
        ASSERT_TRUE(shell::store::set("settings.json", key, std::move(value)));
        ASSERT_TRUE(shell::store::save("settings.json"));
    }
    std::optional<shell::Json> stored(const std::string& key) {
        auto value = shell::store::get("settings.json", key);
        return value ? value.value() : std::nullopt;
    }
    void save_earlier(const shell::Json& settings) {
        fs::create_directories(earlier);
        std::ofstream(earlier / "settings.json") << settings.dump();
    }

    // Waits until `done` holds, for at most ten seconds.
    static bool eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 1000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
};

}  // namespace tool_world
