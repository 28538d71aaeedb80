// The clock, the event queue and the dispatcher thread.
#include "sim/clock.h"

#include "sim/state.h"

#include <algorithm>

namespace tsim::detail {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Raising served is what releases the waiting Advance(); clearing target alone would leave it
// asleep.
void FinishTargetLocked(Dispatcher& d) TESSARIN_REQUIRES(StateMutex()) {
    d.target.reset();
    ++d.served;
    d.done.notify_all();
}

// Runs on the dispatcher thread and holds the state mutex except while waiting or running an
// event. A changed generation ends the loop, so a stopped thread cannot carry on beside its
// successor.
void DispatchLoop(std::uint64_t generation) {
    State& s = GlobalState();
    Dispatcher& d = s.dispatcher;
    UniqueLock lk(StateMutex());
    while (d.generation == generation) {
        const bool pending = !d.queue.empty();
        // The queue is ordered by due time, then sequence number, so its first entry is the next
        // to deliver.
        const std::uint64_t due = pending ? d.queue.begin()->first.first : 0;
        bool run = false;
        if (d.virtualMode) {
            // Virtual time jumps from event to event: at 100 with target 600 and events due at 250
            // and 400, the clock reads 250, 400 and then 600. The max keeps an overdue event from
            // turning it back.
            if (d.target && pending && due <= *d.target) {
                d.vnow = std::max(d.vnow, due);
                run = true;
            } else if (d.target) {
                d.vnow = std::max(d.vnow, *d.target);
                FinishTargetLocked(d);
                continue;
            } else {
                // Without a target virtual time stands still, so even queued events wait for the
                // next Advance().
                lk.Wait(d.wake);
                continue;
            }
        } else {
            // In real time a target is reached once nothing due at or before it is left in the
            // queue.
            if (d.target && !(pending && due <= *d.target)) {
                FinishTargetLocked(d);
                continue;
            }
            if (pending && due <= NowLocked(s)) {
                run = true;
            } else if (pending) {
                // An earlier event or a stop can end this wait early, so the loop starts over and
                // looks at everything again.
                lk.WaitUntil(d.wake, d.epoch + milliseconds(due));
                continue;
            } else {
                lk.Wait(d.wake);
                continue;
            }
        }
        if (run) {
            // The event leaves the queue before the mutex is released, so other threads can
            // schedule or drop events meanwhile. Dropping no longer affects an event already
            // taken.
            const Event ev = std::move(d.queue.begin()->second);
            d.queue.erase(d.queue.begin());
            lk.Unlock();
            try {
                RunEvent(ev, due);
            } catch (...) {
                // A notice that cannot be made (out of memory, a bad path) is dropped.
            }
            lk.Lock();
        }
    }
    // After a stop with no successor, this frees an Advance() still waiting for its target. If a
    // new thread is running, the target is left to it.
    if (!d.running && d.target) {
        FinishTargetLocked(d);
    }
}

// Whether events wait for a dispatcher thread (else the advancing thread delivers them).
bool NeedsThreadLocked(const Dispatcher& d) TESSARIN_REQUIRES(StateMutex()) {
    return !(d.virtualMode && d.onCaller);
}

void EnsureDispatcherLocked(Dispatcher& d) TESSARIN_REQUIRES(StateMutex()) {
    if (d.running) {
        return;
    }
    d.running = true;
    const std::uint64_t generation = ++d.generation;
    d.thread = std::thread(DispatchLoop, generation);
    d.threadId = d.thread.get_id();
}

struct ExitStop {
    ExitStop() = default;
    ExitStop(const ExitStop&) = delete;
    ExitStop& operator=(const ExitStop&) = delete;
    ~ExitStop() { StopDispatcher(); }
};

// On Windows the loader has ended the thread by the time statics are
// destroyed; joining there could hang.
#if !defined(_WIN32)
ExitStop g_exitStop;
#endif

} // namespace

std::uint64_t NowLocked(State& s) {
    const Dispatcher& d = s.dispatcher;
    if (d.virtualMode) {
        return d.vnow;
    }
    return static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(Clock::now() - d.epoch).count());
}

void RestartClockLocked(State& s) {
    s.dispatcher.epoch = Clock::now();
    s.dispatcher.vnow = 0;
}

void UseVirtualClockLocked(State& s, bool on) {
    Dispatcher& d = s.dispatcher;
    if (on == d.virtualMode) {
        return;
    }
    if (on) {
        // Read while virtualMode is still false, so virtual time goes on from the real reading.
        d.vnow = NowLocked(s);
        d.virtualMode = true;
    } else {
        // Back-dating the epoch keeps time continuous: with vnow at 5000 it lies five seconds in
        // the past, and NowLocked() goes on from 5000.
        d.epoch = Clock::now() - milliseconds(d.vnow);
        d.virtualMode = false;
        if (!d.queue.empty()) {
            EnsureDispatcherLocked(d);
        }
    }
    d.wake.notify_all();
}

void DeliverOnCallerLocked(State& s, bool on) {
    Dispatcher& d = s.dispatcher;
    d.onCaller = on;
    if (NeedsThreadLocked(d) && !d.queue.empty()) {
        EnsureDispatcherLocked(d);
    }
}

void ScheduleLocked(State& s, std::uint64_t due, Event event) {
    Dispatcher& d = s.dispatcher;
    event.config = s.configGen;
    // The sequence number keeps events with the same due time in the order they were scheduled.
    d.queue.emplace(std::make_pair(due, d.sequence++), std::move(event));
    if (NeedsThreadLocked(d)) {
        EnsureDispatcherLocked(d);
        d.wake.notify_all();
    }
}

void DropDeviceEventsLocked(State& s, const Device& device) {
    std::erase_if(s.dispatcher.queue, [&](const auto& entry) { return entry.second.device.get() == &device; });
}

void DropAllEventsLocked(State& s) {
    s.dispatcher.queue.clear();
}

bool OnDispatcherLocked(State& s) {
    const Dispatcher& d = s.dispatcher;
    const auto self = std::this_thread::get_id();
    // An advancing thread that delivers events itself counts as the dispatcher too, but only
    // during that delivery.
    return (d.running && self == d.threadId) || self == d.callerDelivering;
}

void StopDispatcher() {
    State& s = GlobalState();
    Dispatcher& d = s.dispatcher;
    std::thread t;
    {
        const MutexLock lock(StateMutex());
        if (!d.running) {
            return;
        }
        ++d.generation;
        d.running = false;
        // Moved out under the lock but joined after it: the loop needs the state mutex to see the
        // new generation, so joining while holding it would deadlock.
        t = std::move(d.thread);
        d.wake.notify_all();
    }
    // A stop made from within an event runs on the dispatcher thread, which cannot join itself. It
    // is detached, and its loop ends once the event returns.
    if (t.get_id() == std::this_thread::get_id()) {
        t.detach();
    } else if (t.joinable()) {
        t.join();
    }
}

void Advance(std::uint32_t ms, bool settleOnly) {
    State& s = GlobalState();
    Dispatcher& d = s.dispatcher;
    // Held for the whole call, so there is one target at a time. It is taken before the state
    // mutex.
    const MutexLock serial(d.advanceM);
    UniqueLock lk(StateMutex());
    if (!d.virtualMode && !settleOnly) {
        lk.Unlock();
        std::this_thread::sleep_for(milliseconds(ms));
        return;
    }
    // ms counts in virtual time only; settling in real time uses the present moment as target.
    const std::uint64_t target = NowLocked(s) + (d.virtualMode ? ms : 0U);
    if (!NeedsThreadLocked(d)) {
        // As the dispatcher does in virtual mode, on this thread.
        d.callerDelivering = std::this_thread::get_id();
        // The queue is read afresh each round, so an event scheduled during a delivery also runs
        // now if it is due by the target.
        while (!d.queue.empty() && d.queue.begin()->first.first <= target) {
            const std::uint64_t due = d.queue.begin()->first.first;
            const Event ev = std::move(d.queue.begin()->second);
            d.queue.erase(d.queue.begin());
            d.vnow = std::max(d.vnow, due);
            lk.Unlock();
            try {
                RunEvent(ev, due);
            } catch (...) {
                // Dropped, as on the dispatcher thread.
            }
            lk.Lock();
        }
        d.vnow = std::max(d.vnow, target);
        d.callerDelivering = {};
        return;
    }
    const bool due = !d.queue.empty() && d.queue.begin()->first.first <= target;
    if (!due) {
        if (d.virtualMode) {
            d.vnow = std::max(d.vnow, target);
        }
        return;
    }
    EnsureDispatcherLocked(d);
    d.target = target;
    // Taken under the same lock that sets the target: with served at 7, this waits for 8. Wait()
    // lets go of the mutex so the dispatcher can work, and the loop guards against spurious
    // wake-ups.
    const std::uint64_t ticket = d.served + 1;
    d.wake.notify_all();
    while (d.served < ticket) {
        lk.Wait(d.done);
    }
}

} // namespace tsim::detail
