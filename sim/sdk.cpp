// The SDK operations, as the library calls them.
#include "internal.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>

using namespace SCRSDK;
using tsim::FaultKind;
using tsim::Op;
using tsim::detail::CallStart;
using tsim::detail::CameraInfo;
using tsim::detail::CameraList;
using tsim::detail::CameraRecord;
using tsim::detail::Device;
using tsim::detail::Event;
using tsim::detail::EventKind;
using tsim::detail::State;
using tsim::detail::state;

namespace {

using Json = nlohmann::ordered_json;

std::atomic<int> g_property_objects{0};
// Set while the simulator makes or frees the arrays it hands out, which
// count as property arrays, not as caller objects.
thread_local bool t_sim_owned = false;

class SimOwned {
public:
    SimOwned() { t_sim_owned = true; }
    ~SimOwned() { t_sim_owned = false; }
    SimOwned(const SimOwned&) = delete;
    SimOwned& operator=(const SimOwned&) = delete;
};

std::string dump(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json wide_or_null(const CrChar* text) {
    return text == nullptr ? Json(nullptr) : Json(tsim::detail::to_utf8(text));
}

Json hex_or_null(const CrInt8u* bytes, std::size_t n) {
    return bytes == nullptr ? Json(nullptr) : Json(tsim::detail::hex(bytes, n));
}

FaultKind plain_kind(Op op) {
    switch (op) {
    case Op::Init:
    case Op::Release:
        return FaultKind::False;
    case Op::CreateCameraObjectInfo:
        return FaultKind::NullOut;
    default:
        return FaultKind::Code;
    }
}

// The fault of this call, if any, in a kind that applies to the op.
std::optional<FaultKind> fault_of(Op op, const CallStart& c, Json& args) {
    if (!c.fault) {
        return std::nullopt;
    }
    const FaultKind kind = tsim::fault_applies(op, c.fault->kind) ? c.fault->kind : plain_kind(op);
    args["fault"] = tsim::fault_kind_name(kind);
    return kind;
}

std::shared_ptr<Device> open_device_locked(State& s, CrDeviceHandle handle) {
    const auto it = s.devices.find(handle);
    if (it == s.devices.end() || !it->second->connected) {
        return nullptr;
    }
    return it->second;
}

bool same_wide(const CrChar* a, const tsim::CrString& b) {
    if (a == nullptr) {
        return false;
    }
    std::size_t i = 0;
    for (; i < b.size(); ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return a[i] == 0;
}

// Stops at the first difference, so a pointer from a shorter field is read no further.
bool same_bytes(const CrInt8u* a, const std::vector<std::uint8_t>& b, std::size_t n) {
    if (a == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

std::uint32_t longest_serial_locked(const State& s) {
    std::uint32_t n = 0;
    for (const auto& r : s.records) {
        n = std::max(n, r->serial_length);
    }
    return n;
}

CrDataType reported_type(std::uint32_t code) {
    switch (code) {
    case tsim::kPropHalfPress:
        return CrDataType_Button;
    case tsim::kPropFocusMode:
        return CrDataType_Mode16;
    case tsim::kPropAperture:
        return CrDataType_Value16;
    default:
        return CrDataType_Value32;
    }
}

// Value types a write must carry; other codes take any.
std::optional<CrDataType> required_type(std::uint32_t code) {
    switch (code) {
    case tsim::kPropHalfPress:
        return CrDataType_Button;
    case tsim::kPropIso:
        return CrDataType_Value32;
    case tsim::kPropFocusMode:
        return CrDataType_Mode16;
    default:
        return std::nullopt;
    }
}

void load_env_scenario(bool* failed) {
    State& s = state();
    {
        const std::lock_guard lock(s.m);
        if (s.door_touched || s.env_applied) {
            return;
        }
    }
    const char* path = std::getenv("TESSARIN_SIM_SCENARIO");
    if (path != nullptr && *path != 0) {
        tsim::Scenario scenario;
        std::string error;
        if (!tsim::load_scenario_file(path, &scenario, &error)) {
            std::fprintf(stderr, "Cr_Core: scenario %s: %s\n", path, error.c_str());
            *failed = true;
            return;
        }
        tsim::detail::apply_scenario(scenario);
    }
    const std::lock_guard lock(s.m);
    s.env_applied = true;
}

bool init_impl(CrInt32u logType) {
    State& s = state();
    bool env_failed = false;
    load_env_scenario(&env_failed);
    const CallStart c = tsim::detail::begin_call(Op::Init);
    Json args = {{"logType", logType}};
    bool ok = false;
    if (!fault_of(Op::Init, c, args) && !env_failed) {
        const std::lock_guard lock(s.m);
        s.initialized = true;
        ok = true;
    }
    tsim::detail::end_call(Op::Init, c, dump(args), ok ? 1 : 0);
    return ok;
}

bool release_impl() {
    State& s = state();
    const CallStart c = tsim::detail::begin_call(Op::Release);
    Json args = Json::object();
    if (fault_of(Op::Release, c, args)) {
        tsim::detail::end_call(Op::Release, c, dump(args), 0);
        return false;
    }
    std::vector<std::shared_ptr<Device>> open;
    {
        const std::lock_guard lock(s.m);
        s.initialized = false;
        for (const auto& entry : s.devices) {
            entry.second->connected = false;
            open.push_back(entry.second);
        }
        s.queue.clear();
    }
    for (const auto& d : open) {
        d->gate.close();
    }
    tsim::detail::stop_dispatcher();
    tsim::detail::end_call(Op::Release, c, dump(args), 1);
    return true;
}

CrError enum_impl(ICrEnumCameraObjectInfo** cameraList, CrInt8u timeoutSeconds) {
    State& s = state();
    const CallStart c = tsim::detail::begin_call(Op::EnumCameraObjects);
    Json args = {{"timeout", timeoutSeconds}};
    CrError r = CrError_None;
    {
        const std::lock_guard lock(s.m);
        const auto fault = fault_of(Op::EnumCameraObjects, c, args);
        const std::int32_t index = c.fault ? c.fault->index : -1;
        const auto hit = [&](std::size_t i) { return index < 0 || static_cast<std::size_t>(index) == i; };
        if (fault == FaultKind::Code) {
            r = c.fault->code;
        } else if (cameraList == nullptr) {
            r = tsim::kErrInvalidParam;
        } else if (!s.initialized) {
            r = tsim::kErrNotInitialized;
        } else if (fault == FaultKind::NullOut) {
            *cameraList = nullptr;
        } else {
            std::vector<std::unique_ptr<CameraInfo>> items;
            if (fault != FaultKind::ZeroCount) {
                for (std::size_t i = 0; i < s.records.size(); ++i) {
                    if (fault == FaultKind::NullElement && hit(i)) {
                        items.push_back(nullptr);
                        continue;
                    }
                    const bool null_model = fault == FaultKind::NullModel && hit(i);
                    items.push_back(std::make_unique<CameraInfo>(s.records[i], static_cast<int>(i), false, null_model));
                    s.infos[items.back().get()] = static_cast<int>(i);
                }
            }
            args["count"] = items.size();
            *cameraList = new CameraList(std::move(items), s.config_gen);
            ++s.live_lists;
        }
    }
    tsim::detail::end_call(Op::EnumCameraObjects, c, dump(args), r);
    return r;
}

ICrCameraObjectInfo* create_info_impl(const CrChar* makerName, const CrChar* model, CrInt16u productCode,
                                      CrInt32u transport, CrInt32u serialNumberLength, const CrInt8u* serialNumber,
                                      const CrChar* portPath, const CrInt8u* netAddress, const CrInt8u* fingerprint,
                                      CrInt32u pairingFlags) {
    State& s = state();
    const CallStart c = tsim::detail::begin_call(Op::CreateCameraObjectInfo);
    ICrCameraObjectInfo* info = nullptr;
    Json args;
    {
        const std::lock_guard lock(s.m);
        // A length no camera has is not trusted for reading the bytes.
        const bool serial_readable = serialNumberLength <= longest_serial_locked(s);
        int camera = -1;
        for (std::size_t i = 0; i < s.records.size() && camera < 0; ++i) {
            const CameraRecord& rec = *s.records[i];
            if (rec.product_code == productCode && rec.transport == transport &&
                rec.serial_length == serialNumberLength && rec.pairing_flags == pairingFlags &&
                same_wide(makerName, rec.maker) && same_wide(model, rec.model) && same_wide(portPath, rec.port_path) &&
                same_bytes(serialNumber, rec.serial, rec.serial_length) &&
                same_bytes(netAddress, rec.net_address, tsim::detail::kNetAddressLength) &&
                same_bytes(fingerprint, rec.fingerprint, tsim::detail::kFingerprintLength)) {
                camera = static_cast<int>(i);
            }
        }
        args = {{"maker", wide_or_null(makerName)},
                {"model", wide_or_null(model)},
                {"productCode", productCode},
                {"transport", transport},
                {"serialLength", serialNumberLength},
                {"serial", serial_readable ? hex_or_null(serialNumber, serialNumberLength) : Json("?")},
                {"portPath", wide_or_null(portPath)},
                {"netAddress", hex_or_null(netAddress, tsim::detail::kNetAddressLength)},
                {"fingerprint", hex_or_null(fingerprint, tsim::detail::kFingerprintLength)},
                {"pairingFlags", pairingFlags},
                {"camera", camera}};
        if (!fault_of(Op::CreateCameraObjectInfo, c, args) && s.initialized) {
            std::shared_ptr<const CameraRecord> record;
            if (camera >= 0) {
                record = s.records[static_cast<std::size_t>(camera)];
            } else {
                auto copy = std::make_shared<CameraRecord>();
                copy->maker = makerName != nullptr ? tsim::CrString(makerName) : tsim::CrString();
                copy->model = model != nullptr ? tsim::CrString(model) : tsim::CrString();
                copy->port_path = portPath != nullptr ? tsim::CrString(portPath) : tsim::CrString();
                copy->product_code = productCode;
                copy->transport = transport;
                copy->pairing_flags = pairingFlags;
                if (serial_readable && serialNumber != nullptr) {
                    copy->serial.assign(serialNumber, serialNumber + serialNumberLength);
                    copy->serial_length = serialNumberLength;
                }
                record = std::move(copy);
            }
            auto* made = new CameraInfo(std::move(record), camera, true, false, s.config_gen);
            s.infos[made] = camera;
            ++s.live_infos;
            info = made;
        }
    }
    tsim::detail::end_call(Op::CreateCameraObjectInfo, c, dump(args), info != nullptr ? 1 : 0);
    return info;
}

CrError connect_impl(ICrCameraObjectInfo* cameraInfo, IDeviceCallback* callback, CrDeviceHandle* deviceHandle,
                     CrInt32u controlMode, CrInt32u reconnect, const char* userId, const char* userPassword,
                     const char* fingerprint, CrInt32u fingerprintSize, CrInt64u reserved) {
    State& s = state();
    const CallStart c = tsim::detail::begin_call(Op::Connect);
    Json args = {{"controlMode", controlMode},
                 {"reconnect", reconnect},
                 {"userId", userId == nullptr ? Json(nullptr) : Json(std::string(userId))},
                 // Never the password itself.
                 {"password", userPassword == nullptr ? Json(nullptr) : Json("***")},
                 {"fingerprint", fingerprint == nullptr
                                     ? Json(nullptr)
                                     : Json(tsim::detail::hex(reinterpret_cast<const std::uint8_t*>(fingerprint),
                                                              std::min<std::size_t>(fingerprintSize, 256)))},
                 {"fingerprintSize", fingerprintSize},
                 {"reserved", reserved}};
    CrError r = CrError_None;
    int camera = -1;
    CrDeviceHandle handle = 0;
    bool settle_before_return = false;
    {
        const std::lock_guard lock(s.m);
        const auto it = s.infos.find(cameraInfo);
        if (it != s.infos.end()) {
            camera = it->second;
        }
        const auto fault = fault_of(Op::Connect, c, args);
        if (fault == FaultKind::Code) {
            r = c.fault->code;
        } else if (!s.initialized) {
            r = tsim::kErrNotInitialized;
        } else if (cameraInfo == nullptr || callback == nullptr || deviceHandle == nullptr) {
            r = tsim::kErrInvalidParam;
        } else if (it == s.infos.end()) {
            r = tsim::kErrInvalidHandle;
            args["info"] = "unknown";
        } else if (camera < 0 || static_cast<std::size_t>(camera) >= s.records.size()) {
            r = tsim::kErrNoSuchCamera;
        } else if (fault == FaultKind::NullOut) {
            // Success without a handle.
        } else {
            const auto pos = static_cast<std::size_t>(camera);
            for (const auto& entry : s.devices) {
                if (entry.second->camera == pos && entry.second->connected) {
                    r = tsim::kErrBusy;
                }
            }
            if (r == CrError_None) {
                auto device = std::make_shared<Device>();
                handle = s.next_handle++;
                device->handle = handle;
                device->camera = pos;
                device->callback = callback;
                s.devices[handle] = device;
                *deviceHandle = handle;
                const std::uint64_t now = tsim::detail::now_locked(s);
                Event connected;
                connected.device = device;
                connected.notice.kind = tsim::NoticeKind::Connected;
                connected.notice.code = 1;
                const bool at_once = s.scenario.timing.connect_before_return;
                tsim::detail::schedule_locked(s, at_once ? now : now + s.scenario.timing.connect_ms,
                                              std::move(connected));
                settle_before_return = at_once;
                for (const auto& scripted : s.scenario.script) {
                    Event ev;
                    ev.device = device;
                    ev.notice = scripted.notice;
                    tsim::detail::schedule_locked(s, now + scripted.at_ms, std::move(ev));
                }
            }
        }
    }
    args["camera"] = camera;
    args["handle"] = handle != 0 ? Json(handle) : Json(nullptr);
    tsim::detail::end_call(Op::Connect, c, dump(args), r);
    if (settle_before_return) {
        tsim::settle();
    }
    return r;
}

CrError close_impl(Op op, CrDeviceHandle deviceHandle) {
    State& s = state();
    const CallStart c = tsim::detail::begin_call(op);
    Json args = {{"handle", deviceHandle}};
    CrError r = CrError_None;
    std::shared_ptr<Device> device;
    {
        const std::lock_guard lock(s.m);
        const auto it = s.devices.find(deviceHandle);
        if (fault_of(op, c, args)) {
            r = c.fault->code;
        } else if (it == s.devices.end()) {
            r = tsim::kErrInvalidHandle;
        } else {
            device = it->second;
            device->connected = false;
            tsim::detail::drop_device_events_locked(s, *device);
            if (op == Op::ReleaseDevice) {
                s.devices.erase(it);
            }
        }
    }
    if (device) {
        device->gate.close();
    }
    tsim::detail::end_call(op, c, dump(args), r);
    return r;
}

CrError save_info_impl(CrDeviceHandle deviceHandle, const CrChar* folder, const CrChar* prefix, CrInt32s startNumber) {
    State& s = state();
    const CallStart c = tsim::detail::begin_call(Op::SetSaveInfo);
    Json args = {{"handle", deviceHandle},
                 {"folder", wide_or_null(folder)},
                 {"prefix", wide_or_null(prefix)},
                 {"start", startNumber}};
    CrError r = CrError_None;
    {
        const std::lock_guard lock(s.m);
        const auto device = open_device_locked(s, deviceHandle);
        if (fault_of(Op::SetSaveInfo, c, args)) {
            r = c.fault->code;
        } else if (!device) {
            r = tsim::kErrInvalidHandle;
        } else if (folder == nullptr) {
            r = tsim::kErrInvalidParam;
        } else {
            device->folder = folder;
        }
    }
    tsim::detail::end_call(Op::SetSaveInfo, c, dump(args), r);
    return r;
}

CrError get_props_impl(CrDeviceHandle deviceHandle, CrInt32u numCodes, CrInt32u* codes, CrDeviceProperty** properties,
                       CrInt32s* numProperties) {
    State& s = state();
    const CallStart c = tsim::detail::begin_call(Op::GetSelectDeviceProperties);
    Json logged = Json::array();
    if (codes != nullptr) {
        for (CrInt32u i = 0; i < numCodes && i < 64; ++i) {
            logged.push_back(codes[i]);
        }
    }
    Json args = {
        {"handle", deviceHandle}, {"numCodes", numCodes}, {"codes", codes == nullptr ? Json(nullptr) : logged}};
    CrError r = CrError_None;
    {
        const std::lock_guard lock(s.m);
        const auto device = open_device_locked(s, deviceHandle);
        const auto fault = fault_of(Op::GetSelectDeviceProperties, c, args);
        if (fault == FaultKind::Code) {
            r = c.fault->code;
        } else if (properties == nullptr || numProperties == nullptr || numCodes == 0 || codes == nullptr) {
            r = tsim::kErrInvalidParam;
        } else if (!device) {
            r = tsim::kErrInvalidHandle;
        } else {
            const auto& values = s.props[device->camera];
            const auto& bits = s.scenario.cameras[device->camera].report_bits;
            std::vector<std::pair<std::uint32_t, std::uint64_t>> found;
            for (CrInt32u i = 0; i < numCodes; ++i) {
                const auto v = values.find(codes[i]);
                if (v != values.end()) {
                    const auto b = bits.find(codes[i]);
                    found.emplace_back(codes[i], v->second | (b != bits.end() ? b->second : 0U));
                }
            }
            if (fault == FaultKind::NullOut) {
                *properties = nullptr;
                *numProperties = static_cast<CrInt32s>(found.size());
            } else if (found.empty() && fault != FaultKind::ZeroCount) {
                r = tsim::kErrNotSupported;
            } else {
                if (fault == FaultKind::ZeroCount) {
                    found.clear();
                }
                CrDeviceProperty* array = nullptr;
                {
                    const SimOwned owned;
                    array = new CrDeviceProperty[std::max<std::size_t>(found.size(), 1)];
                }
                for (std::size_t i = 0; i < found.size(); ++i) {
                    array[i].SetCode(found[i].first);
                    array[i].SetCurrentValue(found[i].second);
                    array[i].SetValueType(reported_type(found[i].first));
                }
                s.arrays[array] = State::Array{deviceHandle, s.config_gen};
                ++s.live_arrays;
                *properties = array;
                *numProperties = static_cast<CrInt32s>(found.size());
                args["count"] = found.size();
            }
        }
    }
    tsim::detail::end_call(Op::GetSelectDeviceProperties, c, dump(args), r);
    return r;
}

CrError release_props_impl(CrDeviceHandle deviceHandle, CrDeviceProperty* properties) {
    State& s = state();
    const CallStart c = tsim::detail::begin_call(Op::ReleaseDeviceProperties);
    Json args = {{"handle", deviceHandle}};
    CrError r = CrError_None;
    {
        const std::lock_guard lock(s.m);
        const auto it = s.arrays.find(properties);
        if (fault_of(Op::ReleaseDeviceProperties, c, args)) {
            r = c.fault->code;
        } else if (properties == nullptr || it == s.arrays.end()) {
            r = tsim::kErrInvalidParam;
        } else if (it->second.handle != deviceHandle) {
            r = tsim::kErrInvalidHandle;
        } else {
            if (it->second.config == s.config_gen) {
                --s.live_arrays;
            }
            s.arrays.erase(it);
            const SimOwned owned;
            delete[] properties;
        }
    }
    tsim::detail::end_call(Op::ReleaseDeviceProperties, c, dump(args), r);
    return r;
}

CrError set_prop_impl(CrDeviceHandle deviceHandle, CrDeviceProperty* property) {
    State& s = state();
    const CallStart c = tsim::detail::begin_call(Op::SetDeviceProperty);
    Json args = {{"handle", deviceHandle}};
    if (property != nullptr) {
        args["code"] = property->GetCode();
        args["value"] = property->GetCurrentValue();
        args["type"] = static_cast<std::uint32_t>(property->GetValueType());
    } else {
        args["property"] = nullptr;
    }
    CrError r = CrError_None;
    {
        const std::lock_guard lock(s.m);
        const auto device = open_device_locked(s, deviceHandle);
        if (fault_of(Op::SetDeviceProperty, c, args)) {
            r = c.fault->code;
        } else if (property == nullptr) {
            r = tsim::kErrInvalidParam;
        } else if (!device) {
            r = tsim::kErrInvalidHandle;
        } else {
            const std::uint32_t code = property->GetCode();
            const std::uint64_t value = property->GetCurrentValue();
            const auto required = required_type(code);
            auto& values = s.props[device->camera];
            if (values.find(code) == values.end()) {
                r = tsim::kErrNotSupported;
            } else if ((required && *required != property->GetValueType()) ||
                       (code == tsim::kPropHalfPress && value != tsim::kHalfPressReleased &&
                        value != tsim::kHalfPressEngaged)) {
                r = tsim::kErrInvalidParam;
            } else if (s.scenario.timing.property_ms == 0) {
                values[code] = value;
            } else if (s.scenario.timing.property_ms > 0) {
                Event effect;
                effect.kind = EventKind::Effect;
                effect.camera = device->camera;
                effect.code = code;
                effect.value = value;
                tsim::detail::schedule_locked(
                    s, tsim::detail::now_locked(s) + static_cast<std::uint64_t>(s.scenario.timing.property_ms),
                    std::move(effect));
            }
        }
    }
    tsim::detail::end_call(Op::SetDeviceProperty, c, dump(args), r);
    return r;
}

CrError command_impl(CrDeviceHandle deviceHandle, CrInt32u commandId, CrInt16u parameter) {
    State& s = state();
    const CallStart c = tsim::detail::begin_call(Op::SendCommand);
    Json args = {{"handle", deviceHandle}, {"command", commandId}, {"param", parameter}};
    CrError r = CrError_None;
    {
        const std::lock_guard lock(s.m);
        const auto device = open_device_locked(s, deviceHandle);
        if (fault_of(Op::SendCommand, c, args)) {
            r = c.fault->code;
        } else if (!device) {
            r = tsim::kErrInvalidHandle;
        } else if (commandId != tsim::kCmdRelease) {
            r = tsim::kErrNotSupported;
        } else if (parameter != tsim::kReleaseDown && parameter != tsim::kReleaseUp) {
            r = tsim::kErrInvalidParam;
        } else if (parameter == tsim::kReleaseUp) {
            device->button_down = false;
        } else if (!device->button_down) {
            // One picture per press; pressing again while held takes none.
            device->button_down = true;
            Event capture;
            capture.kind = EventKind::Capture;
            capture.device = device;
            capture.shot = s.next_shot++;
            tsim::detail::schedule_locked(s, tsim::detail::now_locked(s) + s.scenario.timing.capture_ms,
                                          std::move(capture));
        }
    }
    tsim::detail::end_call(Op::SendCommand, c, dump(args), r);
    return r;
}

// Something went wrong inside the simulator itself (out of memory, ...).
constexpr CrError kErrInternal = 0x80FF;

} // namespace

namespace tsim::detail {
int property_objects() {
    return g_property_objects.load();
}
} // namespace tsim::detail

namespace SCRSDK {

CrDeviceProperty::CrDeviceProperty() : code_(0), valueType_(static_cast<CrDataType>(0)), currentValue_(0) {
    if (!t_sim_owned) {
        ++g_property_objects;
    }
}

CrDeviceProperty::~CrDeviceProperty() {
    if (!t_sim_owned) {
        --g_property_objects;
    }
}

CrDeviceProperty::CrDeviceProperty(const CrDeviceProperty& other)
    : code_(other.code_), valueType_(other.valueType_), currentValue_(other.currentValue_) {
    if (!t_sim_owned) {
        ++g_property_objects;
    }
}

CrDeviceProperty& CrDeviceProperty::operator=(const CrDeviceProperty& other) = default;

void CrDeviceProperty::SetCode(CrInt32u code) {
    code_ = code;
}
CrInt32u CrDeviceProperty::GetCode() const {
    return code_;
}
void CrDeviceProperty::SetCurrentValue(CrInt64u value) {
    currentValue_ = value;
}
CrInt64u CrDeviceProperty::GetCurrentValue() const {
    return currentValue_;
}
void CrDeviceProperty::SetValueType(CrDataType type) {
    valueType_ = type;
}
CrDataType CrDeviceProperty::GetValueType() const {
    return valueType_;
}

bool Init(CrInt32u logType) {
    try {
        return init_impl(logType);
    } catch (...) {
        return false;
    }
}

bool Release() {
    try {
        return release_impl();
    } catch (...) {
        return false;
    }
}

CrError EnumCameraObjects(ICrEnumCameraObjectInfo** cameraList, CrInt8u timeoutSeconds) {
    try {
        return enum_impl(cameraList, timeoutSeconds);
    } catch (...) {
        return kErrInternal;
    }
}

ICrCameraObjectInfo* CreateCameraObjectInfo(const CrChar* makerName, const CrChar* model, CrInt16u productCode,
                                            CrInt32u transport, CrInt32u serialNumberLength,
                                            const CrInt8u* serialNumber, const CrChar* portPath,
                                            const CrInt8u* netAddress, const CrInt8u* fingerprint,
                                            CrInt32u pairingFlags) {
    try {
        return create_info_impl(makerName, model, productCode, transport, serialNumberLength, serialNumber, portPath,
                                netAddress, fingerprint, pairingFlags);
    } catch (...) {
        return nullptr;
    }
}

CrError Connect(ICrCameraObjectInfo* cameraInfo, IDeviceCallback* callback, CrDeviceHandle* deviceHandle,
                CrInt32u controlMode, CrInt32u reconnect, const char* userId, const char* userPassword,
                const char* fingerprint, CrInt32u fingerprintSize, CrInt64u reserved) {
    try {
        return connect_impl(cameraInfo, callback, deviceHandle, controlMode, reconnect, userId, userPassword,
                            fingerprint, fingerprintSize, reserved);
    } catch (...) {
        return kErrInternal;
    }
}

CrError Disconnect(CrDeviceHandle deviceHandle) {
    try {
        return close_impl(Op::Disconnect, deviceHandle);
    } catch (...) {
        return kErrInternal;
    }
}

CrError ReleaseDevice(CrDeviceHandle deviceHandle) {
    try {
        return close_impl(Op::ReleaseDevice, deviceHandle);
    } catch (...) {
        return kErrInternal;
    }
}

CrError SetSaveInfo(CrDeviceHandle deviceHandle, const CrChar* folder, const CrChar* prefix, CrInt32s startNumber) {
    try {
        return save_info_impl(deviceHandle, folder, prefix, startNumber);
    } catch (...) {
        return kErrInternal;
    }
}

CrError GetSelectDeviceProperties(CrDeviceHandle deviceHandle, CrInt32u numCodes, CrInt32u* codes,
                                  CrDeviceProperty** properties, CrInt32s* numProperties) {
    try {
        return get_props_impl(deviceHandle, numCodes, codes, properties, numProperties);
    } catch (...) {
        return kErrInternal;
    }
}

CrError ReleaseDeviceProperties(CrDeviceHandle deviceHandle, CrDeviceProperty* properties) {
    try {
        return release_props_impl(deviceHandle, properties);
    } catch (...) {
        return kErrInternal;
    }
}

CrError SetDeviceProperty(CrDeviceHandle deviceHandle, CrDeviceProperty* property) {
    try {
        return set_prop_impl(deviceHandle, property);
    } catch (...) {
        return kErrInternal;
    }
}

CrError SendCommand(CrDeviceHandle deviceHandle, CrInt32u commandId, CrInt16u parameter) {
    try {
        return command_impl(deviceHandle, commandId, parameter);
    } catch (...) {
        return kErrInternal;
    }
}

} // namespace SCRSDK
