// The camera while the server runs (the command line connects before and
// disconnects after): every library call on the worker, one at a time; between
// requests it watches the connection, the counters and the files the trace
// reports downloaded, and tells the session what changed.
#pragma once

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
#include <set>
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
    Camera(Session& session, host::TraceTap& trace, std::filesystem::path saveDir, std::string model);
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

    // digiCamControl's lastcaptured: the newest file's name, "-" while a capture
    // waits for its download, "?" before the first. Does not wait for the worker.
    std::string LastCaptured() const;

private:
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
    std::shared_ptr<const Folder> PlacedFolder(const Target& target);
    Json ReadSettings();
    Done<host::Write> Written(const host::Write& write);

    Session& session_;
    host::TraceTap& trace_;
    std::string model_;

    Worker worker_;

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
    std::map<std::uint64_t, Target> targets_;
    std::map<std::uint64_t, std::optional<host::Failure>> placed_;

    CaptureView view_; // digiCamControl's, read by other threads
};

} // namespace serve
