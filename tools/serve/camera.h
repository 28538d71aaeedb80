// The camera while the server runs (the command line connects before and
// disconnects after): every library call on the worker, one at a time. Each
// shot is a press of the download feed, which gives every download to the
// press it belongs to as the camera reports it, while the shutter call still
// runs: the session lists the file at once, a capture's target gets it. Between
// requests the worker watches the connection and the counters and tells the
// session what changed.
#pragma once

#include "common/locks.h"
#include "tools/host/download_feed.h"
#include "tools/host/failure.h"
#include "tools/host/operations.h"
#include "tools/host/trace_tap.h"
#include "tools/serve/capture_view.h"
#include "tools/serve/pictures.h"
#include "tools/serve/placement.h"
#include "tools/serve/session.h"
#include "tools/serve/worker.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace serve {

// A shot of the API and the files it brought.
struct Shot {
    std::filesystem::path saveDir;
    std::vector<std::string> files;
};

class Camera {
public:
    // Takes the feed's observers for as long as it lives.
    Camera(Session& session, host::DownloadFeed& feed, std::filesystem::path saveDir, std::string model);
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // Starts the worker on the live connection; throws host::Failure when the
    // camera refuses the save folder.
    void Start();
    // Turns the waiting requests away, ends the wait for a download in hand
    // and lets the library call in hand finish.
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

    // digiCamControl's lastcaptured and /preview.jpg. Do not wait for the worker.
    std::string LastCaptured() const;
    CaptureView::Picture LastPicture() const;

private:
    // On the worker.
    void Attach();
    void Poll();
    void WatchUnawaited();
    void RequireLive() const;
    // Presses the shutter as a new press of the feed; throws when the camera refuses.
    host::PressId Press(bool manualFocus, const std::optional<Target>& target);
    // Waits for the press's file; the failure when it does not come (the press is then abandoned).
    std::optional<host::Failure> AwaitFile(host::PressId press, std::chrono::steady_clock::duration timeout,
                                           std::optional<host::Download>& download);
    std::shared_ptr<const Folder> PlacedFolder(const Target& target) TESSARIN_REQUIRES(filesMutex_);
    Json ReadSettings(host::LastFailure* firstFailure = nullptr);
    Done<host::Write> Written(const host::Write& write);

    // On the SDK's thread, as the camera reports a download.
    void Landed(const host::Download& download) TESSARIN_EXCLUDES(filesMutex_);
    std::shared_ptr<const Folder> FolderOfLocked(const std::filesystem::path& dir) const
        TESSARIN_REQUIRES(filesMutex_);

    Session& session_;
    host::DownloadFeed& feed_; // the command line's: the library's one event listener
    std::string model_;
    Worker worker_;
    CaptureView view_; // digiCamControl's, read by other threads

    // The worker's own.
    std::filesystem::path dir_;
    Status status_;
    // Captures nobody waits for, until their file comes, they fail or their wait is over.
    std::vector<std::pair<host::PressId, std::chrono::steady_clock::time_point>> unawaited_;

    // Where downloads go, shared by the worker and the SDK's thread.
    mutable tessarin::Mutex filesMutex_;
    std::shared_ptr<const Folder> folder_ TESSARIN_GUARDED_BY(filesMutex_);
    // The session's folders, the current one last.
    std::vector<std::shared_ptr<const Folder>> folders_ TESSARIN_GUARDED_BY(filesMutex_);
    // The presses whose picture goes to a target, until they end.
    std::map<host::PressId, Target> targets_ TESSARIN_GUARDED_BY(filesMutex_);

};

} // namespace serve
