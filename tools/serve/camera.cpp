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
#include <system_error>

namespace serve {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using host::Failure;
using host::FailureKind;
using host::PressEnd;
using host::PressId;
using namespace std::chrono_literals;

namespace {

// How long digiCamControl's lastcaptured says "-" after a capture, and how long
// a capture to a target waits for its picture.
constexpr auto kCaptureWait = 20s;

} // namespace

Camera::Camera(Session& session, host::DownloadFeed& feed, fs::path saveDir, std::string model)
    : session_(session), feed_(feed), model_(std::move(model)), dir_(std::move(saveDir)) {
    feed_.SetObservers({{}, [this](const host::Download& d) { Landed(d); }});
}

Camera::~Camera() {
    Stop();
    feed_.SetObservers({}); // once it returns, no download reaches this camera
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
    {
        auto folder = Folder::Open(dir_);
        const tessarin::MutexLock lock(filesMutex_);
        folder_ = folder;
        folders_.push_back(folder);
    }
    if (!Sony_SetSavePath(host::PathTString(dir_).c_str())) {
        throw host::CallFailure("the camera refused the save folder " + host::Quoted(host::PathUtf8(dir_)));
    }
    feed_.SetFolder(dir_);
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
        } else {
            // Back by itself: the folder may not have survived on the camera's side.
            Sony_SetSavePath(host::PathTString(dir_).c_str());
            ReadSettings();
        }
    }
    now.captured = Sony_GetCapturedCount();
    now.downloaded = Sony_GetDownloadCount();
    status_ = now;
    session_.SetStatus(status_);
    WatchUnawaited();
}

// A capture without a target ended with its shutter call; what became of its file shows here.
void Camera::WatchUnawaited() {
    const auto now = Clock::now();
    std::erase_if(unawaited_, [&](const auto& entry) {
        const auto [press, until] = entry;
        const auto result = feed_.Await(press, Clock::duration::zero());
        if (result.end == PressEnd::Downloaded) {
            return true; // the session has it already
        }
        if (result.end == PressEnd::Waiting && now < until) {
            return false;
        }
        if (result.end == PressEnd::Waiting) {
            feed_.Abandon(press); // a file that comes later is kept for the session, never a later shot's
        }
        view_.Failed(press);
        return true;
    });
}

// The folder of the session that lies at `dir`, else the current one.
std::shared_ptr<const Folder> Camera::FolderOfLocked(const fs::path& dir) const {
    const fs::path wanted = dir.lexically_normal();
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
        if ((*it)->Path().lexically_normal() == wanted) {
            return *it;
        }
    }
    return folder_;
}

// A download as the camera reports it, while the shutter call may still run:
// the session's file at once (a regular file, not a link, right in a folder of
// the session), unless a capture waits to move it to its target.
void Camera::Landed(const host::Download& download) {
    if (download.file.empty()) {
        return;
    }
    const std::string name = host::PathUtf8(download.file.filename());
    std::shared_ptr<const Folder> folder;
    {
        const tessarin::MutexLock lock(filesMutex_);
        if (download.press != 0 && targets_.contains(download.press)) {
            return; // the capture places it
        }
        folder = FolderOfLocked(download.file.parent_path());
    }
    std::error_code ec;
    if (!folder || !PlainFileName(name) ||
        !fs::is_regular_file(fs::symlink_status(folder->Path() / host::PathFromUtf8(name), ec))) {
        return;
    }
    session_.AddFile(name, folder);
    view_.Landed(download.press, name, folder);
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

PressId Camera::Press(bool manualFocus, const std::optional<Target>& target) {
    RequireLive();
    // Begun before the shutter call: the file may come while the call still runs.
    const PressId press = feed_.BeginPress();
    if (target) {
        const tessarin::MutexLock lock(filesMutex_);
        targets_.emplace(press, *target);
    }
    view_.Begin(press, Clock::now() + kCaptureWait);
    const bool ok = manualFocus ? Sony_ShootMF() : Sony_Shoot();
    // At once: every library call after it, Poll's too, says its own reason.
    const host::LastFailure why = ok ? host::LastFailure{} : host::ReadLastFailure();
    if (!ok) {
        feed_.Withdraw(press);
        view_.Failed(press);
        const tessarin::MutexLock lock(filesMutex_);
        targets_.erase(press);
    }
    Poll();
    if (!ok) {
        throw host::CameraFailure(why, "the camera refused the shot");
    }
    return press;
}

std::optional<Failure> Camera::AwaitFile(PressId press, Clock::duration timeout,
                                         std::optional<host::Download>& download) {
    const auto result = feed_.Await(press, timeout, [this] {
        Poll();
        return !worker_.Stopping();
    });
    if (result.end == PressEnd::Downloaded) {
        download = result.download;
        return std::nullopt;
    }
    if (result.end == PressEnd::Waiting) {
        feed_.Abandon(press); // a file that comes later is kept for the session, never a later shot's
    }
    view_.Failed(press);
    if (result.stopped && worker_.Stopping()) {
        return Failure(FailureKind::Interrupted, "the server is stopping: the shot was taken, its picture not waited for");
    }
    return host::ShotFailure(result, timeout);
}

Json Camera::ReadSettings(host::LastFailure* firstFailure) {
    Json values =
        host::ReadProperties({std::begin(host::kAllProperties), std::end(host::kAllProperties)}, firstFailure);
    session_.SetSettings(values);
    return values;
}

Done<host::Write> Camera::Written(const host::Write& write) {
    ReadSettings(); // the page shows what the camera says now
    return {write, host::WriteFailure(write)};
}

Done<Shot> Camera::Shoot(bool manualFocus, std::chrono::milliseconds timeout) {
    return worker_.Submit<Shot>([this, manualFocus, timeout]() -> Done<Shot> {
        const PressId press = Press(manualFocus, std::nullopt);
        std::optional<host::Download> download;
        Done<Shot> done;
        done.failure = AwaitFile(press, timeout, download);
        done.value.emplace();
        done.value->saveDir = dir_;
        if (download && !download->file.empty()) {
            done.value->files.push_back(host::PathUtf8(download->file.filename()));
        }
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
        host::LastFailure why;
        Json values = ReadSettings(&why);
        std::string failed;
        for (const auto& [name, value] : values.items()) {
            if (value.is_null()) {
                failed += (failed.empty() ? "" : ", ") + name;
            }
        }
        if (!failed.empty()) {
            return {values, host::CameraFailure(why, "the camera did not answer for " + failed)};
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
        const PressId press = Press(manualFocus, to);
        if (!to) {
            unawaited_.emplace_back(press, Clock::now() + kCaptureWait);
            return {std::string(), std::nullopt};
        }
        std::optional<host::Download> download;
        auto failure = AwaitFile(press, kCaptureWait, download);
        const tessarin::MutexLock lock(filesMutex_);
        targets_.erase(press); // a picture that comes later stays in the save folder
        if (failure) {
            return {std::string(), std::move(failure)};
        }
        const fs::path from = download->file;
        if (const auto ec = MoveNew(from, *to); ec) {
            view_.Failed(press);
            // Left where it landed, and listed there.
            const auto folder = FolderOfLocked(from.parent_path());
            session_.AddFile(host::PathUtf8(from.filename()), folder);
            return {std::string(), Failure(FailureKind::Io, "cannot put the picture at " +
                                                                host::Quoted(host::PathUtf8(to->path)) + " (" +
                                                                ec.message() + "); it is " +
                                                                host::Quoted(host::PathUtf8(from)))};
        }
        const std::string name = host::PathUtf8(to->path.filename());
        if (const auto folder = PlacedFolder(*to)) {
            session_.AddFile(name, folder);
            view_.Landed(press, name, folder);
        }
        return {name, std::nullopt};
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
            dir_ = dir;
            feed_.SetFolder(dir_);
            {
                const tessarin::MutexLock lock(filesMutex_);
                folder_ = folder;
                // One entry per folder: a folder chosen again replaces its older entry (the files
                // already served from it keep theirs).
                std::erase_if(folders_, [&](const auto& f) { return f->Path() == folder->Path(); });
                folders_.push_back(folder_);
            }
            session_.SetSaveDir(dir_);
        }
        return {dir_, std::nullopt};
    });
}

std::string Camera::LastCaptured() const {
    return view_.Text();
}

CaptureView::Picture Camera::LastPicture() const {
    return view_.Last();
}

} // namespace serve
