#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/exit_race.h"
#include "shell/app.h"

// Commands on worker threads ask for windows and send events until the
// process's very end, also while the main thread runs the exit handlers.
// The state they read must still be there.
TEST(AppExit, WindowFactsAndEventsAreThereWhileTheProcessExits) {
    int i = 0;
    auto setup = [] {
        std::vector<shell::WindowConfig> configs;
        for (int n = 0; n < 64; ++n) {
            shell::WindowConfig config;
            config.label = "window-" + std::to_string(n);
            configs.push_back(std::move(config));
        }
        shell::declare_windows(std::move(configs));
        shell::set_emission_observer([](const shell::Emission& e) { (void)e.event.size(); });
    };
    EXPECT_EQ(test_support::status_of_exit_during(setup, [i]() mutable {
                  auto label = "window-" + std::to_string(i++ % 64);
                  if (!shell::declared_window(label)) std::_Exit(3);
                  (void)shell::window_exists(label);
                  shell::emit_to(label, "tool-log://lines", shell::Json{{"text", "size=1"}});
              }),
              0);
}
