/*
 * Keeps the outcome of one press behind one mutex. Begin records the press and clears the old
 * picture; Landed or Failed then ends the wait if it carries that same press id. Text and Last
 * read this state, Last handing out a copy.
 */
#include "tools/serve/capture_view.h"

#include <utility>

namespace serve {

void CaptureView::Begin(host::PressId press, std::chrono::steady_clock::time_point until) {
    const tessarin::MutexLock lock(mutex_);
    press_ = press;
    waiting_ = true;
    until_ = until;
    picture_ = {};
}

void CaptureView::Landed(host::PressId press, const std::string& name, std::shared_ptr<const Folder> folder) {
    const tessarin::MutexLock lock(mutex_);
    if (press != press_ || press == 0) {
        return; // an earlier press's late file, or nobody's
    }
    waiting_ = false;
    picture_ = {name, std::move(folder)};
}

void CaptureView::Failed(host::PressId press) {
    const tessarin::MutexLock lock(mutex_);
    if (press == press_) {
        waiting_ = false;
    }
}

std::string CaptureView::Text() const {
    const tessarin::MutexLock lock(mutex_);
    // Past until_ the wait counts as over though waiting_ is still set, so a press without a file
    // reads "?" from then on.
    if (waiting_ && std::chrono::steady_clock::now() < until_) {
        return "-";
    }
    return picture_.name.empty() ? "?" : picture_.name;
}

CaptureView::Picture CaptureView::Last() const {
    const tessarin::MutexLock lock(mutex_);
    return picture_;
}

} // namespace serve
