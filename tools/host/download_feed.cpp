/*
 * Matches the files and errors that the library's events report with the shutter presses waiting
 * for them. A host thread calls BeginPress, makes its shutter call and blocks in Await; the event
 * comes in through OnEvent to Deliver, which takes the oldest press off `line_`, stores its result
 * in `ended_` and wakes the waiters. A result stays in `ended_` until Await takes it, so one that
 * comes before the wait is not lost. Observers run under their own lock with `mutex_` free, so
 * they can call back into the feed.
 */
#include "tools/host/download_feed.h"

#include "tools/host/text.h"

#include <algorithm>
#include <utility>

namespace host {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

fs::path DownloadedFile(const std::string& reported, const fs::path& folder) {
    if (reported.empty()) {
        return {};
    }
    const fs::path path = PathFromUtf8(reported);
    // With the folder /shots, "a.jpg" gives /shots/a.jpg, while "/other/a.jpg" stays as it is.
    return path.is_absolute() ? path : folder / path;
}

DownloadFeed::DownloadFeed(Observers observers) {
    // Set before the listener is attached, since events may come as soon as it is.
    SetObservers(std::move(observers));
    Tessarin_SetEventListener(&DownloadFeed::OnEvent, this);
}

void DownloadFeed::SetObservers(Observers observers) {
    const tessarin::MutexLock lock(observersMutex_);
    observers_ = std::move(observers);
}

void DownloadFeed::ObserveEvent(const CameraEvent& event) {
    const tessarin::MutexLock lock(observersMutex_);
    if (observers_.event) {
        observers_.event(event);
    }
}

void DownloadFeed::ObserveDownload(const Download& download) {
    const tessarin::MutexLock lock(observersMutex_);
    if (observers_.download) {
        observers_.download(download);
    }
}

DownloadFeed::~DownloadFeed() {
    Tessarin_SetEventListener(nullptr, nullptr);
}

void DownloadFeed::OnEvent(const TessarinEvent* event, void* context) {
    // Runs on the SDK's thread: nothing may escape into the library.
    try {
        if (event != nullptr) {
            static_cast<DownloadFeed*>(context)->Deliver(*event);
        }
    } catch (...) {
    }
}

void DownloadFeed::SetFolder(const fs::path& folder) {
    const tessarin::MutexLock lock(mutex_);
    folder_ = folder;
}

PressId DownloadFeed::BeginPress() {
    const tessarin::MutexLock lock(mutex_);
    // Ids start at 1, which leaves 0 for "no press". The folder is copied, so a later SetFolder
    // does not change where this press's file is looked for.
    line_.push_back(Press{++last_, State::Open, folder_});
    return last_;
}

void DownloadFeed::Withdraw(PressId press) {
    const tessarin::MutexLock lock(mutex_);
    for (auto it = line_.begin(); it != line_.end(); ++it) {
        if (it->id == press) {
            line_.erase(it);
            break;
        }
    }
    // The press may have ended while its shutter call ran; that result is dropped too.
    ended_.erase(press);
}

void DownloadFeed::Abandon(PressId press) {
    const tessarin::MutexLock lock(mutex_);
    for (auto& p : line_) {
        if (p.id == press) {
            p.state = State::Abandoned;
        }
    }
    ended_.erase(press);
}

void DownloadFeed::EndLocked(PressId press, PressResult result) {
    ended_[press] = std::move(result);
    // The map is ordered by id, so begin() is the oldest press. Await answers Unknown for a press
    // dropped here.
    while (ended_.size() > kKept) {
        ended_.erase(ended_.begin());
    }
}

PressResult DownloadFeed::Await(PressId press, SteadyClock::duration timeout, const std::function<bool()>& check) {
    const auto deadline = SteadyClock::now() + timeout;
    auto nextCheck = SteadyClock::now(); // the check runs before the first look too
    tessarin::UniqueLock lock(mutex_);
    for (;;) {
        // Looked at before the deadline, so a result already there is returned even with a timeout
        // of zero.
        if (const auto it = ended_.find(press); it != ended_.end()) {
            PressResult out = std::move(it->second);
            ended_.erase(it);
            return out;
        }
        bool waiting = false;
        for (const auto& p : line_) {
            waiting = waiting || (p.id == press && p.state == State::Open);
        }
        if (!waiting) {
            return PressResult{PressEnd::Unknown, std::nullopt, 0, false};
        }
        const auto now = SteadyClock::now();
        if (now >= deadline) {
            // The press stays open in the line: the caller can wait for it again, or must call
            // Abandon to have its file marked late.
            return PressResult{};
        }
        if (check && now >= nextCheck) {
            // Unlocked so that events can be delivered while the check runs, and so that the check
            // can call the feed.
            lock.Unlock();
            const bool go = check();
            lock.Lock();
            if (!go) {
                return PressResult{PressEnd::Waiting, std::nullopt, 0, true};
            }
            nextCheck = SteadyClock::now() + kCheckEvery;
            continue; // the press may have ended while the check ran
        }
        // Each wake-up goes through the whole loop again, so a wake-up meant for another press
        // does no harm.
        lock.WaitUntil(changed_, std::min(deadline, check ? nextCheck : now + kCheckEvery));
    }
}

std::vector<Download> DownloadFeed::TakeDownloads() {
    const tessarin::MutexLock lock(mutex_);
    std::vector<Download> out(downloads_.begin(), downloads_.end());
    downloads_.clear();
    return out;
}

void DownloadFeed::Deliver(const TessarinEvent& event) {
    CameraEvent copy{event.kind, event.count, event.code, std::nullopt};
    if (event.path != nullptr) {
        copy.path = ToUtf8(event.path);
    }
    ObserveEvent(copy);
    std::optional<Download> download;
    {
        const tessarin::MutexLock lock(mutex_);
        switch (event.kind) {
        case TESSARIN_EVENT_DOWNLOAD_COMPLETED: {
            Download d{copy.count, copy.path.value_or(""), {}, 0, false};
            fs::path folder = folder_;
            if (!line_.empty()) {
                // With press 1 abandoned and press 2 open, the first file goes to 1 as late and
                // the next one to 2.
                const Press p = line_.front();
                line_.pop_front();
                d.press = p.id;
                d.late = p.state == State::Abandoned;
                folder = p.folder;
            }
            d.file = DownloadedFile(d.reported, folder);
            // Nobody waits for a late file, so no result is stored, but it is still listed and
            // shown to the observer.
            if (d.press != 0 && !d.late) {
                EndLocked(d.press, PressResult{PressEnd::Downloaded, d, 0, false});
            }
            downloads_.push_back(d);
            while (downloads_.size() > kKept) {
                downloads_.pop_front();
            }
            download = std::move(d);
            break;
        }
        case TESSARIN_EVENT_TRANSFER_ERROR:
            if (!line_.empty()) {
                const Press p = line_.front();
                line_.pop_front();
                // An abandoned press has left the line as well, so the next file is not taken for
                // its own.
                if (p.state == State::Open) {
                    EndLocked(p.id, PressResult{PressEnd::TransferError, std::nullopt, copy.code, false});
                }
            }
            break;
        case TESSARIN_EVENT_DISCONNECTED:
        case TESSARIN_EVENT_SDK_ERROR:
            for (const auto& p : line_) {
                if (p.state == State::Open) {
                    EndLocked(p.id, PressResult{PressEnd::LinkLost, std::nullopt, copy.code, false});
                }
            }
            // Abandoned presses go too: a file that comes after this is unclaimed unless a new
            // press has begun.
            line_.clear();
            break;
        default:
            break;
        }
    }
    // Wakes every waiter, as several threads may be waiting for different presses.
    changed_.notify_all();
    if (download) {
        ObserveDownload(*download);
    }
}

} // namespace host
