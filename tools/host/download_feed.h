// The camera's downloads as the library's events report them, each given to
// the press it belongs to. One feed per process: it is the library's one event
// listener while it lives.
//
// Presses are numbered 1, 2, ... in the order they began. Downloads and
// transfer errors come in the order of the presses, so each goes to the oldest
// press still open:
// - a download ends that press (Downloaded); a transfer error ends it too
//   (TransferError): its file will not come, and a later file is not its;
// - a lost link (DISCONNECTED or SDK_ERROR) ends every open press (LinkLost);
// - a press whose waiter gave up (Abandon) stays in line, so that its late file
//   still goes to it (late) and never to a later press;
// - a download with no press open is unclaimed (press 0).
// A press must begin before its shutter call, since the file may come while
// the call still runs. Everything here is thread-safe; the observers run on the
// SDK's thread, one call at a time, outside the feed's lock (they may call the
// feed, but not SetObservers or Tessarin_SetEventListener).
#pragma once

#include "common/locks.h"

#include <tessarin.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace host {

// The one rule for the file a download names: a path as the SDK reported it
// (UTF-8) that is not absolute is joined to `folder`, the save folder the host
// had set; an absolute one is kept. An empty report names no file.
std::filesystem::path DownloadedFile(const std::string& reported, const std::filesystem::path& folder);

// A TessarinEvent, copied.
struct CameraEvent {
    std::int32_t kind = 0; // a TessarinEventKind
    std::int32_t count = -1;
    std::uint32_t code = 0;
    std::optional<std::string> path; // UTF-8, as the SDK reported it
};

using PressId = std::uint64_t; // 0: no press

struct Download {
    std::int32_t number = -1;   // the library's download count just after it (the event's count)
    std::string reported;       // the path as the SDK reported it; empty when it gave none
    std::filesystem::path file; // DownloadedFile(reported, the folder when its press began, or now)
    PressId press = 0;          // the press it belongs to; 0 when unclaimed
    bool late = false;          // its press had been abandoned
};

enum class PressEnd {
    Waiting,       // not ended yet: the time ran out or the check stopped the wait
    Downloaded,    // its file came
    TransferError, // the camera reported its transfer failed
    LinkLost,      // the link went before its file came
    Unknown,       // no such press open (never begun, withdrawn, abandoned or already answered)
};

struct PressResult {
    PressEnd end = PressEnd::Waiting;
    std::optional<Download> download; // with Downloaded
    std::uint32_t code = 0;           // the event's SDK code with TransferError and LinkLost
    bool stopped = false;             // Waiting because the check answered false
};

class DownloadFeed {
public:
    struct Observers {
        std::function<void(const CameraEvent&)> event; // every event, in order, before the feed acts on it
        std::function<void(const Download&)> download; // every download, once given to its press or unclaimed
    };

    // How many downloads TakeDownloads keeps at most; the oldest go first.
    static constexpr std::size_t kKept = 4096;
    // How often Await runs its check.
    static constexpr std::chrono::milliseconds kCheckEvery{100};

    // Attaches the feed as the library's event listener; the destructor detaches it.
    explicit DownloadFeed(Observers observers = {});
    // Replaces the observers; once it returns the previous ones are not running
    // and are not called again.
    void SetObservers(Observers observers) TESSARIN_EXCLUDES(observersMutex_, mutex_);
    ~DownloadFeed();
    DownloadFeed(const DownloadFeed&) = delete;
    DownloadFeed& operator=(const DownloadFeed&) = delete;

    // The save folder the host set (after Sony_SetSavePath took it); bare names join it.
    void SetFolder(const std::filesystem::path& folder) TESSARIN_EXCLUDES(mutex_);

    // A new press, before its shutter call.
    PressId BeginPress() TESSARIN_EXCLUDES(mutex_);
    // The shutter call was refused: the press leaves the line.
    void Withdraw(PressId press) TESSARIN_EXCLUDES(mutex_);
    // Waits until the press ends or `timeout` runs out; `check` runs first and
    // then every kCheckEvery (Ctrl-C, progress, a worker's own watch) and stops
    // the wait by answering false. An ended press is answered once; Unknown for
    // a press not in line (withdrawn, abandoned, answered, or never begun).
    PressResult Await(PressId press, std::chrono::steady_clock::duration timeout,
                      const std::function<bool()>& check = {}) TESSARIN_EXCLUDES(mutex_);
    // Nobody waits for the press any more; it stays in line, its file late.
    void Abandon(PressId press) TESSARIN_EXCLUDES(mutex_);

    // Every download since the last call, in order (at most kKept).
    std::vector<Download> TakeDownloads() TESSARIN_EXCLUDES(mutex_);

    // What the listener does with an event; any thread.
    void Deliver(const TessarinEvent& event) TESSARIN_EXCLUDES(mutex_);

private:
    enum class State { Open, Abandoned };
    struct Press {
        PressId id;
        State state;
        std::filesystem::path folder;
    };
    static void OnEvent(const TessarinEvent* event, void* context);
    void EndLocked(PressId press, PressResult result) TESSARIN_REQUIRES(mutex_);

    void ObserveEvent(const CameraEvent& event) TESSARIN_EXCLUDES(observersMutex_);
    void ObserveDownload(const Download& download) TESSARIN_EXCLUDES(observersMutex_);

    // Held while an observer runs; an observer may take mutex_ through the feed.
    tessarin::Mutex observersMutex_ TESSARIN_ACQUIRED_BEFORE(mutex_);
    Observers observers_ TESSARIN_GUARDED_BY(observersMutex_);
    mutable tessarin::Mutex mutex_;
    std::condition_variable changed_;
    std::filesystem::path folder_ TESSARIN_GUARDED_BY(mutex_);
    PressId last_ TESSARIN_GUARDED_BY(mutex_) = 0;
    std::deque<Press> line_ TESSARIN_GUARDED_BY(mutex_);            // open and abandoned presses, oldest first
    std::map<PressId, PressResult> ended_ TESSARIN_GUARDED_BY(mutex_); // ended, not yet answered
    std::deque<Download> downloads_ TESSARIN_GUARDED_BY(mutex_);
};

} // namespace host
