/*
 * Writes results to stdout and progress to stderr, keeping both readable when they share a
 * terminal. Public methods take the mutex and then call the _locked helpers, which rely on it
 * being held. The text in shown_ is what lets a line interrupt the progress and the progress come
 * back under it.
 */
#include "console.h"

#include <cstdio>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
// The live line is drawn with VT sequences, which a Windows console reads only
// once asked to (Windows 10 and later); elsewhere progress goes as plain lines.
static bool live_terminal(FILE* f) {
    const auto console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    DWORD mode = 0;
    // The terminal test comes first, so a redirected stream never gets as far as a mode change.
    return _isatty(_fileno(f)) != 0 && GetConsoleMode(console, &mode) != 0 &&
           SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}
#else
#include <unistd.h>
static bool live_terminal(FILE* f) {
    return isatty(fileno(f)) != 0;
}
#endif

namespace cli {

Console::Console() : live_(live_terminal(stderr)) {}

void Console::draw_locked(const std::string& text) {
    // Return to column one and erase to the line's end, so a shorter text leaves no tail of a
    // longer one.
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
    shown_ = text;
}

void Console::erase_locked() {
    // Keeps shown_, since out and note redraw from it; when not live it stays empty and no escape
    // codes are written.
    if (!shown_.empty()) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

void Console::phase(const std::string& text) {
    const std::lock_guard lock(mutex_);
    if (live_) {
        draw_locked(text);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    }
}

void Console::tick(const std::string& text) {
    const std::lock_guard lock(mutex_);
    if (live_) {
        draw_locked(text);
    }
}

void Console::clear() {
    const std::lock_guard lock(mutex_);
    erase_locked();
    shown_.clear();
}

void Console::out(const std::string& line) {
    const std::lock_guard lock(mutex_);
    erase_locked();
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
    if (!shown_.empty()) {
        draw_locked(shown_);
    }
}

void Console::note(const std::string& line) {
    const std::lock_guard lock(mutex_);
    erase_locked();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    if (!shown_.empty()) {
        draw_locked(shown_);
    }
}

} // namespace cli
