// A host's listener, attached and detached while SDK threads call it. Shared
// by the trace listener and the event listener.
#pragma once

#include "common/locks.h"

#include <atomic>
#include <thread>

namespace tessarin {

// A swap waits until no call uses the listener it replaced, so at most two are
// ever in use: the current one and, during a swap, the previous one. Two fixed
// slots serve them in turn, and attaching never allocates (nor fails). Calls
// are counted under the epoch they began in; a swap closes the current epoch
// and waits only for its calls, so steady traffic from other threads cannot
// hold it up. Without a listener a call is a single atomic load.
template <typename Fn> class ListenerSlot {
public:
    ListenerSlot() = default;
    ListenerSlot(const ListenerSlot&) = delete;
    ListenerSlot& operator=(const ListenerSlot&) = delete;

    // Calls the listener attached, if any, with `arg` and its context.
    template <typename Arg> void Call(Arg arg) {
        if (current_.load(std::memory_order_relaxed) == nullptr) {
            return;
        }
        unsigned epoch = epoch_.load();
        for (;;) {
            inFlight_[epoch & 1U].fetch_add(1);
            const unsigned now = epoch_.load();
            if (now == epoch) {
                break;
            }
            inFlight_[epoch & 1U].fetch_sub(1);
            epoch = now;
        }
        if (const Entry* l = current_.load(); l != nullptr) {
            l->fn(arg, l->context);
        }
        inFlight_[epoch & 1U].fetch_sub(1);
    }

    // Attaches `fn` (null detaches). Once it returns, the previous listener is
    // neither running nor called again. Not to be called from a listener.
    void Set(Fn fn, void* context) TESSARIN_EXCLUDES(setMutex_) {
        const MutexLock lock(setMutex_);
        Entry* next = nullptr;
        if (fn != nullptr) {
            // The slot not in use: the last swap waited until no call held it.
            next = current_.load() == &slots_[0] ? &slots_[1] : &slots_[0];
            *next = Entry{fn, context};
        }
        current_.store(next);
        // A call that saw the previous listener began in the epoch closed here.
        const unsigned closed = epoch_.fetch_add(1);
        while (inFlight_[closed & 1U].load() != 0) {
            std::this_thread::yield();
        }
    }

private:
    struct Entry {
        Fn fn;
        void* context;
    };

    Mutex setMutex_; // one swap at a time
    Entry slots_[2] TESSARIN_GUARDED_BY(setMutex_) = {};
    std::atomic<Entry*> current_{nullptr};
    std::atomic<unsigned> epoch_{0};
    std::atomic<int> inFlight_[2] = {0, 0};
};

} // namespace tessarin
