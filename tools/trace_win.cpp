// The trace on Windows. The library writes it with OutputDebugStringW, which
// raises a debug-print exception in this process, on whichever thread wrote; a
// vectored handler sees it before anything else and hands the text to the tap.
// The exception then goes its usual way, so a debugger or DebugView still
// shows the trace.
#include "common/locks.h"
#include "tools/text.h"
#include "tools/trace_tap.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>

#include <windows.h>

namespace host {
namespace {

tessarin::Mutex g_mutex;
TraceTap* g_tap TESSARIN_GUARDED_BY(g_mutex) = nullptr;
PVOID g_handler TESSARIN_GUARDED_BY(g_mutex) = nullptr;

// Windows 10 and later raise the wide form and, when no debugger took it, the
// narrow form of the same text right after, on the same thread. Wine 8 and
// older Windows raise only the narrow form, in the ANSI code page.
thread_local bool g_narrowCopyDue = false;

std::string FromAnsi(const char* text, std::size_t length) {
    if (length == 0) {
        return {};
    }
    const int n = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
    if (n <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide.data(), n);
    return ToUtf8(wide.c_str());
}

void Deliver(const std::string& text) {
    const tessarin::MutexLock lock(g_mutex);
    if (g_tap != nullptr) {
        g_tap->Piece(text);
    }
}

LONG CALLBACK OnDebugPrint(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    const bool wide = record->ExceptionCode == DBG_PRINTEXCEPTION_WIDE_C;
    if ((!wide && record->ExceptionCode != DBG_PRINTEXCEPTION_C) || record->NumberParameters < 2 ||
        record->ExceptionInformation[1] == 0) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    // Information[0] is the length with the NUL, Information[1] the text.
    const auto limit = static_cast<std::size_t>(record->ExceptionInformation[0]);
    try {
        if (wide) {
            const auto* text = reinterpret_cast<const wchar_t*>(record->ExceptionInformation[1]);
            Deliver(ToUtf8(std::wstring(text, wcsnlen(text, limit)).c_str()));
            g_narrowCopyDue = true;
        } else if (g_narrowCopyDue) {
            g_narrowCopyDue = false;
        } else {
            const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
            Deliver(FromAnsi(text, strnlen(text, limit)));
        }
    } catch (...) {
        // A piece lost is better than an exception in the library's thread.
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

TraceTap::TraceTap(Echo echo) : echo_(std::move(echo)) {
    const tessarin::MutexLock lock(g_mutex);
    g_tap = this;
    if (g_handler == nullptr) {
        g_handler = AddVectoredExceptionHandler(1, &OnDebugPrint);
    }
}

TraceTap::~TraceTap() {
    const tessarin::MutexLock lock(g_mutex);
    g_tap = nullptr;
    if (g_handler != nullptr) {
        RemoveVectoredExceptionHandler(g_handler);
        g_handler = nullptr;
    }
}

} // namespace host
