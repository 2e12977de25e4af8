// The loopback vendor host (tests/support/vendor_host.py) as a child of the
// test: its own folder with a test CA, a signing key and two HTTPS ports
// ("primary", "fallback"), files published below it, per-path switches and
// the request log. The host ends with the object (its standard input
// closes), and the folder is removed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "shell/json.h"

extern char** environ;

namespace test_support {

// Lower-case hexadecimal SHA-256, as the catalogue writes digests.
inline std::string sha256_hex(const std::string& bytes) {
    unsigned char raw[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), raw, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) text += {kHex[raw[i] >> 4], kHex[raw[i] & 15]};
    return text;
}


// Found beside this header's folder: tests/native/support -> tests/support.
inline std::string vendor_host_script() {
    return (std::filesystem::path(__FILE__).parent_path() / "../../support/vendor_host.py").lexically_normal().string();
}

class VendorHost {
public:
    enum class Server { Primary, Fallback };

    struct Request {
        std::string server, path, user_agent;
        double at = 0;  // arrival, seconds since the epoch
        std::string query;  // the address's query, undecoded
    };

    // Starts the host in a new folder below the temporary directory; throws
    // when it does not come up within 20 seconds.
    VendorHost() {
        std::string base = (std::filesystem::temp_directory_path() / "mrv-vendor-host-XXXXXX").string();
        if (!mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = base;
        try {
            start();
        } catch (...) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
            throw;
        }
    }
    ~VendorHost() {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    VendorHost(const VendorHost&) = delete;
    VendorHost& operator=(const VendorHost&) = delete;

    const std::string& dir() const { return dir_; }
    const shell::Json& info() const { return info_; }
    // The bundle configuration file to name in MORVANE_TEST_TOOLS_BUNDLE.
    std::string bundle_config() const { return info_.at("bundleConfig"); }
    std::string public_key() const { return info_.at("publicKey"); }
    std::string ca_file() const { return info_.at("caFile"); }
    std::string other_ca_file() const { return info_.at("otherCaFile"); }
    std::string default_bundle() const { return info_.at("defaultBundle"); }
    std::string url(Server server, const std::string& path) const {
        return info_.at(server == Server::Primary ? "primaryUrl" : "fallbackUrl").get<std::string>() + path;
    }
    // Where the catalogue is asked for first, and below the fallback base for `bundle`.
    std::string manifest_path() const { return info_.at("manifestPath"); }
    std::string fallback_manifest_path(const std::string& bundle) const {
        return info_.at("fallbackBasePath").get<std::string>() + "/" + bundle + "/manifest.json";
    }
    std::string manifest_url() const { return url(Server::Primary, manifest_path()); }
    std::string fallback_manifest_url(const std::string& bundle) const {
        return url(Server::Fallback, fallback_manifest_path(bundle));
    }

    // The standard base64 signature of `bytes` with the host's key, made by
    // the script's own "sign" command.
    std::string sign(const std::string& bytes) const {
        std::string file = dir_ + "/.to-sign";
        write_file(file, bytes);
        std::string out = run_capture({"python3", vendor_host_script(), "sign", "--dir", dir_, file});
        std::filesystem::remove(file);
        return out;
    }

    // Writes `bytes` at `path` of `server` and, unless `signature` says
    // otherwise, "path.sig" holding its signature followed by `suffix`.
    void publish(Server server, const std::string& path, const std::string& bytes, const std::string& suffix = "") {
        write_file(file_of(server, path), bytes);
        write_file(file_of(server, path + ".sig"), sign(bytes) + suffix);
    }
    void publish_raw(Server server, const std::string& path, const std::string& bytes) {
        write_file(file_of(server, path), bytes);
    }
    std::string file_of(Server server, const std::string& path) const {
        return dir_ + (server == Server::Primary ? "/primary" : "/fallback") + path;
    }

    // {"primary": {"/path" or "*": rule}, "fallback": {…}}; see the script.
    void set_rules(const shell::Json& rules) const { write_file(dir_ + "/rules.json", rules.dump()); }

    std::vector<Request> requests() const {
        std::vector<Request> out;
        std::ifstream in(dir_ + "/requests.log");
        std::string line;
        while (std::getline(in, line)) {
            std::string error;
            auto json = shell::parse_json(line, &error);
            if (json.is_object())
                out.push_back({json.value("server", ""), json.value("path", ""), json.value("userAgent", ""),
                               json.value("at", 0.0), json.value("query", "")});
        }
        return out;
    }
    size_t count(Server server, const std::string& path) const {
        size_t n = 0;
        for (const auto& r : requests())
            n += r.server == (server == Server::Primary ? "primary" : "fallback") && r.path == path;
        return n;
    }
    // Waits until `path` of `server` was asked for `at_least` times.
    bool wait_for(Server server, const std::string& path, size_t at_least = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(15)) const {
        auto until = std::chrono::steady_clock::now() + limit;
        while (count(server, path) < at_least) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Ends the host: both ports close and nothing answers there any more.
    void stop() {
        if (pid_ <= 0) return;
        if (stdin_fd_ >= 0) close(stdin_fd_);
        stdin_fd_ = -1;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
    }

    static void write_file(const std::string& path, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) throw std::runtime_error("cannot write " + path);
    }
    static std::string read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    static pid_t spawn(const std::vector<std::string>& argv, int in_fd, int out_fd) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = -1;
        int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
        return pid;
    }

    static std::string run_capture(const std::vector<std::string>& argv) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        pid_t pid = spawn(argv, null_in, out[1]);
        close(null_in);
        close(out[1]);
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[1] + " failed");
        return text;
    }

    void start() {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = spawn({"python3", vendor_host_script(), "serve", "--dir", dir_}, in[0], out[1]);
        close(in[0]);
        close(out[1]);
        stdin_fd_ = in[1];
        // The first line is host.json's content, once both ports listen.
        std::string line;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{out[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            line.append(buffer, static_cast<size_t>(n));
        }
        close(out[0]);
        std::string error;
        info_ = shell::parse_json(line, &error);
        if (!info_.is_object()) {
            stop();
            throw std::runtime_error("the vendor host did not start: " + line);
        }
    }

    std::string dir_;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    shell::Json info_;
};

}  // namespace test_support
