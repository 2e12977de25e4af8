#include "busy_file/busy_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace busy_file {

bool is_busy(int code) { return code == EPERM || code == EACCES || code == EBUSY || code == ETXTBSY; }

std::variant<Placed, StepError> place(std::span<const std::chrono::milliseconds> delays, const Step& attempt,
                                      const Step& fallback) {
    int retries = 0;
    while (true) {
        auto failure = attempt();
        if (!failure) return Placed{false, retries};
        if (failure->code == 0 || !is_busy(failure->code)) return *failure;
        if (static_cast<size_t>(retries) == delays.size()) {
            auto copy_failure = fallback();
            if (!copy_failure) return Placed{true, retries};
            if (copy_failure->code == 0) return *copy_failure;
            return StepError{copy_failure->code,
                             failure->text + "; copying it into place failed as well: " + copy_failure->text};
        }
        std::this_thread::sleep_for(delays[static_cast<size_t>(retries)]);
        ++retries;
    }
}

void remove_when_released(std::string path, std::chrono::milliseconds interval, int tries) {
    std::thread([path = std::move(path), interval, tries] {
        for (int i = 0; i < tries; ++i) {
            std::this_thread::sleep_for(interval);
            struct stat st{};
            if (::unlink(path.c_str()) == 0 || (lstat(path.c_str(), &st) != 0 && errno == ENOENT)) return;
        }
    }).detach();
}

}  // namespace busy_file
