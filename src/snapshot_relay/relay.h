// The state behind a snapshot relay: the latest payload of one owner and a
// revision that grows by one with every publication and is never reset, so
// a reader can always tell a newer copy from one it has seen. One mutex
// guards both and is held only while the caller's function copies in or out.
//
// std::mutex cannot be poisoned, so the relay remembers a function that left
// it by an exception: the payload may be half-changed, and every later use
// answers kPoisoned instead of trusting it.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>

#include "shell/result.h"

namespace snapshot_relay {

inline constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

template <class Payload>
struct State {
    std::uint64_t revision = 0;  // 0 at start; +1 per publication, never reset
    Payload payload{};
};

template <class Payload>
class Relay {
public:
    // Runs fn(State&) under the lock and answers what it returns. A relay
    // left poisoned answers kPoisoned without running fn; fn throwing poisons
    // it and answers the exception's text. Any thread.
    template <class Fn>
    auto with_lock(Fn&& fn) -> shell::Result<std::invoke_result_t<Fn, State<Payload>&>> {
        std::lock_guard lock(mutex_);
        if (poisoned_) return shell::fail(kPoisoned);
        try {
            return fn(state_);
        } catch (const std::exception& e) {
            poisoned_ = true;
            return shell::fail(e.what());
        }
    }

    // Raises the revision, lets fn change the payload, and answers a copy of
    // both as they are now; the lock is held throughout.
    template <class Fn>
    shell::Result<State<Payload>> publish(Fn&& change) {
        return with_lock([&](State<Payload>& state) {
            ++state.revision;
            change(state.payload);
            return state;
        });
    }

    shell::Result<State<Payload>> read() {
        return with_lock([](State<Payload>& state) { return state; });
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;  // guarded by mutex_
    State<Payload> state_;   // guarded by mutex_
};

}  // namespace snapshot_relay
