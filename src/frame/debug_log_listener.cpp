// Where there is no Windows debugger-output channel, trace pieces go to a
// listener the host attaches. Without one, DebugLog is a single atomic load.
#include "src/frame/platform.h"

#include <tessarin.h>

#include <atomic>
#include <mutex>
#include <new>
#include <thread>

namespace tessarin {
namespace {

struct Listener {
    TessarinDebugListener fn;
    void* context;
};

std::atomic<Listener*> g_listener{nullptr};
// Pieces being handed to a listener right now, counted under the epoch they
// began in. A replacement closes the current epoch and waits only for its
// pieces, so steady traffic from other threads cannot hold it up.
std::atomic<unsigned> g_epoch{0};
std::atomic<int> g_inFlight[2] = {0, 0};
std::mutex g_setMutex;

} // namespace

void DebugLog(const SCRSDK::CrChar* text) {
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
    const std::lock_guard lock(g_setMutex);
    Listener* next = listener != nullptr ? new (std::nothrow) Listener{listener, context} : nullptr;
    Listener* previous = g_listener.exchange(next);
    // A piece that saw the previous listener began in the epoch closed here.
    const unsigned closed = g_epoch.fetch_add(1);
    while (g_inFlight[closed & 1u].load() != 0) {
        std::this_thread::yield();
    }
    delete previous;
}
