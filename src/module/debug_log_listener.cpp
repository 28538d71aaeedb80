// Trace pieces go to a listener the host attaches, and on Windows to the
// debugger-output channel before it.
#include "src/module/failure.h"
#include "src/module/listener_slot.h"
#include "src/module/platform.h"

#include <tessarin.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace tessarin {
namespace {

ListenerSlot<TessarinDebugListener> g_debugListener;

} // namespace

void DebugLog(const SCRSDK::CrChar* text) {
#if defined(_WIN32)
    OutputDebugStringW(text);
#endif
    g_debugListener.Call(static_cast<const TessarinChar*>(text));
}

} // namespace tessarin

extern "C" TESSARIN_API void TESSARIN_CALL Tessarin_SetDebugListener(TessarinDebugListener listener,
                                                                     void* context) noexcept {
    tessarin::g_debugListener.Set(listener, context);
    tessarin::SucceedCall();
}
