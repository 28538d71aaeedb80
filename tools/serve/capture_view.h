// digiCamControl's lastcaptured and /preview.jpg: the picture of the last
// press (a capture or a shot), "-" while it waits for its download (up to its
// wait), "?" before the first and when the last press brought no picture. A
// file of an earlier press, however late, never answers for a later one.
// Written by the worker and the SDK's thread, read by any thread.
#pragma once

#include "common/locks.h"
#include "tools/host/download_feed.h"

#include <chrono>
#include <memory>
#include <string>

namespace serve {

class Folder;

class CaptureView {
public:
    struct Picture {
        std::string name; // empty: none
        std::shared_ptr<const Folder> folder;
    };

    // A press about to be made; "-" until its picture lands, it fails or `until`.
    void Begin(host::PressId press, std::chrono::steady_clock::time_point until) TESSARIN_EXCLUDES(mutex_);
    // The press's picture landed under this name in this folder.
    void Landed(host::PressId press, const std::string& name, std::shared_ptr<const Folder> folder)
        TESSARIN_EXCLUDES(mutex_);
    // The press brings no picture (refused, failed, lost, or not waited for any more).
    void Failed(host::PressId press) TESSARIN_EXCLUDES(mutex_);

    std::string Text() const TESSARIN_EXCLUDES(mutex_);
    Picture Last() const TESSARIN_EXCLUDES(mutex_);

private:
    mutable tessarin::Mutex mutex_;
    host::PressId press_ TESSARIN_GUARDED_BY(mutex_) = 0;
    bool waiting_ TESSARIN_GUARDED_BY(mutex_) = false;
    std::chrono::steady_clock::time_point until_ TESSARIN_GUARDED_BY(mutex_){};
    Picture picture_ TESSARIN_GUARDED_BY(mutex_);
};

} // namespace serve
