/*
 * Runs queued jobs one at a time, in order, on a single thread, with an idle call after each job
 * or wait. Start returns once the first task has finished on that thread, and Queue then adds jobs
 * until Stop. The queue and the stopping flag are shared under mutex_, while jobs, refusals and
 * idle calls run without it.
 */
#include "tools/serve/worker.h"

#include <utility>

namespace serve {

host::Failure StoppingFailure() {
    return host::Failure(host::FailureKind::Refused, "the server is stopping");
}

Worker::~Worker() {
    Stop();
}

void Worker::Start(std::function<void()> first, std::function<void()> idle) {
    idle_ = std::move(idle);
    std::packaged_task<void()> task(std::move(first));
    auto started = task.get_future();
    thread_ = std::thread([this, task = std::move(task)]() mutable {
        task();
        Loop();
    });
    try {
        // Waits for the first task and rethrows what it threw, after Stop has joined the thread.
        started.get();
    } catch (...) {
        Stop();
        throw;
    }
}

void Worker::Stop() {
    std::deque<Job> waiting;
    {
        const tessarin::MutexLock lock(mutex_);
        stopping_ = true;
        // Each job is taken either here, to be refused, or by Loop, to be run, never both. A
        // second Stop finds nothing to refuse or join.
        waiting.swap(jobs_);
    }
    wake_.notify_all();
    for (auto& job : waiting) {
        job.refuse();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool Worker::Stopping() const {
    const tessarin::MutexLock lock(mutex_);
    return stopping_;
}

bool Worker::Queue(Job job, host::Failure& away) {
    {
        const tessarin::MutexLock lock(mutex_);
        if (stopping_) {
            away = StoppingFailure();
            return false;
        }
        // The running job has left the queue and does not count.
        if (jobs_.size() >= kMaxWaiting) {
            away = host::Failure(host::FailureKind::Refused, "busy: " + std::to_string(kMaxWaiting) +
                                                                 " requests are already waiting for the camera");
            return false;
        }
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void Worker::Loop() {
    tessarin::UniqueLock lock(mutex_);
    while (!stopping_) {
        if (jobs_.empty()) {
            // An early wake does no harm, because the queue and flag are checked again below.
            lock.WaitUntil(wake_, std::chrono::steady_clock::now() + kIdlePoll);
        }
        std::optional<Job> job;
        if (!stopping_ && !jobs_.empty()) {
            job.emplace(std::move(jobs_.front()));
            jobs_.pop_front();
        }
        lock.Unlock();
        if (job) {
            job->run();
        }
        if (idle_) {
            idle_();
        }
        lock.Lock();
    }
}

} // namespace serve
