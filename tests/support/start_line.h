// Lets a group of threads start together. Not std::latch: under MinGW's
// libstdc++ 12 its wait can miss the last arrival's wake-up and sleep for ever.
#pragma once

#include <condition_variable>
#include <mutex>

namespace testsupport {

class StartLine {
public:
    explicit StartLine(int parties) : left_(parties) {}
    StartLine(const StartLine&) = delete;
    StartLine& operator=(const StartLine&) = delete;

    // Returns once all parties have arrived.
    void ArriveAndWait() {
        std::unique_lock lock(m_);
        if (--left_ <= 0) {
            cv_.notify_all();
            return;
        }
        cv_.wait(lock, [this] { return left_ <= 0; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int left_;
};

} // namespace testsupport
