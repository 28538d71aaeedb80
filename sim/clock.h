// The simulator's clock (real or virtual), the queue of events by due time, and
// the dispatcher thread that runs them.
#pragma once

#include "sim/devices.h"
#include "sim/state_lock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <optional>
#include <thread>
#include <utility>

namespace tsim::detail {

struct State;

struct Dispatcher {
    // Clock.
    bool virtualMode TESSARIN_GUARDED_BY(StateMutex()) = false;
    std::chrono::steady_clock::time_point epoch TESSARIN_GUARDED_BY(StateMutex()) = std::chrono::steady_clock::now();
    std::uint64_t vnow TESSARIN_GUARDED_BY(StateMutex()) = 0;

    // Events by (due, sequence).
    std::map<std::pair<std::uint64_t, std::uint64_t>, Event> queue TESSARIN_GUARDED_BY(StateMutex());
    std::uint64_t sequence TESSARIN_GUARDED_BY(StateMutex()) = 0;

    // Thread.
    std::thread thread TESSARIN_GUARDED_BY(StateMutex());
    std::thread::id threadId TESSARIN_GUARDED_BY(StateMutex());
    std::uint64_t generation TESSARIN_GUARDED_BY(StateMutex()) = 0; // a dispatcher runs while this equals its own
    bool running TESSARIN_GUARDED_BY(StateMutex()) = false;
    std::condition_variable wake;
    std::condition_variable done;
    // An advance (virtual) or a settle (real) being served.
    std::optional<std::uint64_t> target TESSARIN_GUARDED_BY(StateMutex());
    std::uint64_t served TESSARIN_GUARDED_BY(StateMutex()) = 0;
    Mutex advanceM TESSARIN_ACQUIRED_BEFORE(StateMutex()); // one advance at a time

    // Virtual mode: the thread advancing the clock delivers what falls due
    // itself, and no dispatcher thread is started for it.
    bool onCaller TESSARIN_GUARDED_BY(StateMutex()) = false;
    std::thread::id callerDelivering TESSARIN_GUARDED_BY(StateMutex()); // that thread, while it delivers
};

std::uint64_t NowLocked(State& s) TESSARIN_REQUIRES(StateMutex());
// Both clocks back to 0, as at a new configuration.
void RestartClockLocked(State& s) TESSARIN_REQUIRES(StateMutex());
void UseVirtualClockLocked(State& s, bool on) TESSARIN_REQUIRES(StateMutex());
void DeliverOnCallerLocked(State& s, bool on) TESSARIN_REQUIRES(StateMutex());

void ScheduleLocked(State& s, std::uint64_t due, Event event) TESSARIN_REQUIRES(StateMutex());
void DropDeviceEventsLocked(State& s, const Device& device) TESSARIN_REQUIRES(StateMutex());
void DropAllEventsLocked(State& s) TESSARIN_REQUIRES(StateMutex());

bool OnDispatcherLocked(State& s) TESSARIN_REQUIRES(StateMutex());
void StopDispatcher() TESSARIN_EXCLUDES(StateMutex());
// Virtual mode: advances by `ms` and delivers what falls due. Real mode with
// settleOnly: waits until what is due now has been delivered; without, sleeps.
void Advance(std::uint32_t ms, bool settleOnly) TESSARIN_EXCLUDES(StateMutex());

} // namespace tsim::detail
