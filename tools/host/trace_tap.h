// Collects the library's trace pieces into lines and hands each line to an
// echo when one is given (--trace, the server's event stream). Downloads come
// from the camera's events (download_feed.h), not from the trace.
#pragma once

#include "common/locks.h"

#include <tessarin.h>

#include <functional>
#include <string>
#include <vector>

namespace host {

class TraceTap {
public:
    // Receives each whole line, without its end; may run on SDK threads.
    using Echo = std::function<void(const std::string& line)>;

    explicit TraceTap(Echo echo = {});
    ~TraceTap();
    TraceTap(const TraceTap&) = delete;
    TraceTap& operator=(const TraceTap&) = delete;

    // A piece of trace text as the library wrote it; any thread (the platform's hook).
    void Piece(const std::string& text);

private:
    static void OnPiece(const TessarinChar* piece, void* context);

    tessarin::Mutex mutex_;
    std::string partial_ TESSARIN_GUARDED_BY(mutex_);
    Echo echo_;
};

} // namespace host
