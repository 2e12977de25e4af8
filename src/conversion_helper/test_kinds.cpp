#include "conversion_helper/test_kinds.h"

#ifdef MORVANE_TEST_COMMANDS
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "conversion_helper/helper.h"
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
        if (mode == "scratch") {
            // Leaves a file in its temporary directory and names the folder.
            std::string dir = shell::paths::temp_dir();
            std::ofstream(dir + "/partial.bin") << "half";
            return Json{{"tmpdir", dir}, {"tmp", std::getenv("TMP")}, {"temp", std::getenv("TEMP")}};
        }
        if (mode == "sleep") {
            // A grandchild in the helper's group, then a long wait; the pid
            // goes to the file named by "input".
            pid_t pid;
            const char* argv[] = {"sleep", "60", nullptr};
            posix_spawnp(&pid, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ);
            std::ofstream(request["input"].get<std::string>()) << getpid() << " " << pid << "\n";
            sleep(60);
            return Json(nullptr);
        }
        return shell::fail("Unknown test mode");
    });
#endif
}

}  // namespace conversion_helper
