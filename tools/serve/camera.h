// The one thread that calls the library while the server runs (the command
// line connects before and disconnects after). Requests queue for it in arrival
// order (at most kMaxWaiting; beyond that they get a busy answer at once);
// between requests it watches the connection, the counters and the files the
// trace reports downloaded, and tells the session what changed.
#pragma once

#include "common/locks.h"
#include "tools/host/failure.h"
#include "tools/host/trace_tap.h"
#include "tools/serve/pictures.h"
#include "tools/serve/session.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <future>
#include <set>
#include <string>
#include <thread>

namespace serve {

// An HTTP status and the JSON answer: {"ok": true, ...} or
// {"ok": false, "error": ..., "kind": ..., ...}.
struct Answer {
    int status = 200;
    Json body;
};

// A failure that still carries the action's fields (what the camera reported).
class ActionFailure : public host::Failure {
public:
    ActionFailure(host::FailureKind kind, const std::string& message, Json fields)
        : host::Failure(kind, message), fields_(std::move(fields)) {}
    const Json& Fields() const { return fields_; }

private:
    Json fields_;
};

int HttpStatus(host::FailureKind kind);
Answer FailureAnswer(const host::Failure& failure, Json fields = Json::object());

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

    // Each runs on the worker; the caller waits for the answer.
    Answer Shoot(bool manualFocus, std::chrono::milliseconds timeout);
    Answer FocusPulse();
    Answer Get();
    Answer SetIso(std::uint32_t iso);
    Answer SetFocus(std::int32_t mode);
    // digiCamControl's capture: answered once the shot is accepted, the download comes later.
    Answer Capture();
    Answer SetSaveDir(const std::string& utf8);

    // digiCamControl's lastcaptured: the newest file's name, "-" while a capture
    // waits for its download, "?" before the first. Does not wait for the worker.
    std::string LastCaptured() const;

private:
    using Job = std::packaged_task<Answer()>;
    Answer Submit(std::function<Json()> action) TESSARIN_EXCLUDES(mutex_);
    void Loop() TESSARIN_EXCLUDES(mutex_);

    // On the worker.
    void Attach();
    void Poll();
    void Scan();
    void RequireLive() const;
    void WaitForDownload(std::uint64_t shot, std::chrono::milliseconds timeout);
    std::shared_ptr<const Folder> FolderOf(const std::string& reported) const;
    Json ReadSettings();
    Json SetWritten(const char* name, bool ok, std::chrono::steady_clock::duration took, const Json& requested,
                    const std::string& requestedText, const Json& reported, const std::string& reportedText);

    Session& session_;
    host::TraceTap& trace_;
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

    // digiCamControl's view, read by other threads.
    mutable tessarin::Mutex lastMutex_;
    std::string lastFile_ TESSARIN_GUARDED_BY(lastMutex_);
    bool capturing_ TESSARIN_GUARDED_BY(lastMutex_) = false;
    std::uint64_t captureShot_ TESSARIN_GUARDED_BY(lastMutex_) = 0;  // the number of the last capture's shot
    std::uint64_t downloadsSeen_ TESSARIN_GUARDED_BY(lastMutex_) = 0; // downloads_, for other threads
    std::chrono::steady_clock::time_point captureUntil_ TESSARIN_GUARDED_BY(lastMutex_){};
};

} // namespace serve
