#include "model.h"

#include "support/wide.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace tmodel {
namespace {

using Json = nlohmann::json;
using testsupport::Utf8;
using tsim::FaultKind;
using tsim::Op;

constexpr std::uint32_t kErrNotInitialized = 0x8001;
constexpr std::uint32_t kErrInvalidParam = 0x8002;
constexpr std::uint32_t kErrInvalidHandle = 0x8003;
constexpr std::uint32_t kErrNoSuchCamera = 0x8004;
constexpr std::uint32_t kErrBusy = 0x8005;
constexpr std::uint32_t kErrNotSupported = 0x8006;

constexpr std::uint32_t kHalfPress = 0x0001;
constexpr std::uint32_t kTypeButton = 0x0002;
constexpr std::uint32_t kTypeMode16 = 0x2002;
constexpr std::uint32_t kTypeValue32 = 0x2003;

constexpr std::uint32_t kCaptured = 0x00020011;
constexpr std::uint32_t kStarted = 0x00020025;
constexpr std::uint32_t kCompleted = 0x00020026;

const CrString kDefaultFolder = W("C:\\SonyA1\\Foto");

// A fault of a kind the op does not know fails it in its plain way.
FaultKind plain(Op op) {
    if (op == Op::Init || op == Op::Release) {
        return FaultKind::False;
    }
    return op == Op::CreateCameraObjectInfo ? FaultKind::NullOut : FaultKind::Code;
}

std::filesystem::path as_path(const CrString& text) {
    const std::string bytes = Utf8(text);
    return std::filesystem::path(std::u8string(bytes.begin(), bytes.end()));
}

CrString from_path(const std::filesystem::path& p) {
    const std::u8string u8 = p.u8string();
    return testsupport::Wide(std::string(u8.begin(), u8.end()));
}

CrString file_name(std::uint32_t number) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "TSIM%04u.JPG", number);
    return testsupport::Wide(buf);
}

tsim::Notice transfer(std::uint32_t code, const CrString& file) {
    tsim::Notice n;
    n.kind = tsim::NoticeKind::Transfer;
    n.code = code;
    n.file = file;
    return n;
}

Json wide_json(const CrString& s) {
    return Json(Utf8(s));
}

} // namespace

Model::Model(const tsim::Scenario& scenario, std::function<bool(const CrString&)> folder_writable)
    : timing_(scenario.timing), script_(scenario.script), faults_(scenario.faults),
      folder_writable_(std::move(folder_writable)) {
    for (const auto& spec : scenario.cameras) {
        Camera cam;
        cam.model = spec.model;
        cam.props = {{kHalfPress, 1},
                     {tsim::kPropAperture, 560},
                     {tsim::kPropShutterSpeed, 0x000100FA},
                     {tsim::kPropIso, 100},
                     {tsim::kPropFocusMode, 1}};
        for (const auto& [code, value] : spec.properties) {
            cam.props[code] = value;
        }
        cam.report_bits = spec.report_bits;
        cameras_.push_back(std::move(cam));
    }
}

// ---------------------------------------------------------------------------
// The simulated SDK

std::optional<FaultKind> Model::begin(Op op, const tsim::Fault** fault) {
    const std::uint32_t n = ++op_calls_[static_cast<std::size_t>(op)];
    *fault = nullptr;
    for (const auto& f : faults_) {
        if (f.op == op && (n == f.nth || (f.sticky && n >= f.nth))) {
            *fault = &f;
            return tsim::fault_applies(op, f.kind) ? f.kind : plain(op);
        }
    }
    return std::nullopt;
}

void Model::log(Op op, Json args, std::int64_t result) {
    out_->calls.push_back(ExpectedCall{op, std::move(args), result, now_});
}

void Model::schedule(std::uint64_t due, Event ev) {
    queue_.emplace(std::make_pair(due, sequence_++), std::move(ev));
}

void Model::advance(std::uint32_t ms) {
    const std::uint64_t target = now_ + ms;
    while (!queue_.empty() && queue_.begin()->first.first <= target) {
        const std::uint64_t due = queue_.begin()->first.first;
        const Event ev = queue_.begin()->second;
        queue_.erase(queue_.begin());
        now_ = std::max(now_, due);
        run(ev, due);
    }
    now_ = std::max(now_, target);
}

bool Model::device_open(std::int64_t handle) const {
    const auto it = devices_.find(handle);
    return it != devices_.end() && it->second.open;
}

void Model::deliver(std::int64_t device, const tsim::Notice& notice) {
    if (device_open(device)) {
        on_notice(notice);
    }
}

void Model::deliver_all(const tsim::Notice& notice) {
    std::vector<std::int64_t> open;
    for (const auto& [handle, dev] : devices_) {
        if (dev.open) {
            open.push_back(handle);
        }
    }
    for (const auto h : open) {
        deliver(h, notice);
    }
}

void Model::run(const Event& ev, std::uint64_t due) {
    switch (ev.kind) {
    case EvKind::Effect:
        if (ev.camera < cameras_.size()) {
            cameras_[ev.camera].props[ev.code] = ev.value;
        }
        return;
    case EvKind::Notice:
        if (ev.device != 0) {
            deliver(ev.device, ev.notice);
        } else {
            deliver_all(ev.notice);
        }
        return;
    case EvKind::Capture: {
        tsim::Notice warning;
        warning.kind = tsim::NoticeKind::Warning;
        warning.code = kCaptured;
        deliver(ev.device, warning);
        if (device_open(ev.device)) {
            Event dl;
            dl.kind = EvKind::Download;
            dl.device = ev.device;
            schedule(due + timing_.download_ms, dl);
        }
        return;
    }
    case EvKind::Download:
        download(ev.device);
        return;
    }
}

void Model::download(std::int64_t device) {
    if (!device_open(device)) {
        return;
    }
    const CrString folder = devices_[device].folder;
    if (folder.empty()) {
        on_notice(transfer(tsim::kTransferFailed, file_name(next_file_)));
        return;
    }
    const CrString full = from_path(as_path(folder) / as_path(file_name(next_file_)));
    if (!folder_writable_(folder)) {
        on_notice(transfer(tsim::kTransferFailed, full));
        return;
    }
    ++next_file_;
    on_notice(transfer(kStarted, full));
    on_notice(transfer(kCompleted, full));
    tsim::Notice done;
    done.kind = tsim::NoticeKind::Download;
    done.file = full;
    on_notice(done);
}

bool Model::sdk_init() {
    const tsim::Fault* f = nullptr;
    const auto fault = begin(Op::Init, &f);
    Json args = {{"logType", 0}};
    if (fault) {
        args["fault"] = tsim::fault_kind_name(*fault);
    } else {
        sdk_initialised_ = true;
    }
    log(Op::Init, args, fault ? 0 : 1);
    return !fault;
}

void Model::sdk_release() {
    const tsim::Fault* f = nullptr;
    const auto fault = begin(Op::Release, &f);
    Json args = Json::object();
    if (fault) {
        args["fault"] = tsim::fault_kind_name(*fault);
        log(Op::Release, args, 0);
        return;
    }
    sdk_initialised_ = false;
    for (auto& [handle, dev] : devices_) {
        dev.open = false;
    }
    queue_.clear();
    log(Op::Release, args, 1);
}

Model::EnumResult Model::sdk_enum() {
    const tsim::Fault* f = nullptr;
    const auto fault = begin(Op::EnumCameraObjects, &f);
    Json args = {{"timeout", 3}};
    EnumResult r;
    if (fault) {
        args["fault"] = tsim::fault_kind_name(*fault);
    }
    if (fault == FaultKind::Code) {
        r.result = f->code;
    } else if (!sdk_initialised_) {
        r.result = kErrNotInitialized;
    } else if (fault == FaultKind::NullOut) {
        r.list = false;
    } else {
        r.list = true;
        if (fault != FaultKind::ZeroCount) {
            for (std::size_t i = 0; i < cameras_.size(); ++i) {
                const bool hit = f != nullptr && (f->index < 0 || static_cast<std::size_t>(f->index) == i);
                EnumItem item;
                item.model = cameras_[i].model;
                item.present = !(fault == FaultKind::NullElement && hit);
                item.has_model = !(fault == FaultKind::NullModel && hit);
                r.items.push_back(item);
            }
        }
        args["count"] = r.items.size();
    }
    log(Op::EnumCameraObjects, args, r.result);
    return r;
}

bool Model::sdk_create_info(const EnumItem& item, std::size_t position, int* camera) {
    const tsim::Fault* f = nullptr;
    const auto fault = begin(Op::CreateCameraObjectInfo, &f);
    // Every field comes from the record; only a missing model name keeps it
    // from matching its camera.
    *camera = item.has_model ? static_cast<int>(position) : -1;
    Json args = {{"model", item.has_model ? wide_json(item.model) : Json(nullptr)}, {"camera", *camera}};
    bool made = false;
    if (fault) {
        args["fault"] = tsim::fault_kind_name(*fault);
    } else if (sdk_initialised_) {
        made = true;
        ++infos_;
    }
    log(Op::CreateCameraObjectInfo, args, made ? 1 : 0);
    return made;
}

std::uint32_t Model::sdk_connect(std::int64_t* handle_out) {
    const tsim::Fault* f = nullptr;
    const auto fault = begin(Op::Connect, &f);
    Json args = {{"controlMode", 0},       {"reconnect", 1},       {"userId", nullptr}, {"password", nullptr},
                 {"fingerprint", nullptr}, {"fingerprintSize", 0}, {"reserved", 0}};
    if (fault) {
        args["fault"] = tsim::fault_kind_name(*fault);
    }
    std::uint32_t r = 0;
    std::int64_t handle = 0;
    if (fault == FaultKind::Code) {
        r = f->code;
    } else if (!sdk_initialised_) {
        r = kErrNotInitialized;
    } else if (info_camera_ < 0 || static_cast<std::size_t>(info_camera_) >= cameras_.size()) {
        r = kErrNoSuchCamera;
    } else if (fault == FaultKind::NullOut) {
        // success, but no handle comes back
    } else {
        const auto pos = static_cast<std::size_t>(info_camera_);
        for (const auto& [h, dev] : devices_) {
            if (dev.camera == pos && dev.open) {
                r = kErrBusy;
            }
        }
        if (r == 0) {
            handle = next_handle_++;
            Device dev;
            dev.camera = pos;
            devices_[handle] = dev;
            *handle_out = handle;
            Event connected;
            connected.device = handle;
            connected.notice.kind = tsim::NoticeKind::Connected;
            connected.notice.code = 1;
            schedule(now_ + timing_.connect_ms, connected);
            for (const auto& sn : script_) {
                Event ev;
                ev.device = handle;
                ev.notice = sn.notice;
                schedule(now_ + sn.at_ms, ev);
            }
        }
    }
    args["camera"] = info_camera_;
    args["handle"] = handle != 0 ? Json(handle) : Json(nullptr);
    log(Op::Connect, args, r);
    return r;
}

void Model::sdk_close(Op op, std::int64_t handle) {
    const tsim::Fault* f = nullptr;
    const auto fault = begin(op, &f);
    Json args = {{"handle", handle}};
    std::uint32_t r = 0;
    if (fault) {
        args["fault"] = tsim::fault_kind_name(*fault);
        r = f->code;
    } else if (devices_.find(handle) == devices_.end()) {
        r = kErrInvalidHandle;
    } else {
        devices_[handle].open = false;
        std::erase_if(queue_, [&](const auto& entry) { return entry.second.device == handle; });
        if (op == Op::ReleaseDevice) {
            devices_.erase(handle);
        }
    }
    log(op, args, r);
}

std::uint32_t Model::sdk_set_save_info(std::int64_t handle, const CrString& folder) {
    const tsim::Fault* f = nullptr;
    const auto fault = begin(Op::SetSaveInfo, &f);
    Json args = {{"handle", handle}, {"folder", wide_json(folder)}, {"prefix", ""}, {"start", -1}};
    std::uint32_t r = 0;
    if (fault) {
        args["fault"] = tsim::fault_kind_name(*fault);
        r = f->code;
    } else if (!device_open(handle)) {
        r = kErrInvalidHandle;
    } else {
        devices_[handle].folder = folder;
    }
    log(Op::SetSaveInfo, args, r);
    return r;
}

Model::PropRead Model::sdk_get_property(std::int64_t handle, std::uint32_t code) {
    const tsim::Fault* f = nullptr;
    const auto fault = begin(Op::GetSelectDeviceProperties, &f);
    Json args = {{"handle", handle}, {"numCodes", 1}, {"codes", Json::array({code})}};
    if (fault) {
        args["fault"] = tsim::fault_kind_name(*fault);
    }
    PropRead r;
    if (fault == FaultKind::Code) {
        r.result = f->code;
    } else if (!device_open(handle)) {
        r.result = kErrInvalidHandle;
    } else {
        const Camera& cam = cameras_[devices_[handle].camera];
        const auto v = cam.props.find(code);
        const bool found = v != cam.props.end();
        std::uint64_t value = 0;
        if (found) {
            const auto b = cam.report_bits.find(code);
            value = v->second | (b != cam.report_bits.end() ? b->second : 0);
        }
        if (fault == FaultKind::NullOut) {
            r.count = found ? 1 : 0;
        } else if (!found && fault != FaultKind::ZeroCount) {
            r.result = kErrNotSupported;
        } else {
            r.array = true;
            ++arrays_;
            if (fault != FaultKind::ZeroCount) {
                r.count = 1;
                r.first = value;
            }
            args["count"] = r.count;
        }
    }
    log(Op::GetSelectDeviceProperties, args, r.result);
    return r;
}

void Model::sdk_release_properties(std::int64_t handle) {
    const tsim::Fault* f = nullptr;
    const auto fault = begin(Op::ReleaseDeviceProperties, &f);
    Json args = {{"handle", handle}};
    std::uint32_t r = 0;
    if (fault) {
        args["fault"] = tsim::fault_kind_name(*fault);
        r = f->code;
    } else {
        --arrays_;
    }
    log(Op::ReleaseDeviceProperties, args, r);
}

std::uint32_t Model::sdk_set_property(std::int64_t handle, std::uint32_t code, std::uint64_t value,
                                      std::uint32_t type) {
    const tsim::Fault* f = nullptr;
    const auto fault = begin(Op::SetDeviceProperty, &f);
    Json args = {{"handle", handle}, {"code", code}, {"value", value}, {"type", type}};
    std::uint32_t r = 0;
    if (fault) {
        args["fault"] = tsim::fault_kind_name(*fault);
        r = f->code;
    } else if (!device_open(handle)) {
        r = kErrInvalidHandle;
    } else {
        const std::size_t camera = devices_[handle].camera;
        auto& props = cameras_[camera].props;
        const bool typed = code == kHalfPress || code == tsim::kPropIso || code == tsim::kPropFocusMode;
        const std::uint32_t required = code == kHalfPress       ? kTypeButton
                                       : code == tsim::kPropIso ? kTypeValue32
                                                                : kTypeMode16;
        if (props.find(code) == props.end()) {
            r = kErrNotSupported;
        } else if ((typed && type != required) || (code == kHalfPress && value != 1 && value != 2)) {
            r = kErrInvalidParam;
        } else if (timing_.property_ms == 0) {
            props[code] = value;
        } else if (timing_.property_ms > 0) {
            Event effect;
            effect.kind = EvKind::Effect;
            effect.camera = camera;
            effect.code = code;
            effect.value = value;
            schedule(now_ + static_cast<std::uint64_t>(timing_.property_ms), effect);
        }
    }
    log(Op::SetDeviceProperty, args, r);
    return r;
}

std::uint32_t Model::sdk_send_command(std::int64_t handle, std::uint32_t command, std::uint32_t param) {
    const tsim::Fault* f = nullptr;
    const auto fault = begin(Op::SendCommand, &f);
    Json args = {{"handle", handle}, {"command", command}, {"param", param}};
    std::uint32_t r = 0;
    if (fault) {
        args["fault"] = tsim::fault_kind_name(*fault);
        r = f->code;
    } else if (!device_open(handle)) {
        r = kErrInvalidHandle;
    } else if (command != 0) {
        r = kErrNotSupported;
    } else if (param > 1) {
        r = kErrInvalidParam;
    } else if (param == 0) {
        devices_[handle].button_down = false;
    } else if (!devices_[handle].button_down) {
        devices_[handle].button_down = true;
        Event capture;
        capture.kind = EvKind::Capture;
        capture.device = handle;
        schedule(now_ + timing_.capture_ms, capture);
    }
    log(Op::SendCommand, args, r);
    return r;
}

// ---------------------------------------------------------------------------
// The library

void Model::trace(const std::string& piece) {
    if (!piece.empty()) {
        out_->trace.push_back(piece);
    }
}

void Model::on_notice(const tsim::Notice& n) {
    const bool named = !n.null_file;
    switch (n.kind) {
    case tsim::NoticeKind::Connected:
        connected_ = true;
        trace("SONY: camera connected\n");
        return;
    case tsim::NoticeKind::Disconnected:
        connected_ = false;
        trace("SONY: camera disconnected\n");
        return;
    case tsim::NoticeKind::Error:
        connected_ = false;
        trace("SONY: SDK error\n");
        return;
    case tsim::NoticeKind::Warning:
        if (n.code == kCaptured) {
            ++captured_;
            trace("SONY: image captured\n");
        } else {
            char buf[40];
            std::snprintf(buf, sizeof buf, "SONY WARNING: 0x%08X\n", n.code);
            trace(buf);
        }
        return;
    case tsim::NoticeKind::Download:
        ++downloads_;
        if (named) {
            trace("SONY DOWNLOAD COMPLETE: ");
            trace(Utf8(n.file));
            trace("\n");
        }
        return;
    case tsim::NoticeKind::Transfer:
        if (n.code == kStarted) {
            trace("SONY: file transfer started\n");
        } else if (n.code == kCompleted) {
            trace("SONY: file transfer completed\n");
            if (named) {
                trace("SONY FILE: ");
                trace(Utf8(n.file));
                trace("\n");
            }
        } else {
            trace("SONY: file transfer error\n");
        }
        return;
    }
}

void Model::disconnect() {
    if (handle_ != 0) {
        sdk_close(Op::Disconnect, handle_);
        sdk_close(Op::ReleaseDevice, handle_);
        handle_ = 0;
    }
    if (info_held_) {
        info_held_ = false;
        info_camera_ = -1;
        --infos_;
    }
    connected_ = false;
    captured_ = 0;
    downloads_ = 0;
}

bool Model::connect(const std::optional<CrString>& model) {
    if (!initialised_) {
        return false;
    }
    // The flag without a device (a late notice for one no longer held) is not live.
    if (live()) {
        return true;
    }
    const EnumResult list = sdk_enum();
    if (list.result != 0 || !list.list) {
        return false;
    }
    std::optional<std::size_t> chosen;
    if (!model) {
        if (!list.items.empty() && list.items[0].present) {
            chosen = 0;
        }
    } else {
        for (std::size_t i = 0; i < list.items.size(); ++i) {
            const EnumItem& item = list.items[i];
            if (item.present && item.has_model && item.model == *model) {
                chosen = i;
                break;
            }
        }
    }
    if (!chosen) {
        return false;
    }
    if (info_held_) {
        info_held_ = false;
        info_camera_ = -1;
        --infos_;
    }
    int camera = -1;
    info_held_ = sdk_create_info(list.items[*chosen], *chosen, &camera);
    info_camera_ = info_held_ ? camera : -1;
    if (!info_held_) {
        return false;
    }
    // A device left from an earlier connection is closed before the new one opens.
    if (handle_ != 0) {
        sdk_close(Op::Disconnect, handle_);
        sdk_close(Op::ReleaseDevice, handle_);
    }
    handle_ = 0;
    connected_ = false;
    captured_ = 0;
    downloads_ = 0;
    std::int64_t handle = 0;
    if (sdk_connect(&handle) != 0) {
        handle_ = 0;
        info_held_ = false;
        info_camera_ = -1;
        --infos_;
        return false;
    }
    handle_ = handle;
    if (sdk_set_save_info(handle_, kDefaultFolder) != 0) {
        return false;
    }
    for (int i = 0; i < 50; ++i) {
        if (connected_) {
            return true;
        }
        advance(100);
    }
    return connected_;
}

bool Model::model_at(const Step& st) {
    if (!initialised_ || st.null_arg || st.length <= 0 || st.index < 0) {
        return false;
    }
    out_->buffer = CrString(1, 0);
    const EnumResult list = sdk_enum();
    if (list.result != 0 || !list.list) {
        return false;
    }
    const auto index = static_cast<std::size_t>(st.index);
    if (index >= list.items.size()) {
        return false;
    }
    const EnumItem& item = list.items[index];
    if (!item.present || !item.has_model) {
        return false;
    }
    const std::size_t n = std::min(item.model.size(), static_cast<std::size_t>(st.length) - 1);
    CrString written = item.model.substr(0, n);
    written.push_back(0);
    out_->buffer = written;
    return true;
}

std::optional<std::uint64_t> Model::read(std::uint32_t code) {
    if (!live()) {
        return std::nullopt;
    }
    const std::int64_t handle = handle_;
    const PropRead r = sdk_get_property(handle, code);
    if (r.result != 0 || !r.array || r.count < 1) {
        if (r.array) {
            sdk_release_properties(handle);
        }
        return std::nullopt;
    }
    sdk_release_properties(handle);
    return r.first;
}

std::int32_t Model::read_aperture() {
    const auto v = read(tsim::kPropAperture);
    return v ? static_cast<std::int32_t>(*v & 0xFFFF) : -1;
}

std::int32_t Model::read_shutter() {
    const auto v = read(tsim::kPropShutterSpeed);
    return v ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*v & 0xFFFFFFFF)) : -1;
}

std::int32_t Model::read_iso() {
    const auto v = read(tsim::kPropIso);
    return v ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*v & 0xFFFFFFFF)) : -1;
}

std::int32_t Model::read_focus() {
    const auto v = read(tsim::kPropFocusMode);
    if (!v) {
        return -1;
    }
    return *v == 1 ? 1 : *v == 2 ? 0 : 2;
}

bool Model::set_iso(std::uint32_t iso) {
    if (!live() || iso == 0 || iso >= 0xFFFFFF) {
        return false;
    }
    if (sdk_set_property(handle_, tsim::kPropIso, iso & 0xFFFFFF, kTypeValue32) != 0) {
        return false;
    }
    for (int i = 0; i < 20; ++i) {
        advance(100);
        const std::int32_t r = read_iso();
        if (r != -1 && (static_cast<std::uint32_t>(r) & 0xFFFFFF) == iso) {
            return true;
        }
    }
    return false;
}

bool Model::set_focus(std::int32_t mode) {
    if (!live() || (mode != 0 && mode != 1)) {
        return false;
    }
    if (sdk_set_property(handle_, tsim::kPropFocusMode, mode == 0 ? 2 : 1, kTypeMode16) != 0) {
        return false;
    }
    for (int i = 0; i < 20; ++i) {
        advance(100);
        if (read_focus() == mode) {
            return true;
        }
    }
    return false;
}

bool Model::shoot() {
    if (!live()) {
        return false;
    }
    const std::int64_t h = handle_;
    if (sdk_set_property(h, kHalfPress, 2, kTypeButton) != 0) {
        return false;
    }
    advance(500);
    if (sdk_send_command(h, 0, 1) != 0) {
        sdk_set_property(h, kHalfPress, 1, kTypeButton);
        return false;
    }
    advance(35);
    if (sdk_send_command(h, 0, 0) != 0) {
        sdk_set_property(h, kHalfPress, 1, kTypeButton);
        return false;
    }
    advance(1000);
    sdk_set_property(h, kHalfPress, 1, kTypeButton);
    return true;
}

bool Model::shoot_mf() {
    if (!live()) {
        return false;
    }
    if (sdk_send_command(handle_, 0, 1) != 0) {
        return false;
    }
    advance(35);
    return sdk_send_command(handle_, 0, 0) == 0;
}

bool Model::focus_pulse() {
    if (!live()) {
        return false;
    }
    if (sdk_set_property(handle_, kHalfPress, 2, kTypeButton) != 0) {
        return false;
    }
    advance(500);
    return sdk_set_property(handle_, kHalfPress, 1, kTypeButton) == 0;
}

Expectation Model::step(const Step& st) {
    Expectation e;
    out_ = &e;
    std::int64_t r = 0;
    switch (st.act) {
    case Act::Initialize:
        if (initialised_) {
            r = 1;
        } else {
            initialised_ = sdk_init();
            r = initialised_ ? 1 : 0;
        }
        break;
    case Act::Release:
        disconnect();
        if (initialised_) {
            sdk_release();
            initialised_ = false;
        }
        break;
    case Act::GetCameraCount:
        if (!initialised_) {
            r = -1;
        } else {
            const EnumResult list = sdk_enum();
            r = list.result != 0 || !list.list ? -1 : static_cast<std::int64_t>(list.items.size());
        }
        break;
    case Act::GetCameraModelAt:
        r = model_at(st) ? 1 : 0;
        break;
    case Act::ConnectFirstCamera:
        r = connect(std::nullopt) ? 1 : 0;
        break;
    case Act::ConnectCameraByModel:
        r = !st.null_arg && !st.text.empty() && connect(st.text) ? 1 : 0;
        break;
    case Act::Disconnect:
        disconnect();
        break;
    case Act::IsConnected:
        r = connected_ ? 1 : 0;
        break;
    case Act::SetSavePath:
        r = live() && !st.null_arg && !st.text.empty() && sdk_set_save_info(handle_, st.text) == 0 ? 1 : 0;
        break;
    case Act::GetApertureRaw:
        r = read_aperture();
        break;
    case Act::GetShutterSpeedRaw:
        r = read_shutter();
        break;
    case Act::GetIsoRaw:
        r = read_iso();
        break;
    case Act::GetFocusMode:
        r = read_focus();
        break;
    case Act::SetIso:
        r = set_iso(st.value) ? 1 : 0;
        break;
    case Act::SetFocusMode:
        r = set_focus(st.index) ? 1 : 0;
        break;
    case Act::Shoot:
        r = shoot() ? 1 : 0;
        break;
    case Act::ShootMF:
        r = shoot_mf() ? 1 : 0;
        break;
    case Act::AutoFocusPulse:
        r = focus_pulse() ? 1 : 0;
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
        deliver_all(st.notice);
        break;
    case Act::Post: {
        Event ev;
        ev.notice = st.notice;
        schedule(now_ + st.value, ev);
        break;
    }
    case Act::AddFault:
        faults_.push_back(st.fault);
        break;
    case Act::Settle:
        advance(0);
        break;
    case Act::HostSleep:
        advance(st.value);
        break;
    case Act::SetProperty:
        if (st.position < cameras_.size()) {
            cameras_[st.position].props[st.code] = st.prop_value;
        }
        break;
    }
    e.result = r;
    e.t_ms = now_;
    e.connected = connected_;
    e.captured = captured_;
    e.downloads = downloads_;
    e.devices = static_cast<int>(devices_.size());
    e.camera_infos = infos_;
    e.arrays = arrays_;
    out_ = nullptr;
    return e;
}

} // namespace tmodel
