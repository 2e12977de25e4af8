// What the updater tests share: minisign keys made at test time with
// Debian's minisign, signed stand-in program files, the loopback vendor host
// answering the update endpoint, a private store folder, and the events the
// updater sends.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "../conversion_jobs/engine_support.h"
#include "../support/vendor_host.h"
#include "shell/app.h"
#include "shell/json.h"
#include "shell/store.h"
#include "updater/service.h"
#include "updater/state.h"
#include "updater/updater.h"

namespace update_world {

namespace fs = std::filesystem;
using test_support::VendorHost;
using Server = VendorHost::Server;

inline const std::string kEndpointPath = "/api/desktop/update";

inline std::string base64(const std::string& bytes) {
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

inline int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One minisign key pair in a folder of its own, no password.
struct Key {
    engine_support::TempDir dir;
    std::string pub() const { return (dir.path / "key.pub").string(); }
    std::string sec() const { return (dir.path / "key.sec").string(); }
    Key() { EXPECT_EQ(run({"minisign", "-G", "-W", "-f", "-p", pub(), "-s", sec()}), 0); }
    // As the configuration holds it: the key file, base64 once more.
    std::string configured() const { return base64(VendorHost::read_file(pub())); }
    // The signature file of `bytes` for the trusted comment, base64 once more;
    // `legacy` signs the bytes themselves ("Ed") instead of their BLAKE2b.
    std::string sign(const std::string& bytes, const std::string& trusted, bool legacy = false) const {
        std::string file = (dir.path / "package").string(), out = file + ".minisig";
        VendorHost::write_file(file, bytes);
        std::vector<std::string> argv{"minisign", "-S", "-s", sec(), "-m", file, "-x", out, "-t", trusted};
        if (legacy) argv.push_back("-l");
        EXPECT_EQ(run(argv), 0);
        return base64(VendorHost::read_file(out));
    }
};

// A stand-in program: a shell script that leaves a marker when it runs.
inline std::string program_script(const std::string& marker, const std::string& word) {
    return "#!/bin/sh\necho \"" + word + " $XDG_CACHE_HOME\" > '" + marker + "'\n";
}

struct Event {
    std::string name;
    shell::Json payload;  // ordered payloads read back as plain JSON
};

class World : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("MORVANE_TEST_UPDATER");
        unsetenv("APPIMAGE");
        shell::store::reset_for_tests();
        shell::store::set_directory(store_.path.string());
        updater::reset_for_tests();
        configure();
        shell::set_emission_observer([this](const shell::Emission& e) {
            std::string error;
            auto text = shell::ordered_answer_text(e.payload);
            std::lock_guard lock(mutex_);
            events_.push_back({e.event, text ? shell::parse_json(*text, &error) : e.payload});
        });
    }
    void TearDown() override {
        shell::set_emission_observer({});
        updater::release_restart_reservation_for_tests();
        updater::reset_for_tests();
        shell::store::reset_for_tests();
        unsetenv("APPIMAGE");
    }

    void configure(std::chrono::milliseconds deadline = std::chrono::seconds(20),
                   std::optional<std::string> ca = std::nullopt) {
        updater::Config config;
        config.endpoint = host_.url(Server::Primary, kEndpointPath) +
                          "?target={{target}}&arch={{arch}}&current={{current_version}}";
        config.public_key = key_.configured();
        config.ca_file = ca ? *ca : host_.ca_file();
        config.version = "2.1.2";
        config.check_deadline = deadline;
        config.restart_environment = {{"XDG_CACHE_HOME", std::string("/restored/cache")}};
        updater::configure(config);
    }

    // The endpoint offers `version` with the package at `path`.
    void offer(const std::string& version, const std::string& path, const std::string& signature,
               shell::Json notes = "Faster PDF export.\n<b>not bold</b>") {
        shell::Json answer = {{"version", version},
                              {"notes", notes},
                              {"pub_date", "2026-12-01T00:00:00Z"},
                              {"url", host_.url(Server::Primary, path)},
                              {"signature", signature}};
        host_.publish_raw(Server::Primary, kEndpointPath, answer.dump());
    }

    std::vector<Event> events(const std::string& name) {
        std::lock_guard lock(mutex_);
        std::vector<Event> out;
        for (const auto& e : events_)
            if (e.name == name) out.push_back(e);
        return out;
    }
    std::vector<std::string> phases() {
        std::vector<std::string> out;
        for (const auto& e : events(updater::kStateEvent)) out.push_back(e.payload.at("phase"));
        return out;
    }

    VendorHost host_;
    Key key_;
    engine_support::TempDir store_;
    std::mutex mutex_;
    std::vector<Event> events_;
};

}  // namespace update_world
