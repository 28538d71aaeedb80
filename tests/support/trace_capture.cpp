#include "support/trace_capture.h"

#include <tessarin.h>

namespace testsupport {

std::vector<std::string> TraceCapture::pieces() const {
    const std::lock_guard lock(mutex_);
    return pieces_;
}

std::string TraceCapture::text() const {
    std::string all;
    for (const auto& p : pieces()) {
        all += p;
    }
    return all;
}

void TraceCapture::clear() {
    const std::lock_guard lock(mutex_);
    pieces_.clear();
}

void TraceCapture::add(std::string piece) {
    const std::lock_guard lock(mutex_);
    pieces_.push_back(std::move(piece));
}

#if !defined(_WIN32)
namespace {
void OnPiece(const TessarinChar* piece, void* context) { static_cast<TraceCapture*>(context)->add(Utf8(piece)); }
} // namespace

TraceCapture::TraceCapture() { Tessarin_SetDebugListener(&OnPiece, this); }
TraceCapture::~TraceCapture() { Tessarin_SetDebugListener(nullptr, nullptr); }
#endif

} // namespace testsupport
