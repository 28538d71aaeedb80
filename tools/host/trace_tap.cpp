/*
 * Joins trace pieces into whole lines: the listener, installed for the object's lifetime, passes
 * each piece to Piece, which keeps an unfinished tail in partial_.
 */
#include "tools/host/trace_tap.h"

#include "tools/host/text.h"

#include <utility>

namespace host {

TraceTap::TraceTap(Echo echo) : echo_(std::move(echo)) {
    Tessarin_SetDebugListener(&TraceTap::OnPiece, this);
}

TraceTap::~TraceTap() {
    Tessarin_SetDebugListener(nullptr, nullptr);
}

void TraceTap::OnPiece(const TessarinChar* piece, void* context) {
    // Runs on SDK threads: nothing may escape into the library.
    try {
        static_cast<TraceTap*>(context)->Piece(ToUtf8(piece));
    } catch (...) {
    }
}

void TraceTap::Piece(const std::string& text) {
    std::vector<std::string> lines;
    {
        const tessarin::MutexLock lock(mutex_);
        partial_ += text;
        std::size_t eol = 0;
        while ((eol = partial_.find('\n')) != std::string::npos) {
            lines.push_back(partial_.substr(0, eol));
            partial_.erase(0, eol + 1);
        }
    }
    // Echoed after the lock is released, so that a slow echo does not hold up pieces from other
    // threads.
    if (echo_) {
        for (const auto& line : lines) {
            echo_(line);
        }
    }
}

} // namespace host
