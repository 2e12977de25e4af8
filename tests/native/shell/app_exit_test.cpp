#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"

// Commands on worker threads ask for windows and send events until the
// process's very end, also while the main thread runs the exit handlers.
// The state they read must still be there. (The sanitizer build reports a
// use after free; the child's exit status carries it.)
TEST(AppExit, WindowFactsAndEventsAreThereWhileTheProcessExits) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<shell::WindowConfig> configs;
        for (int i = 0; i < 64; ++i) {
            shell::WindowConfig config;
            config.label = "window-" + std::to_string(i);
            configs.push_back(std::move(config));
        }
        shell::declare_windows(std::move(configs));
        shell::set_emission_observer([](const shell::Emission& e) { (void)e.event.size(); });
        std::thread([] {
            for (int i = 0;; ++i) {
                auto label = "window-" + std::to_string(i % 64);
                if (!shell::declared_window(label)) std::_Exit(3);
                (void)shell::window_exists(label);
                shell::emit_to(label, "tool-log://lines", shell::Json{{"lines", {"size=1"}}});
            }
        }).detach();
        usleep(20000);
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
