// The simulator's clock (real or virtual), the queue of events by due time, and
// the dispatcher thread that runs them.
#pragma once

#include "sim/devices.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace tsim::detail {

struct State;

// Guarded by State::m, but for `advanceM`.
struct Dispatcher {
    // Clock.
    bool virtualMode = false;
    std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
    std::uint64_t vnow = 0;

    // Events by (due, sequence).
    std::map<std::pair<std::uint64_t, std::uint64_t>, Event> queue;
    std::uint64_t sequence = 0;

    // Thread.
    std::thread thread;
    std::thread::id threadId;
    std::uint64_t generation = 0; // a dispatcher runs while this equals its own
    bool running = false;
    std::condition_variable wake;
    std::condition_variable done;
    std::optional<std::uint64_t> target; // an advance (virtual) or a settle (real) being served
    std::uint64_t served = 0;
    std::mutex advanceM; // one advance at a time

    // Virtual mode: the thread advancing the clock delivers what falls due
    // itself, and no dispatcher thread is started for it.
    bool onCaller = false;
    std::thread::id callerDelivering; // that thread, while it delivers
};

std::uint64_t NowLocked(State& s);
// Both clocks back to 0, as at a new configuration.
void RestartClockLocked(State& s);
void UseVirtualClockLocked(State& s, bool on);
void DeliverOnCallerLocked(State& s, bool on);

void ScheduleLocked(State& s, std::uint64_t due, Event event);
void DropDeviceEventsLocked(State& s, const Device& device);
void DropAllEventsLocked(State& s);

bool OnDispatcherLocked(State& s);
void StopDispatcher();
// Virtual mode: advances by `ms` and delivers what falls due. Real mode with
// settleOnly: waits until what is due now has been delivered; without, sleeps.
void Advance(std::uint32_t ms, bool settleOnly);

} // namespace tsim::detail
