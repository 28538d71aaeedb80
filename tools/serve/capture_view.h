// digiCamControl's lastcaptured: the newest picture's name, "-" while a
// capture waits for its download, "?" before the first. Written by the worker,
// read by any thread without waiting for it.
#pragma once

#include "common/locks.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace serve {

class CaptureView {
public:
    // A capture is about to press the shutter as shot number `shot`; "-" until its picture or `until`.
    void Begin(std::uint64_t shot, std::chrono::steady_clock::time_point until) TESSARIN_EXCLUDES(mutex_);
    // The camera refused it: nothing is on the way.
    void Cancel() TESSARIN_EXCLUDES(mutex_);
    // A picture of the session landed under this name.
    void Landed(const std::string& name) TESSARIN_EXCLUDES(mutex_);
    // The downloads given to shots so far.
    void Downloads(std::uint64_t count) TESSARIN_EXCLUDES(mutex_);

    std::string Text() const TESSARIN_EXCLUDES(mutex_);

private:
    mutable tessarin::Mutex mutex_;
    std::string last_ TESSARIN_GUARDED_BY(mutex_);
    bool capturing_ TESSARIN_GUARDED_BY(mutex_) = false;
    std::uint64_t shot_ TESSARIN_GUARDED_BY(mutex_) = 0;
    std::uint64_t downloads_ TESSARIN_GUARDED_BY(mutex_) = 0;
    std::chrono::steady_clock::time_point until_ TESSARIN_GUARDED_BY(mutex_){};
};

} // namespace serve
