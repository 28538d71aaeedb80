// The one thread that calls the library while the server runs. Requests queue
// for it in arrival order (at most kMaxWaiting; beyond that they are turned
// away at once); between requests it runs the idle step every kIdlePoll. A stop
// turns the waiting requests away at once and lets the one in hand finish.
#pragma once

#include "common/locks.h"
#include "tools/host/failure.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace serve {

// What a request to the worker came to: what was done (also when it failed
// part-way; nothing when it failed before the camera did anything) and, when
// it failed, why. The routes present it.
template <class T>
struct Done {
    std::optional<T> value;
    std::optional<host::Failure> failure;
    bool turnedAway = false; // busy or stopping: the camera was never asked
};

host::Failure StoppingFailure();

class Worker {
public:
    static constexpr std::size_t kMaxWaiting = 8;
    static constexpr std::chrono::milliseconds kIdlePoll{100};

    Worker() = default;
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs `first` on the new thread, then the queue; rethrows what `first` threw.
    void Start(std::function<void()> first, std::function<void()> idle);
    // Turns the waiting requests away, then waits for the one in hand.
    void Stop() TESSARIN_EXCLUDES(mutex_);
    // For the request in hand: a stop was asked for, so waits end early.
    bool Stopping() const TESSARIN_EXCLUDES(mutex_);

    // Runs `action` on the worker and waits for its result.
    template <class T>
    Done<T> Submit(std::function<Done<T>()> action) TESSARIN_EXCLUDES(mutex_);

private:
    struct Job {
        std::function<void()> run;
        std::function<void()> refuse; // the stop came first
    };
    // False, with the reason in `away`, when the job was not queued.
    bool Queue(Job job, host::Failure& away) TESSARIN_EXCLUDES(mutex_);
    void Loop() TESSARIN_EXCLUDES(mutex_);

    std::function<void()> idle_;
    mutable tessarin::Mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_ TESSARIN_GUARDED_BY(mutex_);
    bool stopping_ TESSARIN_GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

template <class T>
Done<T> Worker::Submit(std::function<Done<T>()> action) {
    auto promise = std::make_shared<std::promise<Done<T>>>();
    auto result = promise->get_future();
    Job job;
    job.run = [action = std::move(action), promise] {
        Done<T> done;
        try {
            done = action();
        } catch (const host::Failure& f) {
            done.failure = f;
        } catch (const std::exception& e) {
            done.failure = host::Failure(host::FailureKind::Refused, std::string("unexpected failure: ") + e.what());
        }
        promise->set_value(std::move(done));
    };
    job.refuse = [promise] {
        Done<T> away;
        away.turnedAway = true;
        away.failure = StoppingFailure();
        promise->set_value(std::move(away));
    };
    host::Failure reason = StoppingFailure();
    if (!Queue(std::move(job), reason)) {
        Done<T> away;
        away.turnedAway = true;
        away.failure = reason;
        return away;
    }
    return result.get();
}

} // namespace serve
