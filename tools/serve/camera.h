// The one thread that calls the library while the server runs (the command
// line connects before and disconnects after). Requests queue for it in arrival
// order (at most kMaxWaiting; beyond that they get a busy answer at once);
// between requests it watches the connection, the counters and the files the
// trace reports downloaded, and tells the session what changed.
#pragma once

#include "common/locks.h"
#include "tools/host/download_feed.h"
#include "tools/host/failure.h"
#include "tools/host/operations.h"
#include "tools/host/trace_tap.h"
#include "tools/serve/pictures.h"
#include "tools/serve/session.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// A shot of the API and the files it brought.
struct Shot {
    std::filesystem::path saveDir;
    std::vector<std::string> files;
};

class Camera {
public:
    static constexpr std::size_t kMaxWaiting = 8;

    Camera(Session& session, host::TraceTap& trace, std::filesystem::path saveDir, std::string model);
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // Starts the worker on the live connection; throws host::Failure when the
    // camera refuses the save folder.
    void Start();
    // Finishes the request in hand and answers the waiting ones.
    void Stop();

    // Each runs on the worker; the caller waits for its result.
    Done<Shot> Shoot(bool manualFocus, std::chrono::milliseconds timeout);
    Done<bool> FocusPulse(); // true: pulsed
    Done<Json> Get();        // the readings, by name
    Done<host::Write> SetIso(std::uint32_t iso);
    Done<host::Write> SetFocus(std::int32_t mode);
    // digiCamControl's capture. Without a target it ends once the shot is
    // accepted, the download comes later. With one (a full path, or a plain
    // file name for the save folder) it checks first that a new file can be
    // made there, then waits for the download and moves it there: the value
    // is the file's name.
    Done<std::string> Capture(bool manualFocus, const std::string& target);
    Done<std::filesystem::path> SetSaveDir(const std::string& utf8);
    // The model of every camera attached.
    Done<std::vector<std::string>> CameraModels();

    // digiCamControl's lastcaptured: the newest file's name, "-" while a capture
    // waits for its download, "?" before the first. Does not wait for the worker.
    std::string LastCaptured() const;

private:
    using Job = std::function<void()>;
    template <class T>
    Done<T> Submit(std::function<Done<T>()> action) TESSARIN_EXCLUDES(mutex_);
    void Loop() TESSARIN_EXCLUDES(mutex_);

    // On the worker.
    void Attach();
    void Poll();
    void Scan();
    void RequireLive() const;
    // Waits for shot number `shot`'s download; the failure when it does not come.
    std::optional<host::Failure> WaitForDownload(std::uint64_t shot, std::int32_t base,
                                                 std::chrono::steady_clock::duration timeout);
    std::shared_ptr<const Folder> FolderOf(const std::string& reported) const;
    std::shared_ptr<const Folder> FolderAt(const std::filesystem::path& dir);
    void Place(std::uint64_t number, const std::string& name, const std::shared_ptr<const Folder>& folder);
    Json ReadSettings();
    Done<host::Write> Written(const host::Write& write);

    Session& session_;
    host::DownloadFeed feed_; // the camera's downloads, in order
    std::string model_;

    tessarin::Mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_ TESSARIN_GUARDED_BY(mutex_);
    bool stopping_ TESSARIN_GUARDED_BY(mutex_) = false;
    std::thread thread_;

    // The worker's own. Downloads come in the order of the shots: the n-th
    // reported since the start is the n-th accepted shot's.
    std::filesystem::path dir_;
    std::shared_ptr<const Folder> folder_;
    std::vector<std::shared_ptr<const Folder>> folders_; // every folder of the session, the newest last
    std::set<std::string> known_; // the session's files, as UTF-8 paths
    Status status_;
    std::uint64_t shots_ = 0;
    std::uint64_t downloads_ = 0;
    std::map<std::uint64_t, std::string> owned_; // a waiting shot's file, by its number
    // Where a capture's picture goes, by its shot's number; then what became of it.
    std::map<std::uint64_t, std::filesystem::path> targets_;
    std::map<std::uint64_t, std::optional<host::Failure>> placed_;

    // digiCamControl's view, read by other threads.
    mutable tessarin::Mutex lastMutex_;
    std::string lastFile_ TESSARIN_GUARDED_BY(lastMutex_);
    bool capturing_ TESSARIN_GUARDED_BY(lastMutex_) = false;
    std::uint64_t captureShot_ TESSARIN_GUARDED_BY(lastMutex_) = 0;  // the number of the last capture's shot
    std::uint64_t downloadsSeen_ TESSARIN_GUARDED_BY(lastMutex_) = 0; // downloads_, for other threads
    std::chrono::steady_clock::time_point captureUntil_ TESSARIN_GUARDED_BY(lastMutex_){};
};

} // namespace serve
