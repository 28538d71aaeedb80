// Where the tool's words go: results on stdout, progress and notes on stderr.
// On a terminal the progress is one line rewritten in place; elsewhere each
// new phase is a plain line. Trace lines may come from SDK threads, hence the
// lock around every write.
#pragma once

#include "common/locks.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

namespace host {

class Console {
public:
    Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // A new phase of progress ("connecting"): a line of its own when not live.
    void Phase(const std::string& text);
    // The same phase, updated (elapsed time); shown only when live.
    void Tick(const std::string& text);
    // Ends the progress line.
    void Clear();

    void Out(const std::string& line);  // stdout
    void Note(const std::string& line); // stderr

private:
    void DrawLocked(const std::string& text) TESSARIN_REQUIRES(mutex_);
    void EraseLocked() TESSARIN_REQUIRES(mutex_);
    void WriteLocked(std::FILE* stream, const std::string& line) TESSARIN_REQUIRES(mutex_);

    tessarin::Mutex mutex_;
    const bool live_;
    std::string shown_ TESSARIN_GUARDED_BY(mutex_); // the live line now on screen
};

// "1.5 s"
std::string SecondsText(std::chrono::steady_clock::duration d);
std::chrono::steady_clock::duration Seconds(double seconds);

// The library's calls block for seconds; a worker makes the wait visible.
// Only the worker calls into the library meanwhile, so calls stay one at a time.
template <class F> auto WithProgress(Console& console, const std::string& label, F fn) -> decltype(fn()) {
    const auto start = std::chrono::steady_clock::now();
    console.Phase(label + "...");
    auto result = std::async(std::launch::async, fn);
    while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        console.Tick(label + "... " + SecondsText(std::chrono::steady_clock::now() - start));
    }
    console.Clear();
    return result.get();
}

// Waits until `end` with the time left on the progress line; throws
// Failure(Interrupted) as soon as Ctrl-C comes.
void WaitUntil(Console& console, const std::string& label, std::chrono::steady_clock::time_point end);

} // namespace host
