#include "tests/support/trace_capture.h"

#include <tessarin.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <cstring>
#include <cwchar>

#include <windows.h>
#endif

namespace testsupport {

std::vector<std::string> TraceCapture::Pieces() const {
    const std::lock_guard lock(mutex_);
    return pieces_;
}

std::string TraceCapture::Text() const {
    std::string all;
    for (const auto& p : Pieces()) {
        all += p;
    }
    return all;
}

void TraceCapture::Clear() {
    const std::lock_guard lock(mutex_);
    pieces_.clear();
}

void TraceCapture::Add(std::string piece) {
    const std::lock_guard lock(mutex_);
    pieces_.push_back(std::move(piece));
}

#if !defined(_WIN32)
namespace {
void OnPiece(const TessarinChar* piece, void* context) {
    static_cast<TraceCapture*>(context)->Add(Utf8(piece));
}
} // namespace

TraceCapture::TraceCapture() {
    Tessarin_SetDebugListener(&OnPiece, this);
}
TraceCapture::~TraceCapture() {
    Tessarin_SetDebugListener(nullptr, nullptr);
}
#endif

#if defined(_WIN32)
// OutputDebugStringW raises a debug-print exception that a vectored handler sees
// before anything else, on whichever thread logged. Windows 10 raises the wide
// form (and the narrow one only if the wide one is not handled); Wine 8 converts
// to the ANSI code page and raises only the narrow form.
namespace {

std::mutex g_activeMutex;
TraceCapture* g_active = nullptr;
// Text of this thread's last wide piece, to drop its narrow echo should one follow.
thread_local std::wstring g_lastWide;
thread_local bool g_wideOutstanding = false;

std::wstring FromAnsi(const char* text, std::size_t length) {
    if (length == 0) {
        return {};
    }
    const int n = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide.data(), n);
    }
    return wide;
}

// False when no capture is active: the text then goes its usual way.
bool Deliver(const std::wstring& piece) {
    const std::lock_guard lock(g_activeMutex);
    if (g_active == nullptr) {
        return false;
    }
    g_active->Add(Utf8(piece));
    return true;
}

LONG CALLBACK OnDebugPrint(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->NumberParameters < 2 || record->ExceptionInformation[1] == 0) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    // Information[0] is the length with the NUL, Information[1] the text.
    const auto limit = static_cast<std::size_t>(record->ExceptionInformation[0]);
    if (record->ExceptionCode == DBG_PRINTEXCEPTION_WIDE_C) {
        const auto* text = reinterpret_cast<const wchar_t*>(record->ExceptionInformation[1]);
        g_lastWide.assign(text, wcsnlen(text, limit));
        g_wideOutstanding = Deliver(g_lastWide);
        return g_wideOutstanding ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
    }
    if (record->ExceptionCode == DBG_PRINTEXCEPTION_C) {
        const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
        std::wstring piece = FromAnsi(text, strnlen(text, limit));
        const bool echo = g_wideOutstanding && piece == g_lastWide;
        g_wideOutstanding = false;
        return echo || Deliver(piece) ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// Installed with the first capture and kept: it is idle while none is active.
PVOID g_handler = nullptr;

} // namespace

TraceCapture::TraceCapture() {
    const std::lock_guard lock(g_activeMutex);
    g_active = this;
    if (g_handler == nullptr) {
        g_handler = AddVectoredExceptionHandler(1, &OnDebugPrint);
    }
}

TraceCapture::~TraceCapture() {
    const std::lock_guard lock(g_activeMutex);
    if (g_active == this) {
        g_active = nullptr;
    }
}
#endif

} // namespace testsupport
