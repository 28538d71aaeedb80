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
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace serve {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using host::Failure;
using host::FailureKind;
using namespace std::chrono_literals;

namespace {

constexpr auto kIdlePoll = 100ms;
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

// A folder name digiCamControl's client may set: UTF-8 without control characters.
bool UsableFolderText(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > text.size() || c < 0x20 || c == 0x7F || c == 0xC0 || c == 0xC1 || c > 0xF4) {
            return false;
        }
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

// Whether a file can be made in the folder (a folder the camera's files cannot land in loses the shot).
bool Writable(const fs::path& dir) {
    const fs::path probe = dir / (".tessarin-write-check-" + std::to_string(Clock::now().time_since_epoch().count()));
    bool ok = false;
    {
        std::ofstream out(probe, std::ios::binary);
        ok = out.is_open() && (out << "x").good();
    }
    std::error_code ec;
    fs::remove(probe, ec);
    return ok;
}

// Where a capture's picture is to go: a full path, or a plain file name in
// `saveDir`; refused (Usage: the camera is not touched) unless a new file can
// be made there. Nothing there is ever replaced.
fs::path CaptureTarget(const std::string& target, const fs::path& saveDir) {
    if (!UsableFolderText(target)) {
        throw Failure(FailureKind::Usage, "the target must be UTF-8 without control characters");
    }
    const fs::path asked = host::PathFromUtf8(target);
    fs::path path;
    if (PlainFileName(target)) {
        path = saveDir / asked;
    } else if (asked.is_absolute() && PlainFileName(host::PathUtf8(asked.filename()))) {
        path = asked.lexically_normal();
    } else {
        throw Failure(FailureKind::Usage, "the target must be a full path or a plain file name, not " +
                                              host::Quoted(target));
    }
    std::error_code ec;
    if (!fs::is_directory(path.parent_path(), ec)) {
        throw Failure(FailureKind::Usage, "no folder " + host::Quoted(host::PathUtf8(path.parent_path())) +
                                              " for the target");
    }
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) {
        throw Failure(FailureKind::Usage,
                      host::Quoted(host::PathUtf8(path)) + " is there already (nothing is overwritten)");
    }
    if (!Writable(path.parent_path())) {
        throw Failure(FailureKind::Usage, "cannot write to " + host::Quoted(host::PathUtf8(path.parent_path())));
    }
    return path;
}

// Moves a file to `to` unless something is there already (checked and made in one step).
std::error_code MoveNew(const fs::path& from, const fs::path& to) {
#if defined(_WIN32)
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
        return {static_cast<int>(GetLastError()), std::system_category()};
    }
    return {};
#else
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return {};
    }
    if (errno != EXDEV && errno != EPERM && errno != ENOTSUP) {
        return {errno, std::generic_category()};
    }
    // Another file system, or one without hard links: a copy made exclusively.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return {errno, std::generic_category()};
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    std::error_code ec;
    if (out < 0) {
        ec = {errno, std::generic_category()};
    } else {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n == 0) {
                break;
            }
            if (n < 0 || ::write(out, buffer, static_cast<std::size_t>(n)) != n) {
                ec = {errno != 0 ? errno : EIO, std::generic_category()};
                break;
            }
        }
        if (::close(out) != 0 && !ec) {
            ec = {errno, std::generic_category()};
        }
        if (ec) {
            ::unlink(to.c_str());
        }
    }
    ::close(in);
    if (!ec) {
        ::unlink(from.c_str());
    }
    return ec;
#endif
}

Failure StoppedFailure() {
    return Failure(FailureKind::Refused, "the server is stopping");
}

} // namespace

Camera::Camera(Session& session, host::TraceTap& /*trace*/, fs::path saveDir, std::string model)
    : session_(session), model_(std::move(model)), dir_(std::move(saveDir)) {}

Camera::~Camera() {
    Stop();
}

void Camera::Start() {
    std::packaged_task<void()> attach([this] { Attach(); });
    auto attached = attach.get_future();
    thread_ = std::thread([this, task = std::move(attach)]() mutable {
        task();
        Loop();
    });
    try {
        attached.get();
    } catch (...) {
        Stop();
        throw;
    }
}

void Camera::Stop() {
    {
        const tessarin::MutexLock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

template <class T>
Done<T> Camera::Submit(std::function<Done<T>()> action) {
    auto promise = std::make_shared<std::promise<Done<T>>>();
    auto result = promise->get_future();
    Job job = [action = std::move(action), promise] {
        Done<T> done;
        try {
            done = action();
        } catch (const Failure& f) {
            done.failure = f;
        } catch (const std::exception& e) {
            done.failure = Failure(FailureKind::Refused, std::string("unexpected failure: ") + e.what());
        }
        promise->set_value(std::move(done));
    };
    Done<T> away;
    away.turnedAway = true;
    {
        const tessarin::MutexLock lock(mutex_);
        if (stopping_) {
            away.failure = StoppedFailure();
            return away;
        }
        if (jobs_.size() >= kMaxWaiting) {
            away.failure = Failure(FailureKind::Refused, "busy: " + std::to_string(kMaxWaiting) +
                                                             " requests are already waiting for the camera");
            return away;
        }
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    try {
        return result.get();
    } catch (const std::future_error&) { // dropped unrun at stop
        away.failure = StoppedFailure();
        return away;
    }
}

void Camera::Loop() {
    tessarin::UniqueLock lock(mutex_);
    while (!stopping_) {
        if (jobs_.empty()) {
            lock.WaitUntil(wake_, Clock::now() + kIdlePoll);
        }
        std::optional<Job> job;
        if (!stopping_ && !jobs_.empty()) {
            job.emplace(std::move(jobs_.front()));
            jobs_.pop_front();
        }
        lock.Unlock();
        if (job) {
            (*job)();
        }
        Poll();
        lock.Lock();
    }
    jobs_.clear();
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
    feed_.TakeDownloads(); // from before the server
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
    for (const auto& download : feed_.TakeDownloads()) {
        const std::string& reported = download.reported;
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
        const tessarin::MutexLock lock(lastMutex_);
        lastFile_ = name;
    }
    // A target whose shot's download was written off (a lost link) waits no more.
    for (auto it = targets_.begin(); it != targets_.end() && it->first <= downloads_;) {
        it = targets_.erase(it);
    }
    const tessarin::MutexLock lock(lastMutex_);
    downloadsSeen_ = downloads_;
}

// A capture's picture moved to where the client asked; it stays where it landed when it cannot be.
void Camera::Place(std::uint64_t number, const std::string& name, const std::shared_ptr<const Folder>& folder) {
    const fs::path target = targets_.at(number);
    targets_.erase(number);
    const fs::path from = folder->Path() / host::PathFromUtf8(name);
    std::string placedName = name;
    auto placedFolder = folder;
    std::optional<Failure> failure;
    if (const auto ec = MoveNew(from, target); ec) {
        failure = Failure(FailureKind::Io, "cannot put the picture at " + host::Quoted(host::PathUtf8(target)) +
                                               " (" + ec.message() + "); it is " +
                                               host::Quoted(host::PathUtf8(from)));
    } else {
        known_.insert(host::PathUtf8(target));
        placedName = host::PathUtf8(target.filename());
        try {
            placedFolder = FolderAt(target.parent_path());
        } catch (const Failure&) {
            placedFolder = nullptr; // placed, but not to be served from a folder it cannot open
        }
    }
    placed_[number] = failure;
    if (placedFolder) {
        session_.AddFile(placedName, placedFolder);
    }
    const tessarin::MutexLock lock(lastMutex_);
    lastFile_ = placedName;
}

// The session's handle on a folder, opened once.
std::shared_ptr<const Folder> Camera::FolderAt(const fs::path& dir) {
    const fs::path wanted = dir.lexically_normal();
    for (const auto& folder : folders_) {
        if (folder->Path().lexically_normal() == wanted) {
            return folder;
        }
    }
    auto folder = Folder::Open(dir);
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
        return status_.connected || downloads_ < shot; // a lost link writes the shot off
    });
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
    while (downloads_ < shot && Clock::now() - counted < kTraceLag) {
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
    return Submit<Shot>([this, manualFocus, timeout]() -> Done<Shot> {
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
    return Submit<bool>([this]() -> Done<bool> {
        RequireLive();
        auto failure = host::FocusPulse();
        Poll();
        return {!failure, std::move(failure)};
    });
}

Done<Json> Camera::Get() {
    return Submit<Json>([this]() -> Done<Json> {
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
    return Submit<host::Write>([this, iso] {
        RequireLive();
        return Written(host::SetIso(iso));
    });
}

Done<host::Write> Camera::SetFocus(std::int32_t mode) {
    return Submit<host::Write>([this, mode] {
        RequireLive();
        return Written(host::SetFocusMode(mode));
    });
}

Done<std::string> Camera::Capture(bool manualFocus, const std::string& target) {
    return Submit<std::string>([this, manualFocus, target]() -> Done<std::string> {
        const std::optional<fs::path> to = target.empty() ? std::nullopt : std::optional(CaptureTarget(target, dir_));
        RequireLive();
        const std::uint64_t shot = shots_ + 1;
        const std::int32_t base = Sony_GetDownloadCount();
        {
            const tessarin::MutexLock lock(lastMutex_);
            capturing_ = true;
            captureShot_ = shot;
            captureUntil_ = Clock::now() + kCaptureWait;
        }
        const bool ok = manualFocus ? Sony_ShootMF() : Sony_Shoot();
        if (ok) {
            shots_ = shot;
            owned_.clear(); // only an API shot waits for its file by number
            if (to) {
                targets_[shot] = *to;
            }
        } else {
            const tessarin::MutexLock lock(lastMutex_);
            capturing_ = false;
        }
        Poll();
        if (!ok) {
            throw host::CallFailure("the camera refused the shot");
        }
        if (!to) {
            return {std::string(), std::nullopt};
        }
        auto failure = WaitForDownload(shot, base, kCaptureWait);
        targets_.erase(shot); // a picture that comes later stays in the save folder
        const auto placed = placed_.find(shot);
        if (!failure && placed == placed_.end()) {
            failure = Failure(FailureKind::Timeout, "no picture arrived within " + host::SecondsText(kCaptureWait));
        } else if (!failure) {
            failure = placed->second;
        }
        placed_.clear();
        return {failure ? std::string() : host::PathUtf8(to->filename()), std::move(failure)};
    });
}

Done<std::vector<std::string>> Camera::CameraModels() {
    return Submit<std::vector<std::string>>([]() -> Done<std::vector<std::string>> {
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
        if (!UsableFolderText(utf8)) {
            throw Failure(FailureKind::Usage, "the folder name must be UTF-8 without control characters");
        }
        dir = host::CreateSaveFolder(utf8);
        if (!Writable(dir)) {
            throw Failure(FailureKind::Usage, "cannot write to the save folder " + host::Quoted(utf8));
        }
        folder = Folder::Open(dir);
    } catch (const Failure& f) {
        return {std::nullopt, Failure(FailureKind::Usage, f.what())}; // the folder asked for, not the machine, is at fault
    }
    return Submit<fs::path>([this, dir, folder]() -> Done<fs::path> {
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
    const tessarin::MutexLock lock(lastMutex_);
    if (capturing_ && downloadsSeen_ < captureShot_ && Clock::now() < captureUntil_) {
        return "-";
    }
    return lastFile_.empty() ? "?" : lastFile_;
}

} // namespace serve
