/*
 * Serialises results, notes and progress from several threads onto stdout and stderr, and offers a
 * timed wait that shows its countdown. Public methods lock and then use the Locked helpers; shown_
 * carries the progress text across a printed line. WaitUntil draws through Phase and Tick, and
 * polls for Ctrl-C between short sleeps.
 */
#include "tools/host/console.h"

#include "tools/host/interrupt.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
// The live line is drawn with VT sequences, which a Windows console reads only
// once asked to (Windows 10 and later); elsewhere progress goes as plain lines.
static bool LiveTerminal(FILE* f) {
    const auto console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    DWORD mode = 0;
    // Tests for a terminal before touching the console mode, and adds to the mode's flags rather
    // than replacing them.
    return _isatty(_fileno(f)) != 0 && GetConsoleMode(console, &mode) != 0 &&
           SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}
#else
#include <unistd.h>
static bool LiveTerminal(FILE* f) {
    return isatty(fileno(f)) != 0;
}
#endif

namespace host {

using SteadyClock = std::chrono::steady_clock;

Console::Console() : live_(LiveTerminal(stderr)) {}

void Console::DrawLocked(const std::string& text) {
    // Erasing to the line's end matters when the new text is shorter than the old.
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
    shown_ = text;
}

void Console::EraseLocked() {
    // Leaves shown_ set so that WriteLocked can redraw it; only Clear forgets it.
    if (!shown_.empty()) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

// A whole line, with the live progress line redrawn under it.
void Console::WriteLocked(std::FILE* stream, const std::string& line) {
    // With "connecting..." on screen, a note erases it, prints its own line, and "connecting..."
    // returns below.
    EraseLocked();
    std::fprintf(stream, "%s\n", line.c_str());
    std::fflush(stream);
    if (!shown_.empty()) {
        DrawLocked(shown_);
    }
}

void Console::Phase(const std::string& text) {
    const tessarin::MutexLock lock(mutex_);
    if (live_) {
        DrawLocked(text);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    }
}

void Console::Tick(const std::string& text) {
    const tessarin::MutexLock lock(mutex_);
    if (live_) {
        DrawLocked(text);
    }
}

void Console::Clear() {
    const tessarin::MutexLock lock(mutex_);
    EraseLocked();
    shown_.clear();
}

void Console::Out(const std::string& line) {
    const tessarin::MutexLock lock(mutex_);
    WriteLocked(stdout, line);
}

void Console::Note(const std::string& line) {
    const tessarin::MutexLock lock(mutex_);
    WriteLocked(stderr, line);
}

std::string SecondsText(SteadyClock::duration d) {
    char buf[32];
    // Rounds to one decimal: 1500 ms gives "1.5 s".
    std::snprintf(buf, sizeof buf, "%.1f s", std::chrono::duration<double>(d).count());
    return buf;
}

SteadyClock::duration Seconds(double seconds) {
    // The cast drops any fraction smaller than a clock tick.
    return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

void WaitUntil(Console& console, const std::string& label, SteadyClock::time_point end) {
    console.Phase(label + "...");
    while (SteadyClock::now() < end) {
        if (Interrupted()) {
            // The progress line goes before the throw, so later output starts on an empty line.
            console.Clear();
            StopIfInterrupted();
        }
        // Sleeps 50 ms at most, which bounds the delay before Ctrl-C is seen; with 20 ms left it
        // sleeps only those 20.
        std::this_thread::sleep_for(
            std::min<SteadyClock::duration>(end - SteadyClock::now(), std::chrono::milliseconds(50)));
        // The sleep may overrun the end, so the time left is held at zero rather than shown as
        // negative.
        const auto left = std::max<SteadyClock::duration>(end - SteadyClock::now(), SteadyClock::duration::zero());
        console.Tick(label + "... " + SecondsText(left) + " left");
    }
    console.Clear();
}

} // namespace host
