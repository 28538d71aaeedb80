#include "tools/serve/camera.h"

#include "tools/host/answer.h"
#include "tools/host/connection.h"
#include "tools/host/console.h"
#include "tools/host/save_folder.h"
#include "tools/host/text.h"
#include "tools/serve/guard.h"

#include <tessarin.h>

#include <algorithm>
#include <fstream>
#include <system_error>

namespace serve {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using host::Failure;
using host::FailureKind;
using namespace std::chrono_literals;

namespace {

constexpr auto kIdlePoll = 100ms;
constexpr auto kWaitPoll = 20ms;
// How long digiCamControl's lastcaptured says "-" after a capture.
constexpr auto kCaptureWait = 20s;
// A write that ends false after this long ran out the library's 20 read-backs
// 100 ms apart; one that ends sooner was refused.
constexpr auto kConfirmWait = 2000ms;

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

const char* FocusText(std::int32_t mode) {
    return mode == 0 ? "mf" : mode == 1 ? "af" : "other";
}

Json Reading(std::int32_t value) {
    return value == -1 ? Json(nullptr) : Json(value);
}

} // namespace

int HttpStatus(FailureKind kind) {
    switch (kind) {
    case FailureKind::Usage:
        return 400;
    case FailureKind::NotConnected:
    case FailureKind::NoCamera:
    case FailureKind::NoSuchModel:
        return 409;
    case FailureKind::Refused:
        return 502;
    case FailureKind::Timeout:
        return 504;
    case FailureKind::Io:
        return 500;
    case FailureKind::Interrupted:
        return 503;
    }
    return 500;
}

Answer FailureAnswer(const Failure& failure, Json fields) {
    return {HttpStatus(failure.Kind()), host::FailedAnswer(failure, fields)};
}

Camera::Camera(Session& session, host::TraceTap& trace, fs::path saveDir, std::string model)
    : session_(session), trace_(trace), model_(std::move(model)), dir_(std::move(saveDir)) {}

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

Answer Camera::Submit(std::function<Json()> action) {
    Job job([action = std::move(action)]() -> Answer {
        try {
            return {200, host::Answer(action())};
        } catch (const ActionFailure& f) {
            return FailureAnswer(f, f.Fields());
        } catch (const Failure& f) {
            return FailureAnswer(f);
        } catch (const std::exception& e) {
            return FailureAnswer(Failure(FailureKind::Refused, std::string("unexpected failure: ") + e.what()));
        }
    });
    auto answer = job.get_future();
    {
        const tessarin::MutexLock lock(mutex_);
        if (stopping_) {
            return {503, FailureAnswer(Failure(FailureKind::Refused, "the server is stopping")).body};
        }
        if (jobs_.size() >= kMaxWaiting) {
            return {503,
                    FailureAnswer(Failure(FailureKind::Refused, "busy: " + std::to_string(kMaxWaiting) +
                                                                    " requests are already waiting for the camera"))
                        .body};
        }
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    try {
        return answer.get();
    } catch (const std::future_error&) { // dropped unrun at stop
        return {503, FailureAnswer(Failure(FailureKind::Refused, "the server is stopping")).body};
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
        if (number != 0) {
            owned_[number] = name;
        }
        session_.AddFile(name, folder);
        const tessarin::MutexLock lock(lastMutex_);
        lastFile_ = name;
    }
    const tessarin::MutexLock lock(lastMutex_);
    downloadsSeen_ = downloads_;
}

void Camera::RequireLive() const {
    if (!Sony_IsConnected()) {
        throw Failure(FailureKind::NotConnected, host::kNotConnectedText);
    }
}

void Camera::WaitForDownload(std::uint64_t shot, std::chrono::milliseconds timeout) {
    const auto start = Clock::now();
    while (downloads_ < shot) {
        if (Clock::now() - start >= timeout) {
            throw ActionFailure(FailureKind::Timeout,
                                "no download arrived within " + host::SecondsText(Clock::now() - start),
                                {{"save_dir", host::PathUtf8(dir_)}, {"files", Json::array()}});
        }
        std::this_thread::sleep_for(kWaitPoll);
        Poll();
    }
}

Json Camera::ReadSettings() {
    const std::int32_t focus = Sony_GetFocusMode();
    Json values{{"aperture", Reading(Sony_GetApertureRaw())},
                {"shutter", Reading(Sony_GetShutterSpeedRaw())},
                {"iso", Reading(Sony_GetIsoRaw())},
                {"focus", focus == -1 ? Json(nullptr) : Json(FocusText(focus))}};
    session_.SetSettings(values);
    return values;
}

Json Camera::SetWritten(const char* name, bool ok, Clock::duration took, const Json& requested,
                        const std::string& requestedText, const Json& reported, const std::string& reportedText) {
    Json fields{{name, {{"requested", requested}, {"confirmed", ok}, {"reported", reported}}}};
    if (ok) {
        return fields;
    }
    const std::string says = " (it reports " + reportedText + ")";
    if (!Sony_IsConnected()) {
        throw ActionFailure(FailureKind::NotConnected, host::kNotConnectedText, fields);
    }
    if (took >= kConfirmWait) {
        throw ActionFailure(FailureKind::Timeout,
                            std::string("the camera did not confirm ") + name + " " + requestedText + " within " +
                                host::SecondsText(kConfirmWait) + says,
                            fields);
    }
    throw ActionFailure(FailureKind::Refused, std::string("the camera refused ") + name + " " + requestedText + says,
                        fields);
}

Answer Camera::Shoot(bool manualFocus, std::chrono::milliseconds timeout) {
    return Submit([this, manualFocus, timeout] {
        RequireLive();
        const std::uint64_t shot = shots_ + 1;
        const bool ok = manualFocus ? Sony_ShootMF() : Sony_Shoot();
        if (ok) {
            shots_ = shot;
        }
        Poll();
        if (!ok) {
            throw host::CallFailure("the camera refused the shot");
        }
        WaitForDownload(shot, timeout);
        Json files = Json::array();
        if (const auto it = owned_.find(shot); it != owned_.end()) {
            files.push_back(it->second);
        }
        owned_.erase(owned_.begin(), owned_.upper_bound(shot));
        return Json{{"save_dir", host::PathUtf8(dir_)}, {"files", files}};
    });
}

Answer Camera::FocusPulse() {
    return Submit([this] {
        RequireLive();
        const bool ok = Sony_AutoFocusPulse();
        Poll();
        if (!ok) {
            const Failure failure = host::CallFailure("the camera refused the autofocus pulse");
            throw ActionFailure(failure.Kind(), failure.what(), {{"focus_pulse", false}});
        }
        return Json{{"focus_pulse", true}};
    });
}

Answer Camera::Get() {
    return Submit([this] {
        RequireLive();
        Json values = ReadSettings();
        std::string failed;
        for (const auto& [name, value] : values.items()) {
            if (value.is_null()) {
                failed += (failed.empty() ? "" : ", ") + name;
            }
        }
        if (!failed.empty()) {
            const Failure failure = host::CallFailure("the camera did not answer for " + failed);
            throw ActionFailure(failure.Kind(), failure.what(), values);
        }
        return values;
    });
}

Answer Camera::SetIso(std::uint32_t iso) {
    return Submit([this, iso] {
        RequireLive();
        const auto start = Clock::now();
        const bool ok = Sony_SetIso(iso);
        const auto took = Clock::now() - start;
        const Json reported = ReadSettings()["iso"];
        return SetWritten("iso", ok, took, iso, std::to_string(iso), reported,
                          reported.is_null() ? "nothing" : reported.dump());
    });
}

Answer Camera::SetFocus(std::int32_t mode) {
    return Submit([this, mode] {
        RequireLive();
        const auto start = Clock::now();
        const bool ok = Sony_SetFocusMode(mode);
        const auto took = Clock::now() - start;
        const Json reported = ReadSettings()["focus"];
        return SetWritten("focus", ok, took, FocusText(mode), FocusText(mode), reported,
                          reported.is_null() ? "nothing" : reported.get<std::string>());
    });
}

Answer Camera::Capture() {
    return Submit([this] {
        RequireLive();
        {
            const tessarin::MutexLock lock(lastMutex_);
            capturing_ = true;
            captureShot_ = shots_ + 1;
            captureUntil_ = Clock::now() + kCaptureWait;
        }
        const bool ok = Sony_Shoot();
        if (ok) {
            ++shots_;
            owned_.erase(owned_.begin(), owned_.end()); // only an API shot waits for its file by number
        } else {
            const tessarin::MutexLock lock(lastMutex_);
            capturing_ = false;
        }
        Poll();
        if (!ok) {
            throw host::CallFailure("the camera refused the shot");
        }
        return Json::object();
    });
}

Answer Camera::SetSaveDir(const std::string& utf8) {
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
        return {400, FailureAnswer(f).body}; // the folder asked for, not the machine, is at fault
    }
    return Submit([this, dir, folder] {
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
        return Json{{"save_dir", host::PathUtf8(dir_)}};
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
