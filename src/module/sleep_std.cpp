#include "src/module/platform.h"

#include <chrono>
#include <thread>

namespace tessarin {

void SleepFor(std::uint32_t ms) {
    // sleep_until on the steady clock: a wake-up that comes early is slept again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_until(deadline);
    }
}

} // namespace tessarin
