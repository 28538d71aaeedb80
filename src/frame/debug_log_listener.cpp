// Where there is no Windows debugger-output channel, trace pieces go to a
// listener the host attaches. Without one, DebugLog is a single atomic load.
#include "frame/platform.h"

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
// Pieces being handed to a listener right now; a detach waits for them.
std::atomic<int> g_inFlight{0};
std::mutex g_setMutex;

} // namespace

void DebugLog(const SCRSDK::CrChar* text) {
    if (g_listener.load(std::memory_order_relaxed) == nullptr) {
        return;
    }
    g_inFlight.fetch_add(1);
    if (const Listener* l = g_listener.load(); l != nullptr) {
        l->fn(text, l->context);
    }
    g_inFlight.fetch_sub(1);
}

} // namespace tessarin

extern "C" TESSARIN_API void TESSARIN_CALL Tessarin_SetDebugListener(TessarinDebugListener listener,
                                                                    void* context) noexcept {
    using namespace tessarin;
    const std::lock_guard lock(g_setMutex);
    Listener* next = listener != nullptr ? new (std::nothrow) Listener{listener, context} : nullptr;
    Listener* previous = g_listener.exchange(next);
    // A piece that saw the previous listener may still be inside it.
    while (g_inFlight.load() != 0) {
        std::this_thread::yield();
    }
    delete previous;
}
