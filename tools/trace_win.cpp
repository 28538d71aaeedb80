// The trace on Windows. The library writes it with OutputDebugStringW, which
// raises a debug-print exception in this process, on whichever thread wrote; a
// vectored handler sees it before anything else and hands the text to the tap.
// The exception then goes its usual way, so a debugger or DebugView still
// shows the trace.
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
#include <mutex>
#include <string>
#include <utility>

#include <windows.h>

namespace host {
namespace {

std::mutex g_mutex; // guards g_tap
TraceTap* g_tap = nullptr;
PVOID g_handler = nullptr;

// Windows 10 and later raise the wide form and, when no debugger took it, the
// narrow form of the same text right after, on the same thread. Wine 8 and
// older Windows raise only the narrow form, in the ANSI code page.
thread_local bool t_narrow_copy_due = false;

std::string from_ansi(const char* text, std::size_t length) {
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

void deliver(const std::string& text) {
    const std::lock_guard lock(g_mutex);
    if (g_tap != nullptr) {
        g_tap->Piece(text);
    }
}

LONG CALLBACK on_debug_print(EXCEPTION_POINTERS* info) {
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
            deliver(ToUtf8(std::wstring(text, wcsnlen(text, limit)).c_str()));
            t_narrow_copy_due = true;
        } else if (t_narrow_copy_due) {
            t_narrow_copy_due = false;
        } else {
            const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
            deliver(from_ansi(text, strnlen(text, limit)));
        }
    } catch (...) {
        // A piece lost is better than an exception in the library's thread.
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

TraceTap::TraceTap(Echo echo) : echo_(std::move(echo)) {
    const std::lock_guard lock(g_mutex);
    g_tap = this;
    if (g_handler == nullptr) {
        g_handler = AddVectoredExceptionHandler(1, &on_debug_print);
    }
}

TraceTap::~TraceTap() {
    const std::lock_guard lock(g_mutex);
    g_tap = nullptr;
    if (g_handler != nullptr) {
        RemoveVectoredExceptionHandler(g_handler);
        g_handler = nullptr;
    }
}

} // namespace host
