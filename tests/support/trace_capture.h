// Captures the library's trace pieces while in scope: through the debug
// listener on Linux, through the debugger-output exceptions on Windows.
#pragma once

#include "tests/support/wide.h"

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Every piece in arrival order, as UTF-8.
    std::vector<std::string> Pieces() const;
    // The pieces joined.
    std::string Text() const;
    void Clear();

    void Add(std::string piece); // called by the platform hook

private:
    mutable std::mutex mutex_;
    std::vector<std::string> pieces_;
};

} // namespace testsupport
