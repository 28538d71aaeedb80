// The library as the tool uses it: the SDK and a connection as scoped
// objects, the trace, and blocking calls run with a progress line.
#pragma once

#include "console.h"

#include <tessarin.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

constexpr int kExitOk = 0;
constexpr int kExitCamera = 1; // the camera or the SDK refused, or did not answer in time
constexpr int kExitUsage = 2;

// Ends a command with one line naming the fault.
class Failure : public std::runtime_error {
public:
    Failure(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

inline std::string seconds_text(std::chrono::steady_clock::duration d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", std::chrono::duration<double>(d).count());
    return buf;
}

// The library's calls block for seconds; a worker makes the wait visible.
// Only the worker calls into the library meanwhile, so calls stay one at a time.
template <class F> auto with_progress(Console& console, const std::string& label, F fn) -> decltype(fn()) {
    const auto start = std::chrono::steady_clock::now();
    console.phase(label + "...");
    auto result = std::async(std::launch::async, fn);
    while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        console.tick(label + "... " + seconds_text(std::chrono::steady_clock::now() - start));
    }
    console.clear();
    return result.get();
}

// Collects the library's trace pieces into lines; echoes them when asked,
// and remembers the names of completed downloads.
class TraceTap {
public:
    TraceTap(Console& console, bool echo);
    ~TraceTap();
    TraceTap(const TraceTap&) = delete;
    TraceTap& operator=(const TraceTap&) = delete;

    // Files the trace reported as downloaded since the last call.
    std::vector<std::string> take_downloads();
    // A piece of trace text as the library wrote it; any thread (the platform's hook).
    void piece(const std::string& text);

private:
    static void on_piece(const TessarinChar* piece, void* context);

    std::mutex mutex_;
    std::string partial_;
    std::vector<std::string> downloads_;
    Console& console_;
    bool echo_;
};

class Sdk {
public:
    Sdk();
    ~Sdk();
    Sdk(const Sdk&) = delete;
    Sdk& operator=(const Sdk&) = delete;
};

struct CameraEntry {
    int position = 0;
    std::optional<std::string> model; // empty when the name could not be read
};
std::vector<CameraEntry> list_cameras();

// A live connection to the first camera, or to the first of `model`.
class Connection {
public:
    Connection(Console& console, const std::string& model);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

} // namespace cli
