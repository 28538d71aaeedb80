#include "console.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define TESSARIN_ISATTY _isatty
#define TESSARIN_FILENO _fileno
#else
#include <unistd.h>
#define TESSARIN_ISATTY isatty
#define TESSARIN_FILENO fileno
#endif

namespace cli {

Console::Console() : live_(TESSARIN_ISATTY(TESSARIN_FILENO(stderr)) != 0) {}

void Console::draw_locked(const std::string& text) {
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
    shown_ = text;
}

void Console::erase_locked() {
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
