#include "conversion_helper/test_kinds.h"

#ifdef MORVANE_TEST_COMMANDS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "conversion_helper/helper.h"
#include "conversion_helper/idle.h"
#include "shell/paths.h"

extern char** environ;
#endif

namespace conversion_helper {

void register_test_kinds() {
#ifdef MORVANE_TEST_COMMANDS
    using shell::Json;
    // "mode" picks the behaviour; "input" is only required by the protocol.
    register_kind("test-helper", [](const Json& request) -> shell::Result<Json> {
        std::string mode = request.value("mode", "");
        auto out = [](const char* text) {
            std::fputs(text, stdout);
            std::fflush(stdout);
        };
        if (mode == "diagnostics") {
            // An earlier result line and noise before, noise after: the last
            // result line wins.
            out("starting up\nMRV_RESULT:{\"Ok\":\"stale\"}\nlibrary says hello\n");
            std::atexit([] { std::fputs("a library's parting words\n", stdout); });
            return Json("fresh");
        }
        if (mode == "crlf") {
            out("diagnostic\r\nMRV_RESULT:{\"Ok\":[1,2]}\r\n");
            _exit(0);
        }
        if (mode == "silent") {
            out("nothing to report\n");
            _exit(0);
        }
        if (mode == "fail-exit") _exit(3);
        if (mode == "origin") {
            // How this run began, and what a started one would have had.
            char cwd[4096] = {};
            if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
            const char* tmpdir = std::getenv("TMPDIR");
            return Json{{"forked", forked_from_idle_helper()},
                        {"pid", ::getpid()},
                        {"group", ::getpgrp()},
                        {"parent", ::getppid()},
                        {"cwd", cwd},
                        {"tmpdir", tmpdir ? tmpdir : ""},
                        {"stdin", static_cast<bool>(std::fgetc(stdin) == EOF)}};
        }
        if (mode == "scratch") {
            // Leaves a file in its temporary directory and names the folder.
            std::string dir = shell::paths::temp_dir();
            std::ofstream(dir + "/partial.bin") << "half";
            return Json{{"tmpdir", dir}, {"tmp", std::getenv("TMP")}, {"temp", std::getenv("TEMP")}};
        }
        if (mode == "sleep") {
            // A grandchild in the helper's group, then a long wait; the pids
            // go to "pids" in the helper's scratch folder, the one place it may write.
            pid_t pid;
            const char* argv[] = {"sleep", "60", nullptr};
            posix_spawnp(&pid, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ);
            std::string pids = shell::paths::temp_dir() + "/pids";
            std::ofstream(pids + ".part") << getpid() << " " << pid << "\n";
            std::rename((pids + ".part").c_str(), pids.c_str());
            sleep(60);
            return Json(nullptr);
        }
        if (mode == "read") {
            // Reads the file named by "path": what the sandbox must refuse outside the input.
            std::ifstream file(request.value("path", ""), std::ios::binary);
            if (!file) return shell::fail("could not read");
            std::string bytes((std::istreambuf_iterator<char>(file)), {});
            return Json(bytes);
        }
        if (mode == "connect") {
            // Connects to the loopback port "port": what the sandbox must refuse.
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(request.value("port", 0)));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            if (fd >= 0) ::close(fd);
            if (!connected) return shell::fail("could not connect");
            return Json("connected");
        }
        return shell::fail("Unknown test mode");
    });
#endif
}

}  // namespace conversion_helper
