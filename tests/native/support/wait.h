#pragma once
// Waits for a condition, not for a time: the bound is only there so a fault
// fails the test instead of hanging it, and is long enough for a machine
// under a full build and the sanitizers.
#include <chrono>
#include <thread>

namespace test_support {

template <class Condition>
bool wait_until(Condition condition, std::chrono::milliseconds bound = std::chrono::seconds(120)) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace test_support
