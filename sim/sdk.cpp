// The SDK operations, as the library calls them.
#include "sim/internal.h"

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
using tsim::detail::GlobalState;
using tsim::detail::State;

namespace {

using Json = nlohmann::ordered_json;

// Atomic because callers create and destroy properties on their own threads without taking the
// state lock.
std::atomic<int> g_propertyObjects{0};
// Set while the simulator makes or frees the arrays it hands out, which
// count as property arrays, not as caller objects.
thread_local bool g_simOwned = false;

// Sets the flag for one scope, so it is cleared even when an allocation throws. The destructor
// clears it rather than restoring the earlier value, so two of these must not be nested on one
// thread.
class SimOwned {
public:
    SimOwned() { g_simOwned = true; }
    ~SimOwned() { g_simOwned = false; }
    SimOwned(const SimOwned&) = delete;
    SimOwned& operator=(const SimOwned&) = delete;
};

// Writes one line. Bytes that are not valid UTF-8 are replaced instead of making dump throw, which
// matters because ConnectImpl passes on the caller's userId as it comes.
std::string Dump(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Keeps a null pointer (null in the log) apart from an empty string ("").
Json WideOrNull(const CrChar* text) {
    return text == nullptr ? Json(nullptr) : Json(tsim::detail::ToUtf8(text));
}

// Reads `n` bytes when the pointer is not null, so the caller must know that many are there.
Json HexOrNull(const CrInt8u* bytes, std::size_t n) {
    return bytes == nullptr ? Json(nullptr) : Json(tsim::detail::Hex(bytes, n));
}

// The failure each op can express through its return type: a bool gives False, a returned pointer
// NullOut, and the rest an error code. FaultOf falls back on it when a fault's own kind does not
// apply.
FaultKind PlainKind(Op op) {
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
std::optional<FaultKind> FaultOf(Op op, const CallStart& c, Json& args) {
    if (!c.fault) {
        return std::nullopt;
    }
    // The kind used is also written into `args`, so this must run before the arguments are dumped
    // for the log. Callers therefore ask for the fault before their own checks, even where only
    // its presence matters.
    const FaultKind kind = tsim::FaultApplies(op, c.fault->kind) ? c.fault->kind : PlainKind(op);
    args["fault"] = tsim::FaultKindName(kind);
    return kind;
}

// Null for an unknown handle and also for a device that was disconnected but is still in the map.
// CloseImpl searches the map directly instead, so that a disconnected device can still be
// released.
std::shared_ptr<Device> OpenDeviceLocked(State& s, CrDeviceHandle handle) {
    const auto it = s.devices.find(handle);
    if (it == s.devices.end() || !it->second->connected) {
        return nullptr;
    }
    return it->second;
}

// Reads `a` no further than its terminator. Against "ABC", the text "AB" fails at its terminator,
// and "ABCD" fails at the last check because a 'D' stands where the end should be. Null matches
// nothing, not even an empty string.
bool SameWide(const CrChar* a, const tsim::CrString& b) {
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
bool SameBytes(const CrInt8u* a, const std::vector<std::uint8_t>& b, std::size_t n) {
    // Null never matches, even for n = 0. `b` must hold at least `n` bytes, as its size is not
    // checked.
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

// The bound CreateInfoImpl puts on a caller's serial length. It is 0 without records, so then no
// serial byte is read.
std::uint32_t LongestSerialLocked(const State& s) {
    std::uint32_t n = 0;
    for (const auto& r : s.records) {
        n = std::max(n, r->serialLength);
    }
    return n;
}

// The type GetPropsImpl puts on what it returns. It is not the same table as RequiredType: the
// aperture is reported as Value16, yet a write to it is accepted with any type.
CrDataType ReportedType(std::uint32_t code) {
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
std::optional<CrDataType> RequiredType(std::uint32_t code) {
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

// Applies the scenario file named in the environment, at the first Init. The lock is taken once to
// check and once to mark, so it is not held while the file is read and applied.
void LoadEnvScenario(bool* failed) {
    State& s = GlobalState();
    {
        const std::lock_guard lock(s.m);
        // Either flag means the environment is not consulted, so a file cannot replace a state
        // that is already settled.
        if (s.doorTouched || s.envApplied) {
            return;
        }
    }
    const char* path = std::getenv("TESSARIN_SIM_SCENARIO");
    if (path != nullptr && *path != 0) {
        tsim::Scenario scenario;
        std::string error;
        if (!tsim::LoadScenarioFile(path, &scenario, &error)) {
            // envApplied stays false on this path, so the next Init tries the file again. The
            // caller learns of the failure through `failed` and makes Init return false.
            std::fprintf(stderr, "Cr_Core: scenario %s: %s\n", path, error.c_str());
            *failed = true;
            return;
        }
        tsim::detail::ApplyScenario(scenario);
    }
    const std::lock_guard lock(s.m);
    // Also set when the variable is missing or empty, so setting it after the first Init has no
    // effect while the mark stands.
    s.envApplied = true;
}

bool InitImpl(CrInt32u logType) {
    State& s = GlobalState();
    bool envFailed = false;
    // Comes before BeginCall so that a fault the file defines for Init can already strike this
    // very call.
    LoadEnvScenario(&envFailed);
    const CallStart c = tsim::detail::BeginCall(Op::Init);
    Json args = {{"logType", logType}};
    bool ok = false;
    // FaultOf stands first so that a fault reaches the log even when the file failed too. A
    // repeated Init is not refused; it sets the flag again and succeeds.
    if (!FaultOf(Op::Init, c, args) && !envFailed) {
        const std::lock_guard lock(s.m);
        s.initialized = true;
        ok = true;
    }
    tsim::detail::EndCall(Op::Init, c, Dump(args), ok ? 1 : 0);
    return ok;
}

bool ReleaseImpl() {
    State& s = GlobalState();
    const CallStart c = tsim::detail::BeginCall(Op::Release);
    Json args = Json::object();
    // A faulted Release changes nothing: devices stay connected and the queue is kept, so the
    // caller can try again.
    if (FaultOf(Op::Release, c, args)) {
        tsim::detail::EndCall(Op::Release, c, Dump(args), 0);
        return false;
    }
    // Holds the devices so their gates can be closed after the lock is let go. The other
    // operations need that lock, and closing a gate should not keep them out.
    std::vector<std::shared_ptr<Device>> open;
    {
        const std::lock_guard lock(s.m);
        s.initialized = false;
        // Devices are marked disconnected but stay in the map, so their handles remain known and
        // ReleaseDevice still works on them afterwards.
        for (const auto& entry : s.devices) {
            entry.second->connected = false;
            open.push_back(entry.second);
        }
        // Drops what was still due, such as notices, captures and delayed property writes, before
        // the dispatcher is stopped.
        s.queue.clear();
    }
    for (const auto& d : open) {
        d->gate.Close();
    }
    tsim::detail::StopDispatcher();
    tsim::detail::EndCall(Op::Release, c, Dump(args), 1);
    return true;
}

// Builds a list from the records present now; the timeout is only logged and nothing waits for it.
// An injected error code comes before the argument and state checks, and the list-shaping faults
// come after them.
CrError EnumImpl(ICrEnumCameraObjectInfo** cameraList, CrInt8u timeoutSeconds) {
    State& s = GlobalState();
    const CallStart c = tsim::detail::BeginCall(Op::EnumCameraObjects);
    Json args = {{"timeout", timeoutSeconds}};
    CrError r = CrError_None;
    {
        const std::lock_guard lock(s.m);
        const auto fault = FaultOf(Op::EnumCameraObjects, c, args);
        const std::int32_t index = c.fault ? c.fault->index : -1;
        // With a negative index each record is hit; with index 1 only the second is. An index past
        // the last record hits none, so the list comes out ordinary.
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
                    // The null takes the record's place, so the count and the positions of the
                    // others do not change.
                    if (fault == FaultKind::NullElement && hit(i)) {
                        items.push_back(nullptr);
                        continue;
                    }
                    const bool nullModel = fault == FaultKind::NullModel && hit(i);
                    items.push_back(std::make_unique<CameraInfo>(s.records[i], static_cast<int>(i), false, nullModel));
                    // Registers the info by address with its camera position. ConnectImpl relies
                    // on this entry to recognise a pointer before touching what it points to.
                    s.infos[items.back().get()] = static_cast<int>(i);
                }
            }
            // Must be read before `items` is moved into the list, after which its size says
            // nothing.
            args["count"] = items.size();
            *cameraList = new CameraList(std::move(items), s.configGen);
            ++s.liveLists;
        }
    }
    tsim::detail::EndCall(Op::EnumCameraObjects, c, Dump(args), r);
    return r;
}

// Gives back a description that Connect can use when the values fit a known camera. Values that
// fit none still produce an info, but with camera -1, which Connect answers with kErrNoSuchCamera.
ICrCameraObjectInfo* CreateInfoImpl(const CrChar* makerName, const CrChar* model, CrInt16u productCode,
                                    CrInt32u transport, CrInt32u serialNumberLength, const CrInt8u* serialNumber,
                                    const CrChar* portPath, const CrInt8u* netAddress, const CrInt8u* fingerprint,
                                    CrInt32u pairingFlags) {
    State& s = GlobalState();
    const CallStart c = tsim::detail::BeginCall(Op::CreateCameraObjectInfo);
    ICrCameraObjectInfo* info = nullptr;
    Json args;
    {
        const std::lock_guard lock(s.m);
        // A length no camera has is not trusted for reading the bytes.
        const bool serialReadable = serialNumberLength <= LongestSerialLocked(s);
        int camera = -1;
        for (std::size_t i = 0; i < s.records.size() && camera < 0; ++i) {
            const CameraRecord& rec = *s.records[i];
            // All the fields must agree. The length is compared before the serial bytes, so those
            // are read only when the caller's length equals the record's. The loop ends at the
            // first match.
            if (rec.productCode == productCode && rec.transport == transport &&
                rec.serialLength == serialNumberLength && rec.pairingFlags == pairingFlags &&
                SameWide(makerName, rec.maker) && SameWide(model, rec.model) && SameWide(portPath, rec.portPath) &&
                SameBytes(serialNumber, rec.serial, rec.serialLength) &&
                SameBytes(netAddress, rec.netAddress, tsim::detail::kNetAddressLength) &&
                SameBytes(fingerprint, rec.fingerprint, tsim::detail::kFingerprintLength)) {
                camera = static_cast<int>(i);
            }
        }
        // Built before the outcome is known, so refused calls show what was passed too. A serial
        // whose length was not accepted is logged as "?" without being read.
        args = {{"maker", WideOrNull(makerName)},
                {"model", WideOrNull(model)},
                {"productCode", productCode},
                {"transport", transport},
                {"serialLength", serialNumberLength},
                {"serial", serialReadable ? HexOrNull(serialNumber, serialNumberLength) : Json("?")},
                {"portPath", WideOrNull(portPath)},
                {"netAddress", HexOrNull(netAddress, tsim::detail::kNetAddressLength)},
                {"fingerprint", HexOrNull(fingerprint, tsim::detail::kFingerprintLength)},
                {"pairingFlags", pairingFlags},
                {"camera", camera}};
        // FaultOf is asked first so that the fault is logged even before Init. In both cases
        // `info` stays null and that is what the caller gets.
        if (!FaultOf(Op::CreateCameraObjectInfo, c, args) && s.initialized) {
            std::shared_ptr<const CameraRecord> record;
            if (camera >= 0) {
                // Shares the camera's own record, so a match costs no copy and the record lives as
                // long as the info does.
                record = s.records[static_cast<std::size_t>(camera)];
            } else {
                auto copy = std::make_shared<CameraRecord>();
                copy->maker = makerName != nullptr ? tsim::CrString(makerName) : tsim::CrString();
                copy->model = model != nullptr ? tsim::CrString(model) : tsim::CrString();
                copy->portPath = portPath != nullptr ? tsim::CrString(portPath) : tsim::CrString();
                copy->productCode = productCode;
                copy->transport = transport;
                copy->pairingFlags = pairingFlags;
                // When the serial was not read, bytes and length both keep their defaults and so
                // still agree with each other.
                if (serialReadable && serialNumber != nullptr) {
                    copy->serial.assign(serialNumber, serialNumber + serialNumberLength);
                    copy->serialLength = serialNumberLength;
                }
                record = std::move(copy);
            }
            auto* made = new CameraInfo(std::move(record), camera, true, false, s.configGen);
            s.infos[made] = camera;
            ++s.liveInfos;
            info = made;
        }
    }
    tsim::detail::EndCall(Op::CreateCameraObjectInfo, c, Dump(args), info != nullptr ? 1 : 0);
    return info;
}

// Opens a device for a registered info, hands out a new handle and schedules the notices that
// follow. A return of CrError_None only means the request was accepted; the Connected notice
// arrives as an event.
CrError ConnectImpl(ICrCameraObjectInfo* cameraInfo, IDeviceCallback* callback, CrDeviceHandle* deviceHandle,
                    CrInt32u controlMode, CrInt32u reconnect, const char* userId, const char* userPassword,
                    const char* fingerprint, CrInt32u fingerprintSize, CrInt64u reserved) {
    State& s = GlobalState();
    const CallStart c = tsim::detail::BeginCall(Op::Connect);
    // At most 256 bytes of the fingerprint go into the log, however large the size given. The full
    // size is logged beside it.
    Json args = {{"controlMode", controlMode},
                 {"reconnect", reconnect},
                 {"userId", userId == nullptr ? Json(nullptr) : Json(std::string(userId))},
                 // Never the password itself.
                 {"password", userPassword == nullptr ? Json(nullptr) : Json("***")},
                 {"fingerprint", fingerprint == nullptr
                                     ? Json(nullptr)
                                     : Json(tsim::detail::Hex(reinterpret_cast<const std::uint8_t*>(fingerprint),
                                                              std::min<std::size_t>(fingerprintSize, 256)))},
                 {"fingerprintSize", fingerprintSize},
                 {"reserved", reserved}};
    CrError r = CrError_None;
    int camera = -1;
    CrDeviceHandle handle = 0;
    bool settleBeforeReturn = false;
    {
        const std::lock_guard lock(s.m);
        // Looks the pointer up by address only. An unknown or null pointer is thus answered
        // without being dereferenced.
        const auto it = s.infos.find(cameraInfo);
        if (it != s.infos.end()) {
            // Taken before the checks, so the log names the camera even when the call is refused.
            camera = it->second;
        }
        const auto fault = FaultOf(Op::Connect, c, args);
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
            // A camera has at most one connected device. Devices that were disconnected but not
            // released remain in the map and do not block a new connection.
            for (const auto& entry : s.devices) {
                if (entry.second->camera == pos && entry.second->connected) {
                    r = tsim::kErrBusy;
                }
            }
            if (r == CrError_None) {
                auto device = std::make_shared<Device>();
                // The counter only moves forward here, so a handle released earlier is not given
                // out again by the next Connect.
                handle = s.nextHandle++;
                device->handle = handle;
                device->camera = pos;
                device->callback = callback;
                s.devices[handle] = device;
                *deviceHandle = handle;
                const std::uint64_t now = tsim::detail::NowLocked(s);
                Event connected;
                connected.device = device;
                connected.notice.kind = tsim::NoticeKind::Connected;
                connected.notice.code = 1;
                // With connectBeforeReturn the notice is due at once and connectMs is not used.
                const bool atOnce = s.scenario.timing.connectBeforeReturn;
                tsim::detail::ScheduleLocked(s, atOnce ? now : now + s.scenario.timing.connectMs, std::move(connected));
                settleBeforeReturn = atOnce;
                // Script times count from this call, not from the Connected notice. With connectMs
                // 300, an entry at 100 is due 200 ms before the connection is reported. The script
                // is scheduled anew on each successful connect.
                for (const auto& scripted : s.scenario.script) {
                    Event ev;
                    ev.device = device;
                    ev.notice = scripted.notice;
                    tsim::detail::ScheduleLocked(s, now + scripted.atMs, std::move(ev));
                }
            }
        }
    }
    args["camera"] = camera;
    args["handle"] = handle != 0 ? Json(handle) : Json(nullptr);
    tsim::detail::EndCall(Op::Connect, c, Dump(args), r);
    // Done last, with the lock free and the handle already stored, so that callbacks for what is
    // due can use the SDK and the new handle.
    if (settleBeforeReturn) {
        tsim::Settle();
    }
    return r;
}

// Serves Disconnect and ReleaseDevice. Both end the connection; only ReleaseDevice forgets the
// handle. A second Disconnect therefore succeeds, while a second ReleaseDevice gets
// kErrInvalidHandle.
CrError CloseImpl(Op op, CrDeviceHandle deviceHandle) {
    State& s = GlobalState();
    const CallStart c = tsim::detail::BeginCall(op);
    Json args = {{"handle", deviceHandle}};
    CrError r = CrError_None;
    std::shared_ptr<Device> device;
    {
        const std::lock_guard lock(s.m);
        const auto it = s.devices.find(deviceHandle);
        if (FaultOf(op, c, args)) {
            r = c.fault->code;
        } else if (it == s.devices.end()) {
            r = tsim::kErrInvalidHandle;
        } else {
            device = it->second;
            device->connected = false;
            // Removes the device's pending events under the same lock that marks it disconnected,
            // so no other operation sees one change without the other.
            tsim::detail::DropDeviceEventsLocked(s, *device);
            if (op == Op::ReleaseDevice) {
                // The local shared pointer keeps the device alive past this point, which closing
                // the gate below needs.
                s.devices.erase(it);
            }
        }
    }
    // Outside the lock for the same reason as in ReleaseImpl. It stays empty after a fault or an
    // unknown handle, and then there is no gate to close.
    if (device) {
        device->gate.Close();
    }
    tsim::detail::EndCall(op, c, Dump(args), r);
    return r;
}

// Only the folder is kept; prefix and start number go no further than the log. The folder is not
// checked for existence here, and a null one is refused.
CrError SaveInfoImpl(CrDeviceHandle deviceHandle, const CrChar* folder, const CrChar* prefix, CrInt32s startNumber) {
    State& s = GlobalState();
    const CallStart c = tsim::detail::BeginCall(Op::SetSaveInfo);
    Json args = {{"handle", deviceHandle},
                 {"folder", WideOrNull(folder)},
                 {"prefix", WideOrNull(prefix)},
                 {"start", startNumber}};
    CrError r = CrError_None;
    {
        const std::lock_guard lock(s.m);
        const auto device = OpenDeviceLocked(s, deviceHandle);
        if (FaultOf(Op::SetSaveInfo, c, args)) {
            r = c.fault->code;
        } else if (!device) {
            r = tsim::kErrInvalidHandle;
        } else if (folder == nullptr) {
            r = tsim::kErrInvalidParam;
        } else {
            device->folder = folder;
        }
    }
    tsim::detail::EndCall(Op::SetSaveInfo, c, Dump(args), r);
    return r;
}

CrError GetPropsImpl(CrDeviceHandle deviceHandle, CrInt32u numCodes, CrInt32u* codes, CrDeviceProperty** properties,
                     CrInt32s* numProperties) {
    State& s = GlobalState();
    const CallStart c = tsim::detail::BeginCall(Op::GetSelectDeviceProperties);
    Json logged = Json::array();
    if (codes != nullptr) {
        // Limits the log to 64 codes. The lookup below still goes through all numCodes of them.
        for (CrInt32u i = 0; i < numCodes && i < 64; ++i) {
            logged.push_back(codes[i]);
        }
    }
    Json args = {
        {"handle", deviceHandle}, {"numCodes", numCodes}, {"codes", codes == nullptr ? Json(nullptr) : logged}};
    CrError r = CrError_None;
    {
        const std::lock_guard lock(s.m);
        const auto device = OpenDeviceLocked(s, deviceHandle);
        const auto fault = FaultOf(Op::GetSelectDeviceProperties, c, args);
        if (fault == FaultKind::Code) {
            // Argument errors come before handle errors from here on: a call with a null output
            // pointer and a bad handle gets kErrInvalidParam.
            r = c.fault->code;
        } else if (properties == nullptr || numProperties == nullptr || numCodes == 0 || codes == nullptr) {
            r = tsim::kErrInvalidParam;
        } else if (!device) {
            r = tsim::kErrInvalidHandle;
        } else {
            const auto& values = s.props[device->camera];
            const auto& bits = s.scenario.cameras[device->camera].reportBits;
            std::vector<std::pair<std::uint32_t, std::uint64_t>> found;
            // Results follow the order of the request. Codes the camera lacks are skipped and a
            // code asked for twice appears twice, so callers must go by each element's code, not
            // its position.
            for (CrInt32u i = 0; i < numCodes; ++i) {
                const auto v = values.find(codes[i]);
                if (v != values.end()) {
                    const auto b = bits.find(codes[i]);
                    // The report bits are added to the answer only; the stored value stays as it
                    // is. A value of 0x10 with bits 0x100 is reported as 0x110.
                    found.emplace_back(codes[i], v->second | (b != bits.end() ? b->second : 0U));
                }
            }
            // Success with a null array but the true count, to show whether callers test the
            // pointer. Nothing is registered, so there is nothing to give back.
            if (fault == FaultKind::NullOut) {
                *properties = nullptr;
                *numProperties = static_cast<CrInt32s>(found.size());
            } else if (found.empty() && fault != FaultKind::ZeroCount) {
                // Returned only when none of the codes is known. If one of three is, the call
                // succeeds with a single element.
                r = tsim::kErrNotSupported;
            } else {
                if (fault == FaultKind::ZeroCount) {
                    found.clear();
                }
                CrDeviceProperty* array = nullptr;
                {
                    // Covers the constructors that new[] runs, so they are not counted as the
                    // caller's objects. The array has at least one element, so even a count of 0
                    // comes with a real address to release.
                    const SimOwned owned;
                    array = new CrDeviceProperty[std::max<std::size_t>(found.size(), 1)];
                }
                for (std::size_t i = 0; i < found.size(); ++i) {
                    array[i].SetCode(found[i].first);
                    array[i].SetCurrentValue(found[i].second);
                    array[i].SetValueType(ReportedType(found[i].first));
                }
                // The handle is kept so that a release through another device can be told apart,
                // and the configuration so that the live count is lowered only for arrays it
                // includes.
                s.arrays[array] = State::Array{deviceHandle, s.configGen};
                ++s.liveArrays;
                *properties = array;
                *numProperties = static_cast<CrInt32s>(found.size());
                args["count"] = found.size();
            }
        }
    }
    tsim::detail::EndCall(Op::GetSelectDeviceProperties, c, Dump(args), r);
    return r;
}

// Accepts only addresses registered by GetPropsImpl. Since the entry is erased on success, giving
// the same array back twice yields kErrInvalidParam instead of a double delete.
CrError ReleasePropsImpl(CrDeviceHandle deviceHandle, CrDeviceProperty* properties) {
    State& s = GlobalState();
    const CallStart c = tsim::detail::BeginCall(Op::ReleaseDeviceProperties);
    Json args = {{"handle", deviceHandle}};
    CrError r = CrError_None;
    {
        const std::lock_guard lock(s.m);
        const auto it = s.arrays.find(properties);
        // A faulted release keeps the array registered and allocated, so the caller still owes it
        // and can release it again.
        if (FaultOf(Op::ReleaseDeviceProperties, c, args)) {
            r = c.fault->code;
        } else if (properties == nullptr || it == s.arrays.end()) {
            r = tsim::kErrInvalidParam;
        } else if (it->second.handle != deviceHandle) {
            r = tsim::kErrInvalidHandle;
        } else {
            // An array from an earlier configuration is freed too, but it is no longer part of
            // liveArrays and must not lower it.
            if (it->second.config == s.configGen) {
                --s.liveArrays;
            }
            s.arrays.erase(it);
            // Must cover the delete[]: the elements were not counted when made, so without it an
            // array of 3 would lower the caller's count by 3.
            const SimOwned owned;
            delete[] properties;
        }
    }
    tsim::detail::EndCall(Op::ReleaseDeviceProperties, c, Dump(args), r);
    return r;
}

// Validates a write and then applies it now, later or not at all, depending on propertyMs. Success
// means the write was accepted, so a caller has to read the value back to know that it took
// effect.
CrError SetPropImpl(CrDeviceHandle deviceHandle, CrDeviceProperty* property) {
    State& s = GlobalState();
    const CallStart c = tsim::detail::BeginCall(Op::SetDeviceProperty);
    Json args = {{"handle", deviceHandle}};
    // Logged before any check, so a refused write still shows its code, value and type.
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
        const auto device = OpenDeviceLocked(s, deviceHandle);
        if (FaultOf(Op::SetDeviceProperty, c, args)) {
            r = c.fault->code;
        } else if (property == nullptr) {
            r = tsim::kErrInvalidParam;
        } else if (!device) {
            r = tsim::kErrInvalidHandle;
        } else {
            const std::uint32_t code = property->GetCode();
            const std::uint64_t value = property->GetCurrentValue();
            const auto required = RequiredType(code);
            auto& values = s.props[device->camera];
            // Only properties the camera already has can be written; a write does not create new
            // ones. A half press must also carry one of its two known values.
            if (values.find(code) == values.end()) {
                r = tsim::kErrNotSupported;
            } else if ((required && *required != property->GetValueType()) ||
                       (code == tsim::kPropHalfPress && value != tsim::kHalfPressReleased &&
                        value != tsim::kHalfPressEngaged)) {
                r = tsim::kErrInvalidParam;
            } else if (s.scenario.timing.propertyMs == 0) {
                values[code] = value;
            } else if (s.scenario.timing.propertyMs > 0) {
                Event effect;
                effect.kind = EventKind::Effect;
                effect.camera = device->camera;
                effect.code = code;
                effect.value = value;
                tsim::detail::ScheduleLocked(
                    s, tsim::detail::NowLocked(s) + static_cast<std::uint64_t>(s.scenario.timing.propertyMs),
                    std::move(effect));
            }
        }
    }
    tsim::detail::EndCall(Op::SetDeviceProperty, c, Dump(args), r);
    return r;
}

// Models the shutter button, the only command known here. A press schedules a picture and a
// release rearms the button, so down, down, up, down gives two pictures.
CrError CommandImpl(CrDeviceHandle deviceHandle, CrInt32u commandId, CrInt16u parameter) {
    State& s = GlobalState();
    const CallStart c = tsim::detail::BeginCall(Op::SendCommand);
    Json args = {{"handle", deviceHandle}, {"command", commandId}, {"param", parameter}};
    CrError r = CrError_None;
    {
        const std::lock_guard lock(s.m);
        const auto device = OpenDeviceLocked(s, deviceHandle);
        if (FaultOf(Op::SendCommand, c, args)) {
            r = c.fault->code;
        } else if (!device) {
            r = tsim::kErrInvalidHandle;
        } else if (commandId != tsim::kCmdRelease) {
            r = tsim::kErrNotSupported;
        } else if (parameter != tsim::kReleaseDown && parameter != tsim::kReleaseUp) {
            r = tsim::kErrInvalidParam;
        } else if (parameter == tsim::kReleaseUp) {
            // Only rearms the button. A capture already scheduled stays in the queue, and letting
            // go of a button that is not down is accepted.
            device->buttonDown = false;
        } else if (!device->buttonDown) {
            // One picture per press; pressing again while held takes none.
            device->buttonDown = true;
            Event capture;
            capture.kind = EventKind::Capture;
            capture.device = device;
            // The number is fixed at the press, so shots are numbered in the order of the presses.
            // The counter is shared by all cameras.
            capture.shot = s.nextShot++;
            tsim::detail::ScheduleLocked(s, tsim::detail::NowLocked(s) + s.scenario.timing.captureMs,
                                         std::move(capture));
        }
    }
    tsim::detail::EndCall(Op::SendCommand, c, Dump(args), r);
    return r;
}

// Something went wrong inside the simulator itself (out of memory, ...).
constexpr CrError kErrInternal = 0x80FF;

} // namespace

namespace tsim::detail {
// A snapshot taken without the state lock; other threads may change the count right after.
int PropertyObjects() {
    return g_propertyObjects.load();
}
} // namespace tsim::detail

namespace SCRSDK {

CrDeviceProperty::CrDeviceProperty() : code_(0), valueType_(static_cast<CrDataType>(0)), currentValue_(0) {
    if (!g_simOwned) {
        ++g_propertyObjects;
    }
}

// Lowers the count only if the flag is clear, just as the constructors raise it. An object must be
// destroyed under the same flag as it was made, or the count drifts.
CrDeviceProperty::~CrDeviceProperty() {
    if (!g_simOwned) {
        --g_propertyObjects;
    }
}

// Copying an element out of a handed-out array makes an object of the caller's own, so it is
// counted even though its source was not.
CrDeviceProperty::CrDeviceProperty(const CrDeviceProperty& other)
    : code_(other.code_), valueType_(other.valueType_), currentValue_(other.currentValue_) {
    if (!g_simOwned) {
        ++g_propertyObjects;
    }
}

// No object comes into being or goes away on assignment, so the count is left alone.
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

// Like the entry points below, it lets no exception out to the calling program. Here an internal
// failure looks the same as a refused Init.
bool Init(CrInt32u logType) {
    try {
        return InitImpl(logType);
    } catch (...) {
        return false;
    }
}

bool Release() {
    try {
        return ReleaseImpl();
    } catch (...) {
        return false;
    }
}

// kErrInternal keeps a failure of the simulator apart from the errors it plays. After it,
// *cameraList must not be relied on.
CrError EnumCameraObjects(ICrEnumCameraObjectInfo** cameraList, CrInt8u timeoutSeconds) {
    try {
        return EnumImpl(cameraList, timeoutSeconds);
    } catch (...) {
        return kErrInternal;
    }
}

// Null stands for an injected fault, a missing Init and an internal failure alike; only the log of
// calls can tell the first two apart.
ICrCameraObjectInfo* CreateCameraObjectInfo(const CrChar* makerName, const CrChar* model, CrInt16u productCode,
                                            CrInt32u transport, CrInt32u serialNumberLength,
                                            const CrInt8u* serialNumber, const CrChar* portPath,
                                            const CrInt8u* netAddress, const CrInt8u* fingerprint,
                                            CrInt32u pairingFlags) {
    try {
        return CreateInfoImpl(makerName, model, productCode, transport, serialNumberLength, serialNumber, portPath,
                              netAddress, fingerprint, pairingFlags);
    } catch (...) {
        return nullptr;
    }
}

CrError Connect(ICrCameraObjectInfo* cameraInfo, IDeviceCallback* callback, CrDeviceHandle* deviceHandle,
                CrInt32u controlMode, CrInt32u reconnect, const char* userId, const char* userPassword,
                const char* fingerprint, CrInt32u fingerprintSize, CrInt64u reserved) {
    try {
        return ConnectImpl(cameraInfo, callback, deviceHandle, controlMode, reconnect, userId, userPassword,
                           fingerprint, fingerprintSize, reserved);
    } catch (...) {
        return kErrInternal;
    }
}

// Keeps the handle known, so ReleaseDevice is still needed to drop the device.
CrError Disconnect(CrDeviceHandle deviceHandle) {
    try {
        return CloseImpl(Op::Disconnect, deviceHandle);
    } catch (...) {
        return kErrInternal;
    }
}

// Also works on a device that is still connected: CloseImpl disconnects it first, then forgets the
// handle.
CrError ReleaseDevice(CrDeviceHandle deviceHandle) {
    try {
        return CloseImpl(Op::ReleaseDevice, deviceHandle);
    } catch (...) {
        return kErrInternal;
    }
}

CrError SetSaveInfo(CrDeviceHandle deviceHandle, const CrChar* folder, const CrChar* prefix, CrInt32s startNumber) {
    try {
        return SaveInfoImpl(deviceHandle, folder, prefix, startNumber);
    } catch (...) {
        return kErrInternal;
    }
}

// On success the array belongs to the simulator's allocator and has to go back through
// ReleaseDeviceProperties, even when the count is 0. The caller must not delete it.
CrError GetSelectDeviceProperties(CrDeviceHandle deviceHandle, CrInt32u numCodes, CrInt32u* codes,
                                  CrDeviceProperty** properties, CrInt32s* numProperties) {
    try {
        return GetPropsImpl(deviceHandle, numCodes, codes, properties, numProperties);
    } catch (...) {
        return kErrInternal;
    }
}

CrError ReleaseDeviceProperties(CrDeviceHandle deviceHandle, CrDeviceProperty* properties) {
    try {
        return ReleasePropsImpl(deviceHandle, properties);
    } catch (...) {
        return kErrInternal;
    }
}

// The property is read during the call and its pointer is not kept, so the caller may reuse or
// destroy the object afterwards.
CrError SetDeviceProperty(CrDeviceHandle deviceHandle, CrDeviceProperty* property) {
    try {
        return SetPropImpl(deviceHandle, property);
    } catch (...) {
        return kErrInternal;
    }
}

CrError SendCommand(CrDeviceHandle deviceHandle, CrInt32u commandId, CrInt16u parameter) {
    try {
        return CommandImpl(deviceHandle, commandId, parameter);
    } catch (...) {
        return kErrInternal;
    }
}

} // namespace SCRSDK
