#include "tools/serve/camera.h"

#include "tools/host/answer.h"
#include "tools/host/connection.h"
#include "tools/host/console.h"
#include "tools/host/operations.h"
#include "tools/host/save_folder.h"
#include "tools/host/text.h"
#include "tools/serve/guard.h"

#include <tessarin.h>

#include <algorithm>
#include <iterator>
#include <thread>

namespace serve {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using host::Failure;
using host::FailureKind;
using namespace std::chrono_literals;

namespace {

// How long digiCamControl's lastcaptured says "-" after a capture, and how long
// a capture to a target waits for its picture.
constexpr auto kCaptureWait = 20s;
// How long a download the library has counted may take to show in its trace.
constexpr auto kTraceLag = 1000ms;

// The file name of a path as the SDK reports it, whichever separator it uses.
std::string FileName(const std::string& reported) {
    const auto slash = reported.find_last_of("/\\");
    return slash == std::string::npos ? reported : reported.substr(slash + 1);
}

} // namespace

Camera::Camera(Session& session, host::TraceTap& trace, fs::path saveDir, std::string model)
    : session_(session), trace_(trace), model_(std::move(model)), dir_(std::move(saveDir)) {}

Camera::~Camera() {
    Stop();
}

void Camera::Start() {
    worker_.Start([this] { Attach(); }, [this] { Poll(); });
}

void Camera::Stop() {
    worker_.Stop();
}

void Camera::Attach() {
    std::string model = model_;
    if (model.empty()) {
        TessarinChar buffer[256] = {};
        model = Sony_GetCameraModelAt(0, buffer, 256) ? host::ToUtf8(buffer) : "";
    }
    session_.SetModel(model);
    folder_ = Folder::Open(dir_);
    folders_.push_back(folder_);
    if (!Sony_SetSavePath(host::PathTString(dir_).c_str())) {
        throw host::CallFailure("the camera refused the save folder " + host::Quoted(host::PathUtf8(dir_)));
    }
    trace_.TakeDownloads(); // from before the server
    status_.connected = Sony_IsConnected();
    ReadSettings();
    Poll();
}

void Camera::Poll() {
    Status now = status_;
    now.connected = Sony_IsConnected();
    if (now.connected != status_.connected) {
        if (!now.connected) {
            ++now.linkLost;
            downloads_ = std::max(downloads_, shots_); // what was on the way is lost with the link
        } else {
            // Back by itself: the folder may not have survived on the camera's side.
            Sony_SetSavePath(host::PathTString(dir_).c_str());
            ReadSettings();
        }
    }
    now.captured = Sony_GetCapturedCount();
    now.downloaded = Sony_GetDownloadCount();
    Scan();
    status_ = now;
    session_.SetStatus(status_);
}

// The folder a reported file landed in: the one of the session it names, else the current one.
std::shared_ptr<const Folder> Camera::FolderOf(const std::string& reported) const {
    const fs::path parent = host::PathFromUtf8(reported).parent_path().lexically_normal();
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
        if ((*it)->Path().lexically_normal() == parent) {
            return *it;
        }
    }
    return folder_;
}

// The session's files are those the camera reported downloaded, found as
// regular files (not links) in the save folder.
void Camera::Scan() {
    for (const auto& reported : trace_.TakeDownloads()) {
        // A download beyond the shots taken (one late after a lost link, a second file of a
        // shot) is no later shot's: counted ahead, every later shot would take its
        // predecessor's file.
        const std::uint64_t number = downloads_ < shots_ ? ++downloads_ : 0;
        const std::string name = FileName(reported);
        const auto folder = FolderOf(reported);
        const fs::path path = folder->Path() / host::PathFromUtf8(name);
        std::error_code ec;
        if (!PlainFileName(name) || !fs::is_regular_file(fs::symlink_status(path, ec)) ||
            !known_.insert(host::PathUtf8(path)).second) {
            continue;
        }
        if (number != 0 && targets_.contains(number)) {
            Place(number, name, folder);
            continue;
        }
        if (number != 0) {
            owned_[number] = name;
        }
        session_.AddFile(name, folder);
        view_.Landed(name);
    }
    // A target whose shot's download was written off (a lost link) waits no more.
    for (auto it = targets_.begin(); it != targets_.end() && it->first <= downloads_;) {
        it = targets_.erase(it);
    }
    view_.Downloads(downloads_);
}

// A capture's picture moved to where the client asked; it stays where it landed when it cannot be.
void Camera::Place(std::uint64_t number, const std::string& name, const std::shared_ptr<const Folder>& folder) {
    const Target target = targets_.at(number);
    targets_.erase(number);
    const fs::path from = folder->Path() / host::PathFromUtf8(name);
    std::string placedName = name;
    auto placedFolder = folder;
    std::optional<Failure> failure;
    if (const auto ec = MoveNew(from, target); ec) {
        failure = Failure(FailureKind::Io, "cannot put the picture at " + host::Quoted(host::PathUtf8(target.path)) +
                                               " (" + ec.message() + "); it is " +
                                               host::Quoted(host::PathUtf8(from)));
    } else {
        known_.insert(host::PathUtf8(target.path));
        placedName = host::PathUtf8(target.path.filename());
        placedFolder = PlacedFolder(target);
    }
    placed_[number] = failure;
    if (placedFolder) {
        session_.AddFile(placedName, placedFolder);
    }
    view_.Landed(placedName);
}

// The session's folder for a placed picture: the one it was moved into, even when its name now leads elsewhere.
std::shared_ptr<const Folder> Camera::PlacedFolder(const Target& target) {
    const fs::path wanted = target.path.parent_path().lexically_normal();
    for (const auto& folder : folders_) {
        if (folder->Path().lexically_normal() == wanted) {
            if (const auto handle = folder->Handle();
                handle && handle->device == target.folder->device && handle->node == target.folder->node) {
                return folder;
            }
        }
    }
    std::shared_ptr<const Folder> folder;
#if defined(_WIN32)
    // Not the pinned handle: the client may rename or remove its folder once the picture is in.
    try {
        folder = Folder::Open(target.path.parent_path());
    } catch (const Failure&) {
        return nullptr; // placed, but not to be served from a folder it cannot open
    }
#else
    folder = Folder::Adopt(target.path.parent_path(), target.folder);
#endif
    folders_.insert(folders_.begin(), folder); // the current folder stays the newest
    return folder;
}

void Camera::RequireLive() const {
    if (!Sony_IsConnected()) {
        throw Failure(FailureKind::NotConnected, host::kNotConnectedText);
    }
}

std::optional<Failure> Camera::WaitForDownload(std::uint64_t shot, std::int32_t base, Clock::duration timeout) {
    // Downloads still due for earlier shots come first.
    const auto wanted = static_cast<std::int32_t>(shot - downloads_);
    const auto wait = host::WaitForDownloads(base, wanted, timeout, [this, shot] {
        Poll();
        return !worker_.Stopping() && (status_.connected || downloads_ < shot); // a lost link writes the shot off
    });
    if (wait.arrival == host::Arrival::Stopped && worker_.Stopping()) {
        return Failure(FailureKind::Interrupted, "the server is stopping: the shot was taken, its picture not waited for");
    }
    if (wait.arrival == host::Arrival::Stopped) {
        return Failure(FailureKind::NotConnected,
                       std::string(host::kNotConnectedText) + "; the shot's download is lost with it");
    }
    if (wait.arrival != host::Arrival::Arrived) {
        return host::DownloadFailure(wait);
    }
    // The library counts a download just before its trace names the file.
    const auto counted = Clock::now();
    Poll();
    while (downloads_ < shot && Clock::now() - counted < kTraceLag && !worker_.Stopping()) {
        std::this_thread::sleep_for(host::kDownloadPoll);
        Poll();
    }
    return std::nullopt;
}

Json Camera::ReadSettings() {
    Json values = host::ReadProperties({std::begin(host::kAllProperties), std::end(host::kAllProperties)});
    session_.SetSettings(values);
    return values;
}

Done<host::Write> Camera::Written(const host::Write& write) {
    ReadSettings(); // the page shows what the camera says now
    return {write, host::WriteFailure(write)};
}

Done<Shot> Camera::Shoot(bool manualFocus, std::chrono::milliseconds timeout) {
    return worker_.Submit<Shot>([this, manualFocus, timeout]() -> Done<Shot> {
        RequireLive();
        const std::uint64_t shot = shots_ + 1;
        const std::int32_t base = Sony_GetDownloadCount();
        const bool ok = manualFocus ? Sony_ShootMF() : Sony_Shoot();
        if (ok) {
            shots_ = shot;
        }
        Poll();
        if (!ok) {
            throw host::CallFailure("the camera refused the shot");
        }
        Done<Shot> done;
        done.failure = WaitForDownload(shot, base, timeout);
        done.value.emplace();
        done.value->saveDir = dir_;
        if (const auto it = owned_.find(shot); it != owned_.end() && !done.failure) {
            done.value->files.push_back(it->second);
        }
        owned_.erase(owned_.begin(), owned_.upper_bound(shot));
        return done;
    });
}

Done<bool> Camera::FocusPulse() {
    return worker_.Submit<bool>([this]() -> Done<bool> {
        RequireLive();
        auto failure = host::FocusPulse();
        Poll();
        return {!failure, std::move(failure)};
    });
}

Done<Json> Camera::Get() {
    return worker_.Submit<Json>([this]() -> Done<Json> {
        RequireLive();
        Json values = ReadSettings();
        std::string failed;
        for (const auto& [name, value] : values.items()) {
            if (value.is_null()) {
                failed += (failed.empty() ? "" : ", ") + name;
            }
        }
        if (!failed.empty()) {
            return {values, host::CallFailure("the camera did not answer for " + failed)};
        }
        return {values, std::nullopt};
    });
}

Done<host::Write> Camera::SetIso(std::uint32_t iso) {
    return worker_.Submit<host::Write>([this, iso] {
        RequireLive();
        return Written(host::SetIso(iso));
    });
}

Done<host::Write> Camera::SetFocus(std::int32_t mode) {
    return worker_.Submit<host::Write>([this, mode] {
        RequireLive();
        return Written(host::SetFocusMode(mode));
    });
}

Done<std::string> Camera::Capture(bool manualFocus, const std::string& target) {
    return worker_.Submit<std::string>([this, manualFocus, target]() -> Done<std::string> {
        const std::optional<Target> to = target.empty() ? std::nullopt : std::optional(CaptureTarget(target, dir_));
        RequireLive();
        const std::uint64_t shot = shots_ + 1;
        const std::int32_t base = Sony_GetDownloadCount();
        view_.Begin(shot, Clock::now() + kCaptureWait);
        const bool ok = manualFocus ? Sony_ShootMF() : Sony_Shoot();
        if (ok) {
            shots_ = shot;
            owned_.clear(); // only an API shot waits for its file by number
            if (to) {
                targets_[shot] = *to;
            }
        } else {
            view_.Cancel();
        }
        Poll();
        if (!ok) {
            throw host::CallFailure("the camera refused the shot");
        }
        if (!to) {
            return {std::string(), std::nullopt};
        }
        const auto pressed = Clock::now();
        auto failure = WaitForDownload(shot, base, kCaptureWait);
        targets_.erase(shot); // a picture that comes later stays in the save folder
        const auto placed = placed_.find(shot);
        if (!failure && placed == placed_.end()) {
            // The time it really waited: a download counted for another shot ends the wait early.
            failure = Failure(FailureKind::Timeout,
                              "no picture arrived within " + host::SecondsText(Clock::now() - pressed));
        } else if (!failure) {
            failure = placed->second;
        }
        placed_.clear();
        return {failure ? std::string() : host::PathUtf8(to->path.filename()), std::move(failure)};
    });
}

Done<std::vector<std::string>> Camera::CameraModels() {
    return worker_.Submit<std::vector<std::string>>([]() -> Done<std::vector<std::string>> {
        std::vector<std::string> models;
        const std::int32_t count = Sony_GetCameraCount();
        for (std::int32_t i = 0; i < count; ++i) {
            TessarinChar buffer[256] = {};
            models.push_back(Sony_GetCameraModelAt(i, buffer, 256) ? host::ToUtf8(buffer) : std::string());
        }
        return {models, std::nullopt};
    });
}

Done<fs::path> Camera::SetSaveDir(const std::string& utf8) {
    fs::path dir;
    std::shared_ptr<const Folder> folder;
    try {
        CheckFolderText(utf8); // before anything is made
        dir = host::CreateSaveFolder(utf8);
        folder = Folder::Open(dir);
        const auto handle = folder->Handle();
        if (!handle || !CanWriteIn(*handle, dir)) {
            throw Failure(FailureKind::Usage, "cannot write to the save folder " + host::Quoted(utf8));
        }
    } catch (const Failure& f) {
        return {std::nullopt, Failure(FailureKind::Usage, f.what())}; // the folder asked for, not the machine, is at fault
    }
    return worker_.Submit<fs::path>([this, dir, folder]() -> Done<fs::path> {
        if (dir != dir_) {
            RequireLive();
            if (!Sony_SetSavePath(host::PathTString(dir).c_str())) {
                throw host::CallFailure("the camera refused the save folder " + host::Quoted(host::PathUtf8(dir)));
            }
            Scan(); // what came for the old folder
            dir_ = dir;
            folder_ = folder;
            // One handle per folder: a folder chosen again replaces its older entry (the files
            // already served from it keep theirs).
            std::erase_if(folders_, [&](const auto& f) { return f->Path() == folder->Path(); });
            folders_.push_back(folder_);
            session_.SetSaveDir(dir_);
        }
        return {dir_, std::nullopt};
    });
}

std::string Camera::LastCaptured() const {
    return view_.Text();
}

} // namespace serve
