// Trace pieces go to a listener the host attaches, and on Windows to the
// debugger-output channel before it. Without a listener, that part is a single
// atomic load.
#include "src/module/platform.h"

#include "common/locks.h"

#include <tessarin.h>

#include <atomic>
#include <thread>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace tessarin {
namespace {

struct Listener {
    TessarinDebugListener fn;
    void* context;
};

// A swap waits until no piece uses the listener it replaced, so at most two are
// ever in use: the current one and, during a swap, the previous one. Two fixed
// slots serve them in turn, and attaching never allocates (nor fails).
Mutex g_setMutex; // one swap at a time
Listener g_slots[2] TESSARIN_GUARDED_BY(g_setMutex);
std::atomic<Listener*> g_listener{nullptr};
// Pieces being handed to a listener right now, counted under the epoch they
// began in. A replacement closes the current epoch and waits only for its
// pieces, so steady traffic from other threads cannot hold it up.
std::atomic<unsigned> g_epoch{0};
std::atomic<int> g_inFlight[2] = {0, 0};

} // namespace

void DebugLog(const SCRSDK::CrChar* text) {
#if defined(_WIN32)
    OutputDebugStringW(text);
#endif
    if (g_listener.load(std::memory_order_relaxed) == nullptr) {
        return;
    }
    unsigned epoch = g_epoch.load();
    for (;;) {
        g_inFlight[epoch & 1u].fetch_add(1);
        const unsigned current = g_epoch.load();
        if (current == epoch) {
            break;
        }
        g_inFlight[epoch & 1u].fetch_sub(1);
        epoch = current;
    }
    if (const Listener* l = g_listener.load(); l != nullptr) {
        l->fn(text, l->context);
    }
    g_inFlight[epoch & 1u].fetch_sub(1);
}

} // namespace tessarin

extern "C" TESSARIN_API void TESSARIN_CALL Tessarin_SetDebugListener(TessarinDebugListener listener,
                                                                     void* context) noexcept {
    using namespace tessarin;
    const MutexLock lock(g_setMutex);
    Listener* next = nullptr;
    if (listener != nullptr) {
        // The slot not in use: the last swap waited until no piece held it.
        next = g_listener.load() == &g_slots[0] ? &g_slots[1] : &g_slots[0];
        *next = Listener{listener, context};
    }
    g_listener.store(next);
    // A piece that saw the previous listener began in the epoch closed here.
    const unsigned closed = g_epoch.fetch_add(1);
    while (g_inFlight[closed & 1u].load() != 0) {
        std::this_thread::yield();
    }
}
