#include "tools/serve/capture_view.h"

namespace serve {

void CaptureView::Begin(std::uint64_t shot, std::chrono::steady_clock::time_point until) {
    const tessarin::MutexLock lock(mutex_);
    capturing_ = true;
    shot_ = shot;
    until_ = until;
}

void CaptureView::Cancel() {
    const tessarin::MutexLock lock(mutex_);
    capturing_ = false;
}

void CaptureView::Landed(const std::string& name) {
    const tessarin::MutexLock lock(mutex_);
    last_ = name;
}

void CaptureView::Downloads(std::uint64_t count) {
    const tessarin::MutexLock lock(mutex_);
    downloads_ = count;
}

std::string CaptureView::Text() const {
    const tessarin::MutexLock lock(mutex_);
    if (capturing_ && downloads_ < shot_ && std::chrono::steady_clock::now() < until_) {
        return "-";
    }
    return last_.empty() ? "?" : last_;
}

} // namespace serve
