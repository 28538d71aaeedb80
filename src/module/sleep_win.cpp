// Sleep(n) rounds up to the scheduler tick (15.6 ms by default), which would
// stretch the 35 ms release hold to about 47 ms. A high-resolution waitable
// timer wakes close to the asked time; the steady clock decides when we are done.
#include "src/module/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <chrono>

#include <windows.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tessarin {
namespace {

using Clock = std::chrono::steady_clock;

class WaitableTimer {
public:
    WaitableTimer()
        : handle_(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS)) {}
    ~WaitableTimer() {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
        }
    }
    WaitableTimer(const WaitableTimer&) = delete;
    WaitableTimer& operator=(const WaitableTimer&) = delete;

    // Null before Windows 10 1803, which refuses the high-resolution flag.
    explicit operator bool() const { return handle_ != nullptr; }

    bool Wait(Clock::duration d) {
        // Relative due times are negative, in 100 ns units.
        LARGE_INTEGER due;
        due.QuadPart = -((std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() + 99) / 100);
        return SetWaitableTimer(handle_, &due, 0, nullptr, nullptr, FALSE) != FALSE &&
               WaitForSingleObject(handle_, INFINITE) == WAIT_OBJECT_0;
    }

private:
    HANDLE handle_;
};

// Without a fine timer: coarse sleeps while a whole tick fits, then give the
// processor away in short turns until the deadline.
void CoarseWait(Clock::duration d) {
    constexpr auto kTick = std::chrono::milliseconds(16);
    if (d > 2 * kTick) {
        Sleep(static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(d - kTick).count()));
    } else if (SwitchToThread() == FALSE) {
        Sleep(0);
    }
}

} // namespace

void SleepFor(std::uint32_t ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    WaitableTimer timer;
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        if (!timer || !timer.Wait(deadline - now)) {
            CoarseWait(deadline - now);
        }
    }
}

} // namespace tessarin
