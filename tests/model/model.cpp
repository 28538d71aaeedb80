/*
 * Predicts what each test step should return, log and trace, by running a small copy of the
 * library on top of a small copy of the simulated SDK. Apply takes one step and points out_ at its
 * result, which Log and Trace fill, so the other methods that log or trace must run inside it. The
 * library methods choose the SDK calls and their order, and the Sdk methods count each call, apply
 * a matching fault and change cameras, devices or the event queue. Waits go through Advance, which
 * runs due events; their notices end in OnNotice, which updates the connection flag and the
 * counters.
 */
#include "tests/model/model.h"

#include "tests/support/trace_lines.h"
#include "tests/support/wide.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace tmodel {
namespace {

namespace trace = testsupport::trace;

using Json = nlohmann::json;
using testsupport::Utf8;
using tsim::FaultKind;
using tsim::Op;

using tsim::kErrBusy;
using tsim::kErrInvalidHandle;
using tsim::kErrInvalidParam;
using tsim::kErrNoSuchCamera;
using tsim::kErrNotInitialized;
using tsim::kErrNotSupported;

constexpr std::uint32_t kHalfPress = tsim::kPropHalfPress;
constexpr std::uint32_t kTypeButton = SCRSDK::CrDataType_Button;
constexpr std::uint32_t kTypeMode16 = SCRSDK::CrDataType_Mode16;
constexpr std::uint32_t kTypeValue32 = SCRSDK::CrDataType_Value32;

constexpr std::uint32_t kCaptured = tsim::kWarnImageCaptured;
constexpr std::uint32_t kStarted = tsim::kNotifyTransferStarted;
constexpr std::uint32_t kCompleted = tsim::kNotifyTransferCompleted;

// Connect sets this folder on every device it opens, before it waits for the confirmation; a later
// SetSavePath step replaces it.
const CrString kDefaultFolder = W("C:\\SonyA1\\Foto");

// The text goes through UTF-8 and a char8_t string because a path built from plain char would be
// read in the platform's narrow encoding, which on Windows can spoil non-ASCII folders.
std::filesystem::path AsPath(const CrString& text) {
    const std::string bytes = Utf8(text);
    return std::filesystem::path(std::u8string(bytes.begin(), bytes.end()));
}

CrString FromPath(const std::filesystem::path& p) {
    const std::u8string u8 = p.u8string();
    return testsupport::Wide(std::string(u8.begin(), u8.end()));
}

// The number is padded to at least four digits and is not cut: 7 gives TSIM0007.JPG and 12345
// gives TSIM12345.JPG. The buffer has room for the largest 32-bit number.
CrString FileName(std::uint32_t number) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "TSIM%04u.JPG", number);
    return testsupport::Wide(buf);
}

tsim::Notice Transfer(std::uint32_t code, const CrString& file) {
    tsim::Notice n;
    n.kind = tsim::NoticeKind::Transfer;
    n.code = code;
    n.file = file;
    return n;
}

Json WideJson(const CrString& s) {
    return Json(Utf8(s));
}

} // namespace

Model::Model(const tsim::Scenario& scenario, std::function<bool(const CrString&)> folderWritable)
    : timing_(scenario.timing), script_(scenario.script), faults_(scenario.faults),
      folderWritable_(std::move(folderWritable)) {
    for (const auto& spec : scenario.cameras) {
        Camera cam;
        cam.model = spec.model;
        // Every camera starts with these five properties, the half-press at 1, which is released.
        // The loop below lets the scenario override a value or add a code, and a code in neither
        // place is answered as not supported.
        cam.props = {{kHalfPress, 1},
                     {tsim::kPropAperture, 560},
                     {tsim::kPropShutterSpeed, 0x000100FA},
                     {tsim::kPropIso, 100},
                     {tsim::kPropFocusMode, 1}};
        for (const auto& [code, value] : spec.properties) {
            cam.props[code] = value;
        }
        cam.reportBits = spec.reportBits;
        cameras_.push_back(std::move(cam));
    }
}

// ---------------------------------------------------------------------------
// The simulated SDK

std::optional<FaultKind> Model::Begin(Op op, const tsim::Fault** fault) {
    // Calls are counted per operation and before anything can fail, so refused calls count too.
    // The first call is number 1, which is what nth is compared with.
    const std::uint32_t n = ++opCalls_[static_cast<std::size_t>(op)];
    *fault = nullptr;
    // The first matching entry wins. With nth 3, a plain fault hits the third call alone, while a
    // sticky one hits the third and all later calls.
    for (const auto& f : faults_) {
        if (f.op == op && (n == f.nth || (f.sticky && n >= f.nth))) {
            *fault = &f;
            // A kind that does not fit the operation is replaced by that operation's plain kind,
            // yet the fault pointer still names the matched entry, so its code and index remain
            // the ones used.
            return tsim::FaultApplies(op, f.kind) ? f.kind : tsim::RowOf(op).plain;
        }
    }
    return std::nullopt;
}

void Model::Log(Op op, Json args, std::int64_t result) {
    // The entry is stamped with the clock at the time of logging. The Sdk methods log at their
    // end, when result and arguments are settled.
    out_->calls.push_back(ExpectedCall{op, std::move(args), result, now_});
}

void Model::Schedule(std::uint64_t due, Event ev) {
    // The sequence number makes each key unique and keeps events due at the same millisecond in
    // the order they were scheduled.
    queue_.emplace(std::make_pair(due, sequence_++), std::move(ev));
}

void Model::Advance(std::uint32_t ms) {
    const std::uint64_t target = now_ + ms;
    // The front of the queue is read anew each round because Run may schedule more. With a capture
    // due in 120 ms and a download delay of 80, Advance(500) runs both, at 120 and at 200.
    while (!queue_.empty() && queue_.begin()->first.first <= target) {
        const std::uint64_t due = queue_.begin()->first.first;
        const Event ev = queue_.begin()->second;
        // The event is copied and removed before it runs, so nothing Run does to the queue can
        // disturb the entry being handled.
        queue_.erase(queue_.begin());
        // The clock moves to the event's own time, so anything logged or scheduled by it is dated
        // then and not at the end of the wait; max keeps the clock from going back.
        now_ = std::max(now_, due);
        Run(ev, due);
    }
    now_ = std::max(now_, target);
}

bool Model::DeviceOpen(std::int64_t handle) const {
    const auto it = devices_.find(handle);
    return it != devices_.end() && it->second.open;
}

void Model::Deliver(std::int64_t device, const tsim::Notice& notice) {
    if (DeviceOpen(device)) {
        OnNotice(notice);
    }
}

void Model::DeliverAll(const tsim::Notice& notice) {
    // The handles are gathered first so that devices_ is not being walked while notices are
    // handled. Each open device passes the notice on once, and with none open it is dropped.
    std::vector<std::int64_t> open;
    for (const auto& [handle, dev] : devices_) {
        if (dev.open) {
            open.push_back(handle);
        }
    }
    for (const auto h : open) {
        Deliver(h, notice);
    }
}

void Model::Run(const Event& ev, std::uint64_t due) {
    switch (ev.kind) {
    case EvKind::Effect:
        // A delayed property write belongs to the camera and not to a device, so no open handle is
        // asked for when it takes effect.
        if (ev.camera < cameras_.size()) {
            cameras_[ev.camera].props[ev.code] = ev.value;
        }
        return;
    case EvKind::Notice:
        // A device of 0 stands for no particular handle; such a notice goes to whichever devices
        // are open when it falls due.
        if (ev.device != 0) {
            Deliver(ev.device, ev.notice);
        } else {
            DeliverAll(ev.notice);
        }
        return;
    case EvKind::Capture: {
        tsim::Notice warning;
        warning.kind = tsim::NoticeKind::Warning;
        warning.code = kCaptured;
        Deliver(ev.device, warning);
        if (DeviceOpen(ev.device)) {
            Event dl;
            dl.kind = EvKind::Download;
            dl.device = ev.device;
            // The delay counts from the time the capture was due: a capture at 200 with a download
            // delay of 50 gives a download at 250.
            Schedule(due + timing_.downloadMs, dl);
        }
        return;
    }
    case EvKind::Download:
        Download(ev.device);
        return;
    }
}

void Model::Download(std::int64_t device) {
    if (!DeviceOpen(device)) {
        return;
    }
    const CrString folder = devices_[device].folder;
    // Both failures leave nextFile_ as it is, so the next picture tries the same number again.
    // Without a folder the notice carries the bare file name, with an unwritable one the full
    // path.
    if (folder.empty()) {
        OnNotice(Transfer(tsim::kNotifyTransferFailed, FileName(nextFile_)));
        return;
    }
    const CrString full = FromPath(AsPath(folder) / AsPath(FileName(nextFile_)));
    if (!folderWritable_(folder)) {
        OnNotice(Transfer(tsim::kNotifyTransferFailed, full));
        return;
    }
    ++nextFile_;
    // One good download gives three notices in this order. The first two add trace lines, and it
    // is the last that raises the download count.
    OnNotice(Transfer(kStarted, full));
    OnNotice(Transfer(kCompleted, full));
    tsim::Notice done;
    done.kind = tsim::NoticeKind::Download;
    done.file = full;
    OnNotice(done);
}

bool Model::SdkInit() {
    const tsim::Fault* f = nullptr;
    const auto fault = Begin(Op::Init, &f);
    Json args = {{"logType", 0}};
    if (fault) {
        args["fault"] = tsim::FaultKindName(*fault);
    } else {
        sdkInitialised_ = true;
    }
    Log(Op::Init, args, fault ? 0 : 1);
    return !fault;
}

void Model::SdkRelease() {
    const tsim::Fault* f = nullptr;
    const auto fault = Begin(Op::Release, &f);
    Json args = Json::object();
    if (fault) {
        args["fault"] = tsim::FaultKindName(*fault);
        Log(Op::Release, args, 0);
        return;
    }
    // A release that succeeds closes the devices but leaves their entries in devices_, so they
    // still show in the expected device count. Pending events of every kind are dropped; a faulted
    // release, above, changes none of this.
    sdkInitialised_ = false;
    for (auto& [handle, dev] : devices_) {
        dev.open = false;
    }
    queue_.clear();
    Log(Op::Release, args, 1);
}

Model::EnumResult Model::SdkEnum() {
    const tsim::Fault* f = nullptr;
    const auto fault = Begin(Op::EnumCameraObjects, &f);
    Json args = {{"timeout", 3}};
    EnumResult r;
    if (fault) {
        args["fault"] = tsim::FaultKindName(*fault);
    }
    // The order of these tests decides which failure shows: an injected code is reported even when
    // the SDK was not initialised, while a null list needs an initialised SDK.
    if (fault == FaultKind::Code) {
        r.result = f->code;
    } else if (!sdkInitialised_) {
        r.result = kErrNotInitialized;
    } else if (fault == FaultKind::NullOut) {
        r.list = false;
    } else {
        r.list = true;
        if (fault != FaultKind::ZeroCount) {
            for (std::size_t i = 0; i < cameras_.size(); ++i) {
                // An index below 0 strikes every element, otherwise just the element at that
                // position. Struck items still take their place in the list, so positions keep
                // matching cameras_.
                const bool hit = f != nullptr && (f->index < 0 || static_cast<std::size_t>(f->index) == i);
                EnumItem item;
                item.model = cameras_[i].model;
                item.present = !(fault == FaultKind::NullElement && hit);
                item.hasModel = !(fault == FaultKind::NullModel && hit);
                r.items.push_back(item);
            }
        }
        args["count"] = r.items.size();
        // List numbers are used up by lists that are really handed out, an empty one included; the
        // caller must release it through SdkReleaseList.
        r.id = nextList_++;
        args["list"] = r.id;
    }
    Log(Op::EnumCameraObjects, args, r.result);
    return r;
}

void Model::SdkReleaseList(const EnumResult& list) {
    // A call that gave no list has nothing to release, so callers may pass any result here without
    // checking it first.
    if (list.list) {
        Log(Op::CameraListRelease, {{"list", list.id}}, 0);
    }
}

bool Model::SdkCreateInfo(const EnumItem& item, std::size_t position, int* camera) {
    const tsim::Fault* f = nullptr;
    const auto fault = Begin(Op::CreateCameraObjectInfo, &f);
    // Every field comes from the record; only a missing model name keeps it
    // from matching its camera.
    *camera = item.hasModel ? static_cast<int>(position) : -1;
    Json args = {{"model", item.hasModel ? WideJson(item.model) : Json(nullptr)}, {"camera", *camera}};
    bool made = false;
    // With a fault or without initialisation no info is made and no number is used; infos_ counts
    // those made and not yet released.
    if (fault) {
        args["fault"] = tsim::FaultKindName(*fault);
    } else if (sdkInitialised_) {
        made = true;
        ++infos_;
        infoId_ = nextInfo_++;
        args["info"] = infoId_;
    }
    Log(Op::CreateCameraObjectInfo, args, made ? 1 : 0);
    return made;
}

// The library gives back the info it holds.
void Model::SdkReleaseInfo() {
    // The caller must hold an info, since nothing is checked here: a second call would lower
    // infos_ again and log a release that does not belong.
    infoHeld_ = false;
    infoCamera_ = -1;
    --infos_;
    Log(Op::CameraInfoRelease, {{"info", infoId_}}, 0);
}

std::uint32_t Model::SdkConnect(std::int64_t* handleOut) {
    const tsim::Fault* f = nullptr;
    const auto fault = Begin(Op::Connect, &f);
    Json args = {{"controlMode", 0},       {"reconnect", 1},       {"userId", nullptr}, {"password", nullptr},
                 {"fingerprint", nullptr}, {"fingerprintSize", 0}, {"reserved", 0}};
    if (fault) {
        args["fault"] = tsim::FaultKindName(*fault);
    }
    // The result and the handle are kept apart because a null-handle fault reports success with no
    // handle: r stays 0 and handle stays 0.
    std::uint32_t r = 0;
    std::int64_t handle = 0;
    if (fault == FaultKind::Code) {
        r = f->code;
    } else if (!sdkInitialised_) {
        r = kErrNotInitialized;
    } else if (infoCamera_ < 0 || static_cast<std::size_t>(infoCamera_) >= cameras_.size()) {
        r = kErrNoSuchCamera;
    } else if (fault == FaultKind::NullOut) {
        // success, but no handle comes back
    } else {
        const auto pos = static_cast<std::size_t>(infoCamera_);
        // A camera can have one open device at a time. A device that was disconnected but not
        // released does not count as holding it.
        for (const auto& [h, dev] : devices_) {
            if (dev.camera == pos && dev.open) {
                r = kErrBusy;
            }
        }
        if (r == 0) {
            handle = nextHandle_++;
            Device dev;
            dev.camera = pos;
            devices_[handle] = dev;
            *handleOut = handle;
            Event connected;
            connected.device = handle;
            connected.notice.kind = tsim::NoticeKind::Connected;
            connected.notice.code = 1;
            // A result of 0 means the request was accepted. The connection itself is known when
            // this notice arrives, connectMs later, and the script's notices are timed from the
            // same moment.
            Schedule(now_ + timing_.connectMs, connected);
            for (const auto& sn : script_) {
                Event ev;
                ev.device = handle;
                ev.notice = sn.notice;
                Schedule(now_ + sn.atMs, ev);
            }
        }
    }
    args["camera"] = infoCamera_;
    args["handle"] = handle != 0 ? Json(handle) : Json(nullptr);
    Log(Op::Connect, args, r);
    return r;
}

void Model::SdkClose(Op op, std::int64_t handle) {
    const tsim::Fault* f = nullptr;
    const auto fault = Begin(op, &f);
    Json args = {{"handle", handle}};
    std::uint32_t r = 0;
    if (fault) {
        args["fault"] = tsim::FaultKindName(*fault);
        // Any fault leaves the device open and its events queued. The library's disconnect ignores
        // this outcome, so such a device can outlive the handle the library held.
        r = f->code;
    } else if (devices_.find(handle) == devices_.end()) {
        r = kErrInvalidHandle;
    } else {
        // Disconnect closes the device but keeps its entry, which is why the release that follows
        // still finds the handle; the release then erases it.
        devices_[handle].open = false;
        // Without this, a connect confirmation or capture meant for the old handle would stay
        // queued after the close.
        std::erase_if(queue_, [&](const auto& entry) { return entry.second.device == handle; });
        if (op == Op::ReleaseDevice) {
            devices_.erase(handle);
        }
    }
    Log(op, args, r);
}

std::uint32_t Model::SdkSetSaveInfo(std::int64_t handle, const CrString& folder) {
    const tsim::Fault* f = nullptr;
    const auto fault = Begin(Op::SetSaveInfo, &f);
    Json args = {{"handle", handle}, {"folder", WideJson(folder)}, {"prefix", ""}, {"start", -1}};
    std::uint32_t r = 0;
    if (fault) {
        args["fault"] = tsim::FaultKindName(*fault);
        r = f->code;
    } else if (!DeviceOpen(handle)) {
        r = kErrInvalidHandle;
    } else {
        // The folder is kept per device, so a new connection does not inherit it, and Download
        // uses the folder in force when the download runs, not when the shot was taken.
        devices_[handle].folder = folder;
    }
    Log(Op::SetSaveInfo, args, r);
    return r;
}

Model::PropRead Model::SdkGetProperty(std::int64_t handle, std::uint32_t code) {
    const tsim::Fault* f = nullptr;
    const auto fault = Begin(Op::GetSelectDeviceProperties, &f);
    Json args = {{"handle", handle}, {"numCodes", 1}, {"codes", Json::array({code})}};
    if (fault) {
        args["fault"] = tsim::FaultKindName(*fault);
    }
    PropRead r;
    if (fault == FaultKind::Code) {
        r.result = f->code;
    } else if (!DeviceOpen(handle)) {
        r.result = kErrInvalidHandle;
    } else {
        const Camera& cam = cameras_[devices_[handle].camera];
        const auto v = cam.props.find(code);
        const bool found = v != cam.props.end();
        std::uint64_t value = 0;
        if (found) {
            const auto b = cam.reportBits.find(code);
            // The report bits are added to the answer and not to the stored value, which is why
            // the Read methods and SetIso mask what they compare.
            value = v->second | (b != cam.reportBits.end() ? b->second : 0);
        }
        // A null-array fault reports success and perhaps a count, but hands out no array, so
        // arrays_ stays as it was and there is nothing to release.
        if (fault == FaultKind::NullOut) {
            r.count = found ? 1 : 0;
        } else if (!found && fault != FaultKind::ZeroCount) {
            r.result = kErrNotSupported;
        } else {
            r.array = true;
            // An array with no elements counts as handed out as well, and Read must give it back
            // just like a filled one.
            ++arrays_;
            if (fault != FaultKind::ZeroCount) {
                r.count = 1;
                r.first = value;
            }
            args["count"] = r.count;
        }
    }
    Log(Op::GetSelectDeviceProperties, args, r.result);
    return r;
}

void Model::SdkReleaseProperties(std::int64_t handle) {
    const tsim::Fault* f = nullptr;
    const auto fault = Begin(Op::ReleaseDeviceProperties, &f);
    Json args = {{"handle", handle}};
    std::uint32_t r = 0;
    if (fault) {
        args["fault"] = tsim::FaultKindName(*fault);
        r = f->code;
    } else {
        // Only a release without a fault lowers the count, so a faulted one shows up as an array
        // still outstanding.
        --arrays_;
    }
    Log(Op::ReleaseDeviceProperties, args, r);
}

std::uint32_t Model::SdkSetProperty(std::int64_t handle, std::uint32_t code, std::uint64_t value, std::uint32_t type) {
    const tsim::Fault* f = nullptr;
    const auto fault = Begin(Op::SetDeviceProperty, &f);
    Json args = {{"handle", handle}, {"code", code}, {"value", value}, {"type", type}};
    std::uint32_t r = 0;
    if (fault) {
        args["fault"] = tsim::FaultKindName(*fault);
        r = f->code;
    } else if (!DeviceOpen(handle)) {
        r = kErrInvalidHandle;
    } else {
        const std::size_t camera = devices_[handle].camera;
        auto& props = cameras_[camera].props;
        // Three codes insist on their data type; for other codes the type is accepted unchecked,
        // and the Mode16 that required falls back to matters for the focus mode alone.
        const bool typed = code == kHalfPress || code == tsim::kPropIso || code == tsim::kPropFocusMode;
        const std::uint32_t required = code == kHalfPress       ? kTypeButton
                                       : code == tsim::kPropIso ? kTypeValue32
                                                                : kTypeMode16;
        if (props.find(code) == props.end()) {
            r = kErrNotSupported;
        } else if ((typed && type != required) || (code == kHalfPress && value != 1 && value != 2)) {
            // The half-press takes two values, 2 to engage and 1 to let go.
            r = kErrInvalidParam;
        } else if (timing_.propertyMs == 0) {
            // A delay of 0 applies the write at once, a positive one queues it. A negative delay
            // matches neither branch, so the call reports success and the value does not change.
            props[code] = value;
        } else if (timing_.propertyMs > 0) {
            Event effect;
            effect.kind = EvKind::Effect;
            effect.camera = camera;
            effect.code = code;
            effect.value = value;
            // Until this is due, reads return the old value: with a delay of 250 ms, looks after
            // 100 and 200 ms miss the write and the one after 300 sees it.
            Schedule(now_ + static_cast<std::uint64_t>(timing_.propertyMs), effect);
        }
    }
    Log(Op::SetDeviceProperty, args, r);
    return r;
}

std::uint32_t Model::SdkSendCommand(std::int64_t handle, std::uint32_t command, std::uint32_t param) {
    const tsim::Fault* f = nullptr;
    const auto fault = Begin(Op::SendCommand, &f);
    Json args = {{"handle", handle}, {"command", command}, {"param", param}};
    std::uint32_t r = 0;
    if (fault) {
        args["fault"] = tsim::FaultKindName(*fault);
        r = f->code;
    } else if (!DeviceOpen(handle)) {
        r = kErrInvalidHandle;
    } else if (command != 0) {
        r = kErrNotSupported;
    } else if (param > 1) {
        r = kErrInvalidParam;
    } else if (param == 0) {
        // Letting the button go takes no picture and succeeds even if it was not down.
        devices_[handle].buttonDown = false;
    } else if (!devices_[handle].buttonDown) {
        devices_[handle].buttonDown = true;
        Event capture;
        capture.kind = EvKind::Capture;
        capture.device = handle;
        Schedule(now_ + timing_.captureMs, capture);
    }
    Log(Op::SendCommand, args, r);
    return r;
}

// ---------------------------------------------------------------------------
// The library

void Model::Trace(const std::string& piece) {
    // Empty pieces leave no entry, so a notice with an empty file name gives its marker lines with
    // nothing between them.
    if (!piece.empty()) {
        out_->trace.push_back(piece);
    }
}

void Model::OnNotice(const tsim::Notice& n) {
    const bool named = !n.nullFile;
    switch (n.kind) {
    case tsim::NoticeKind::Connected:
        // The flag is set without asking whether the library holds a handle; Connect and the
        // device methods therefore test IsLive and not this flag.
        connected_ = true;
        Trace(trace::kConnected);
        return;
    case tsim::NoticeKind::Disconnected:
        connected_ = false;
        Trace(trace::kDisconnected);
        return;
    case tsim::NoticeKind::Error:
        connected_ = false;
        Trace(trace::kSdkError);
        return;
    case tsim::NoticeKind::Warning:
        if (n.code == kCaptured) {
            ++captured_;
            Trace(trace::kImageCaptured);
        } else {
            Trace(trace::Warning(n.code));
        }
        return;
    case tsim::NoticeKind::Download:
        // The download is counted even if it names no file; just the trace lines depend on the
        // name.
        ++downloads_;
        if (named) {
            Trace(trace::kDownloadComplete);
            Trace(Utf8(n.file));
            Trace(trace::kEnd);
        }
        return;
    case tsim::NoticeKind::Transfer:
        if (n.code == kStarted) {
            Trace(trace::kTransferStarted);
        } else if (n.code == kCompleted) {
            Trace(trace::kTransferCompleted);
            if (named) {
                Trace(trace::kFile);
                Trace(Utf8(n.file));
                Trace(trace::kEnd);
            }
        } else {
            // Every code other than started and completed is traced as an error, and a file name
            // is not shown.
            Trace(trace::kTransferError);
        }
        return;
    }
}

void Model::Disconnect() {
    // The device is closed before the info it was opened from is released. Both parts are skipped
    // when nothing is held, so calling this twice makes no further SDK calls.
    if (handle_ != 0) {
        SdkClose(Op::Disconnect, handle_);
        SdkClose(Op::ReleaseDevice, handle_);
        // The handle is forgotten whether or not the two closes worked.
        handle_ = 0;
    }
    if (infoHeld_) {
        SdkReleaseInfo();
    }
    connected_ = false;
    captured_ = 0;
    downloads_ = 0;
}

bool Model::Connect(const std::optional<CrString>& model) {
    if (!initialised_) {
        return false;
    }
    // The flag without a device (a late notice for one no longer held) is not live.
    if (IsLive()) {
        return true;
    }
    const EnumResult list = SdkEnum();
    if (list.result != 0 || !list.list) {
        return false;
    }
    std::optional<std::size_t> chosen;
    if (!model) {
        // The first position is the sole candidate here: if that element is missing, the connect
        // fails even when a later camera is present.
        if (!list.items.empty() && list.items[0].present) {
            chosen = 0;
        }
    } else {
        for (std::size_t i = 0; i < list.items.size(); ++i) {
            const EnumItem& item = list.items[i];
            // The name must match exactly, and of two cameras with the same model the earlier one
            // is taken.
            if (item.present && item.hasModel && item.model == *model) {
                chosen = i;
                break;
            }
        }
    }
    if (!chosen) {
        SdkReleaseList(list);
        return false;
    }
    // Earlier info is given up after a camera has been chosen, so a failed search leaves the info
    // and device from before untouched.
    if (infoHeld_) {
        SdkReleaseInfo();
    }
    int camera = -1;
    infoHeld_ = SdkCreateInfo(list.items[*chosen], *chosen, &camera);
    infoCamera_ = infoHeld_ ? camera : -1;
    // The list goes before the connect begins.
    SdkReleaseList(list);
    if (!infoHeld_) {
        return false;
    }
    // A device left from an earlier connection is closed before the new one opens.
    if (handle_ != 0) {
        SdkClose(Op::Disconnect, handle_);
        SdkClose(Op::ReleaseDevice, handle_);
    }
    handle_ = 0;
    connected_ = false;
    captured_ = 0;
    downloads_ = 0;
    std::int64_t handle = 0;
    // On an error the new info is released too, leaving the library with neither device nor info.
    if (SdkConnect(&handle) != 0) {
        handle_ = 0;
        SdkReleaseInfo();
        return false;
    }
    handle_ = handle;
    // A failure here, like a wait that runs out below, keeps the handle and the info. A late
    // confirmation can still set connected_, and the next Connect or Disconnect cleans up.
    if (SdkSetSaveInfo(handle_, kDefaultFolder) != 0) {
        return false;
    }
    // Fifty waits of 100 ms make 5000 ms in all. The flag is checked before each wait and once
    // more after the last, so a confirmation arriving exactly at 5000 still counts.
    for (int i = 0; i < 50; ++i) {
        if (connected_) {
            return true;
        }
        Advance(100);
    }
    return connected_;
}

bool Model::ModelAt(const Step& st) {
    if (!initialised_ || st.nullArg || st.length <= 0 || st.index < 0) {
        return false;
    }
    // Once the arguments pass, the buffer holds an empty, terminated string, which is what the
    // caller sees if a later check fails; refused arguments leave it alone.
    out_->buffer = CrString(1, 0);
    const EnumResult list = SdkEnum();
    SdkReleaseList(list); // nothing else reaches the SDK before the list goes
    if (list.result != 0 || !list.list) {
        return false;
    }
    const auto index = static_cast<std::size_t>(st.index);
    if (index >= list.items.size()) {
        return false;
    }
    const EnumItem& item = list.items[index];
    if (!item.present || !item.hasModel) {
        return false;
    }
    // One place is kept for the terminator: a 9-character name with length 5 gives 4 characters
    // and the zero, and length 1 gives the zero alone. The check above rules out a length of 0,
    // which would wrap here.
    const std::size_t n = std::min(item.model.size(), static_cast<std::size_t>(st.length) - 1);
    CrString written = item.model.substr(0, n);
    written.push_back(0);
    out_->buffer = written;
    return true;
}

std::optional<std::uint64_t> Model::Read(std::uint32_t code) {
    if (!IsLive()) {
        return std::nullopt;
    }
    const std::int64_t handle = handle_;
    const PropRead r = SdkGetProperty(handle, code);
    if (r.result != 0 || !r.array || r.count < 1) {
        // A success that carries no elements still hands out an array, which has to be released
        // before giving up.
        if (r.array) {
            SdkReleaseProperties(handle);
        }
        return std::nullopt;
    }
    SdkReleaseProperties(handle);
    return r.first;
}

std::int32_t Model::ReadAperture() {
    const auto v = Read(tsim::kPropAperture);
    // The low 16 bits are the value, so report bits above them are dropped: 560 stays 560 whatever
    // stands higher.
    return v ? static_cast<std::int32_t>(*v & 0xFFFF) : -1;
}

std::int32_t Model::ReadShutter() {
    const auto v = Read(tsim::kPropShutterSpeed);
    // The low 32 bits are passed on unchanged, so the default 0x000100FA comes out as 65786. A
    // stored 0xFFFFFFFF would look the same as the -1 of a failed read.
    return v ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*v & 0xFFFFFFFF)) : -1;
}

std::int32_t Model::ReadIso() {
    const auto v = Read(tsim::kPropIso);
    return v ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*v & 0xFFFFFFFF)) : -1;
}

std::int32_t Model::ReadFocus() {
    const auto v = Read(tsim::kPropFocusMode);
    if (!v) {
        return -1;
    }
    // 1 is given as 1, 2 as 0 and the rest as 2. The value is not masked, so a report bit added to
    // a 1 also turns the answer into 2.
    return *v == 1 ? 1 : *v == 2 ? 0 : 2;
}

bool Model::SetIso(std::uint32_t iso) {
    // Zero and values from 0xFFFFFF upwards are refused before any SDK call is made.
    if (!IsLive() || iso == 0 || iso >= 0xFFFFFF) {
        return false;
    }
    if (SdkSetProperty(handle_, tsim::kPropIso, iso & 0xFFFFFF, kTypeValue32) != 0) {
        return false;
    }
    // Up to 20 looks, each after 100 ms, give a wait of 2000 ms. If the connection drops
    // meanwhile, the reads fail without an SDK call but the remaining time is still spent.
    for (int i = 0; i < 20; ++i) {
        Advance(100);
        const std::int32_t r = ReadIso();
        // Bits above the low 24 are ignored: 400 reported as 0x10000190 still matches 0x190.
        if (r != -1 && (static_cast<std::uint32_t>(r) & 0xFFFFFF) == iso) {
            return true;
        }
    }
    return false;
}

bool Model::SetFocus(std::int32_t mode) {
    if (!IsLive() || (mode != 0 && mode != 1)) {
        return false;
    }
    // This is the reverse of the mapping in ReadFocus, mode 0 being written as 2 and mode 1 as 1,
    // so that the read-back below can be compared with mode directly.
    if (SdkSetProperty(handle_, tsim::kPropFocusMode, mode == 0 ? 2 : 1, kTypeMode16) != 0) {
        return false;
    }
    for (int i = 0; i < 20; ++i) {
        Advance(100);
        if (ReadFocus() == mode) {
            return true;
        }
    }
    return false;
}

bool Model::Shoot() {
    if (!IsLive()) {
        return false;
    }
    // The handle is taken once so that every call of the shot goes to the same device, whatever
    // notices arrive during the waits.
    const std::int64_t h = handle_;
    if (SdkSetProperty(h, kHalfPress, 2, kTypeButton) != 0) {
        return false;
    }
    Advance(500);
    if (SdkSendCommand(h, 0, 1) != 0) {
        // Once the half-press is engaged, each way out lets it go again. The outcome of that write
        // is ignored, so it does not change what the shot returns.
        SdkSetProperty(h, kHalfPress, 1, kTypeButton);
        return false;
    }
    Advance(35);
    if (SdkSendCommand(h, 0, 0) != 0) {
        SdkSetProperty(h, kHalfPress, 1, kTypeButton);
        return false;
    }
    // A full shot takes 500 + 35 + 1000 = 1535 ms, and captures or downloads falling due in that
    // time are counted before it returns.
    Advance(1000);
    SdkSetProperty(h, kHalfPress, 1, kTypeButton);
    return true;
}

bool Model::ShootMf() {
    if (!IsLive()) {
        return false;
    }
    // Here the button is pressed without a half-press, so a failure leaves no half-press to undo
    // and the shot takes 35 ms.
    if (SdkSendCommand(handle_, 0, 1) != 0) {
        return false;
    }
    Advance(35);
    return SdkSendCommand(handle_, 0, 0) == 0;
}

bool Model::FocusPulse() {
    if (!IsLive()) {
        return false;
    }
    if (SdkSetProperty(handle_, kHalfPress, 2, kTypeButton) != 0) {
        return false;
    }
    Advance(500);
    return SdkSetProperty(handle_, kHalfPress, 1, kTypeButton) == 0;
}

Expectation Model::Apply(const Step& st) {
    Expectation e;
    // Log and Trace write through this pointer, which is valid until it is cleared at the end of
    // the step.
    out_ = &e;
    std::int64_t r = 0;
    switch (st.act) {
    case Act::Initialize:
        if (initialised_) {
            r = 1;
        } else {
            initialised_ = SdkInit();
            r = initialised_ ? 1 : 0;
        }
        break;
    case Act::Release:
        // The device and info go before the SDK does, as closing them after SdkRelease would act
        // on devices it has already closed.
        Disconnect();
        if (initialised_) {
            SdkRelease();
            // Cleared even when the SDK release was faulted, so the next Initialize step calls the
            // SDK again.
            initialised_ = false;
        }
        break;
    case Act::GetCameraCount:
        if (!initialised_) {
            r = -1;
        } else {
            const EnumResult list = SdkEnum();
            SdkReleaseList(list);
            // A failed enumeration gives -1, which keeps it apart from a good one that found 0
            // cameras.
            r = list.result != 0 || !list.list ? -1 : static_cast<std::int64_t>(list.items.size());
        }
        break;
    case Act::GetCameraModelAt:
        r = ModelAt(st) ? 1 : 0;
        break;
    case Act::ConnectFirstCamera:
        r = Connect(std::nullopt) ? 1 : 0;
        break;
    case Act::ConnectCameraByModel:
        // A null or empty name is refused before Connect runs, so no SDK call is logged for it.
        r = !st.nullArg && !st.text.empty() && Connect(st.text) ? 1 : 0;
        break;
    case Act::Disconnect:
        Disconnect();
        break;
    case Act::IsConnected:
        // This reports the bare flag, so a late notice can make it 1 while no device is held.
        r = connected_ ? 1 : 0;
        break;
    case Act::SetSavePath:
        r = IsLive() && !st.nullArg && !st.text.empty() && SdkSetSaveInfo(handle_, st.text) == 0 ? 1 : 0;
        break;
    case Act::GetApertureRaw:
        r = ReadAperture();
        break;
    case Act::GetShutterSpeedRaw:
        r = ReadShutter();
        break;
    case Act::GetIsoRaw:
        r = ReadIso();
        break;
    case Act::GetFocusMode:
        r = ReadFocus();
        break;
    case Act::SetIso:
        r = SetIso(st.value) ? 1 : 0;
        break;
    case Act::SetFocusMode:
        r = SetFocus(st.index) ? 1 : 0;
        break;
    case Act::Shoot:
        r = Shoot() ? 1 : 0;
        break;
    case Act::ShootMF:
        r = ShootMf() ? 1 : 0;
        break;
    case Act::AutoFocusPulse:
        r = FocusPulse() ? 1 : 0;
        break;
    case Act::GetCapturedCount:
        r = captured_;
        break;
    case Act::ResetCapturedCount:
        captured_ = 0;
        break;
    case Act::GetDownloadCount:
        r = downloads_;
        break;
    case Act::ResetDownloadCount:
        downloads_ = 0;
        break;
    case Act::Fire:
        DeliverAll(st.notice);
        break;
    case Act::Post: {
        Event ev;
        ev.notice = st.notice;
        // The notice waits in the queue until a later step moves the clock to its time, st.value
        // ms from now.
        Schedule(now_ + st.value, ev);
        break;
    }
    case Act::AddFault:
        // Call counts are not restarted, so nth still counts from the beginning: a non-sticky
        // fault for call 1 added after that call does not fire.
        faults_.push_back(st.fault);
        break;
    case Act::Settle:
        // Advancing by 0 runs the events already due without moving the clock.
        Advance(0);
        break;
    case Act::HostSleep:
        Advance(st.value);
        break;
    case Act::SetProperty:
        if (st.position < cameras_.size()) {
            // The value changes at once, with no SDK call logged and no write delay, and a
            // position beyond the cameras is ignored.
            cameras_[st.position].props[st.code] = st.propValue;
        }
        break;
    }
    e.result = r;
    // These fields are filled after the step has run, so they show the state at its end, including
    // the effect of events that fell due during its waits.
    e.timeMs = now_;
    e.connected = connected_;
    e.captured = captured_;
    e.downloads = downloads_;
    e.devices = static_cast<int>(devices_.size());
    e.cameraInfos = infos_;
    e.arrays = arrays_;
    out_ = nullptr;
    return e;
}

} // namespace tmodel
