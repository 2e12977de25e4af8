// Placing a finished file over one another program may hold: the rename is
// retried on a fixed schedule while the system answers "busy", then a copy
// fallback runs. Leftovers that cannot be deleted yet are retried later.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace busy_file {

using namespace std::chrono_literals;

// 4.55 s of waiting in all: nine rename attempts.
inline constexpr std::array<std::chrono::milliseconds, 8> kDelays{50ms, 100ms, 200ms, 400ms, 800ms, 1000ms, 1000ms, 1000ms};

struct Placed {
    bool copied = false;  // the fallback wrote it
    int retries = 0;      // busy failures before success; the table's length when copied
};

struct StepError {
    int code = 0;      // errno of a system error; 0: a sentence to pass through unchanged
    std::string text;  // strerror's text, or the sentence
};

// One attempt or the fallback: nothing on success.
using Step = std::function<std::optional<StepError>()>;

// EPERM, EACCES, EBUSY, ETXTBSY: another program may let go of the file.
bool is_busy(int code);

// Runs attempt until it succeeds, fails with a non-busy error, or stays busy
// through the delays; then the fallback. A failing fallback gives the last
// attempt's text + "; copying it into place failed as well: " + its own, with
// the fallback's code. Sleeps on the calling thread between attempts.
std::variant<Placed, StepError> place(std::span<const std::chrono::milliseconds> delays, const Step& attempt,
                                      const Step& fallback);

// A detached thread deletes the file, trying `tries` times `interval` apart;
// it stops once the file is gone and gives up silently.
void remove_when_released(std::string path, std::chrono::milliseconds interval = 1000ms, int tries = 60);

}  // namespace busy_file
