// Connect, Disconnect, ReleaseDevice and SetSaveInfo: opening and closing a
// camera's device, and where its downloads go.
#include "sim/owners.h"
#include "sim/state.h"
#include "sim/text.h"

#include <algorithm>
#include <string>

namespace tsim::detail {
namespace {

using SCRSDK::CrDeviceHandle;
using SCRSDK::CrError;

// Opens and closes camera devices and stores the folder for their downloads. Connecting runs the
// checks in ConnectLocked, claims the camera, enters a new device in s.devices and schedules its
// events. Closing clears the connected flag, drops the device's events and gives the claim back
// once no connected device uses the camera. All of that happens under StateMutex; only the
// device's gate is closed after the lock is released. A disconnected device may stay in the map
// without making its camera busy.
bool BusyLocked(const State& s, std::size_t camera) TESSARIN_REQUIRES(StateMutex()) {
    for (const auto& entry : s.devices) {
        if (entry.second->camera == camera && entry.second->connected) {
            return true;
        }
    }
    return false;
}

// A new device for `camera`; schedules its OnConnected and the scenario's script.
CrDeviceHandle OpenNewDeviceLocked(State& s, std::size_t camera, SCRSDK::IDeviceCallback* callback)
    TESSARIN_REQUIRES(StateMutex()) {
    auto device = std::make_shared<Device>();
    // Handles count up from 101, which leaves 0 free to mean "no handle" in Connect.
    const CrDeviceHandle handle = s.nextHandle++;
    device->handle = handle;
    device->camera = camera;
    device->callback = callback;
    s.devices[handle] = device;
    const std::uint64_t now = NowLocked(s);
    Event connected;
    connected.device = device;
    connected.notice.kind = NoticeKind::Connected;
    connected.notice.code = 1;
    const Timing& timing = s.scenario.timing;
    // With now = 1000 and connectMs = 50, the event is due at 1050, or at 1000 when it should come
    // before Connect returns.
    ScheduleLocked(s, timing.connectBeforeReturn ? now : now + timing.connectMs, std::move(connected));
    // Script times count from the connect call, not from OnConnected: atMs = 20 is due before a
    // connected event at connectMs = 50. Each new device gets the whole script again.
    for (const auto& scripted : s.scenario.script) {
        Event ev;
        ev.device = device;
        ev.notice = scripted.notice;
        ScheduleLocked(s, now + scripted.atMs, std::move(ev));
    }
    return handle;
}

// The caller's pointers, still unchecked: each may be null, and info may be foreign or already
// released.
struct Connection {
    SCRSDK::ICrCameraObjectInfo* info;
    SCRSDK::IDeviceCallback* callback;
    CrDeviceHandle* out;
};

// The checks of a connect in their order, then the device. `camera` and
// `handle` get what the log shows of it.
CrError ConnectLocked(State& s, OpCall& call, const Connection& c, int* camera, CrDeviceHandle* handle)
    TESSARIN_REQUIRES(StateMutex()) {
    // Looked up by address before anything of it is touched.
    const CameraInfo* info = FindInfoLocked(s, c.info);
    // A null info is not logged as misuse; it fails the parameter check further down. A released
    // info is still found, so its name can go into the message.
    if (c.info != nullptr && info == nullptr) {
        call.MisuseArg(MisuseKind::Foreign, "Connect: a camera info the simulator did not hand out");
    } else if (info != nullptr && info->Released()) {
        call.MisuseArg(MisuseKind::AfterRelease, "Connect: " + info->Name() + info->Gone());
    }
    // Settled before the fault and the checks, so the log names the camera even when the connect
    // is refused.
    const bool known = info != nullptr && !info->Released();
    *camera = known ? info->Camera() : -1;
    const auto fault = call.TakeFault();
    if (fault == FaultKind::Code) {
        return call.FaultCode();
    }
    if (!s.initialized) {
        return kErrNotInitialized;
    }
    // Must come before the test of known, because a null info is not known either and would give
    // kErrInvalidHandle.
    if (c.info == nullptr || c.callback == nullptr || c.out == nullptr) {
        return kErrInvalidParam;
    }
    if (!known) {
        call.Args()["info"] = info == nullptr ? "unknown" : "released";
        return kErrInvalidHandle;
    }
    // A negative position belongs to an info that matched no camera. The upper bound matters when
    // a later scenario has fewer cameras: position 2 is out of range once only two are left.
    if (*camera < 0 || static_cast<std::size_t>(*camera) >= s.records.size()) {
        return kErrNoSuchCamera;
    }
    // Returns before the claim, so the camera stays free and the caller's handle variable is not
    // written.
    if (fault == FaultKind::NullOut) {
        return SCRSDK::CrError_None; // success without a handle
    }
    const auto position = static_cast<std::size_t>(*camera);
    // BusyLocked is asked first, so a camera with a connected device is not claimed again. No
    // check after the claim can refuse the connect, so the claim gets a device whose closing gives
    // it back.
    if (BusyLocked(s, position) || !ClaimCamera(OwnerKey(*s.records[position], position))) {
        return kErrBusy;
    }
    *handle = OpenNewDeviceLocked(s, position, c.callback);
    *c.out = *handle;
    call.settleAfterLog = s.scenario.timing.connectBeforeReturn;
    return SCRSDK::CrError_None;
}

// Disconnect, and ReleaseDevice which also forgets the handle.
CrError Close(Op op, CrDeviceHandle handle) {
    return Serve(op, kErrInternal, [&](OpCall& call) {
        call.HandleArg(handle);
        State& s = GlobalState();
        std::shared_ptr<Device> device;
        CrError r = SCRSDK::CrError_None;
        {
            const MutexLock lock(StateMutex());
            const auto it = s.devices.find(handle);
            // A fault of whatever kind leaves the device as it was, so the same handle can be
            // closed by a later call.
            if (call.TakeFault()) {
                r = call.FaultCode();
            } else if (it == s.devices.end()) {
                r = kErrInvalidHandle;
            } else {
                device = it->second;
                // Must be cleared before BusyLocked runs below, or the device would count itself
                // and the claim would be kept.
                device->connected = false;
                DropDeviceEventsLocked(s, *device);
                if (!BusyLocked(s, device->camera) && device->camera < s.records.size()) {
                    ReleaseCamera(OwnerKey(*s.records[device->camera], device->camera));
                }
                if (op == Op::ReleaseDevice) {
                    s.devices.erase(it);
                }
            }
        }
        // Done without StateMutex, as ApplyScenario does with CloseGates. The shared pointer keeps
        // the device alive here even if its map entry has just been erased.
        if (device) {
            device->gate.Close();
        }
        return r;
    });
}

} // namespace
} // namespace tsim::detail

namespace SCRSDK {

using namespace tsim::detail;
using tsim::Op;

// Only the info, the callback and the handle pointer decide the outcome; the other arguments are
// just logged.
CrError Connect(ICrCameraObjectInfo* cameraInfo, IDeviceCallback* callback, CrDeviceHandle* deviceHandle,
                CrInt32u controlMode, CrInt32u reconnect, const char* userId, const char* userPassword,
                const char* fingerprint, CrInt32u fingerprintSize, CrInt64u reserved) {
    return Serve(Op::Connect, tsim::kErrInternal, [&](OpCall& call) {
        Json& args = call.Args();
        args["controlMode"] = controlMode;
        args["reconnect"] = reconnect;
        args["userId"] = userId == nullptr ? Json(nullptr) : Json(std::string(userId));
        args["password"] = userPassword == nullptr ? Json(nullptr) : Json("***"); // never the password itself
        // The fingerprint is bytes with a length, not terminated text. At most 256 bytes are
        // logged, while fingerprintSize keeps the full number.
        args["fingerprint"] = fingerprint == nullptr ? Json(nullptr)
                                                     : Json(Hex(reinterpret_cast<const std::uint8_t*>(fingerprint),
                                                                std::min<CrInt32u>(fingerprintSize, 256)));
        args["fingerprintSize"] = fingerprintSize;
        args["reserved"] = reserved;
        State& s = GlobalState();
        int camera = -1;
        CrDeviceHandle handle = 0;
        CrError r = CrError_None;
        {
            const MutexLock lock(StateMutex());
            r = ConnectLocked(s, call, Connection{cameraInfo, callback, deviceHandle}, &camera, &handle);
        }
        call.CameraArg(camera);
        // The handle is still 0 after every error and after a NullOut success.
        if (handle != 0) {
            call.HandleArg(handle);
        } else {
            call.NullHandleArg();
        }
        return r;
    });
}

// The device keeps its map entry, so the handle can still be passed to ReleaseDevice.
CrError Disconnect(CrDeviceHandle deviceHandle) {
    return Close(tsim::Op::Disconnect, deviceHandle);
}

// Also works on a connected device, since Close disconnects it before erasing the entry.
CrError ReleaseDevice(CrDeviceHandle deviceHandle) {
    return Close(tsim::Op::ReleaseDevice, deviceHandle);
}

// Only the folder is kept, and a later call replaces it; prefix and startNumber are just logged. A
// bad handle is reported before a null folder.
CrError SetSaveInfo(CrDeviceHandle deviceHandle, const CrChar* folder, const CrChar* prefix, CrInt32s startNumber) {
    return Serve(Op::SetSaveInfo, tsim::kErrInternal, [&](OpCall& call) {
        call.HandleArg(deviceHandle);
        call.FolderArg(folder);
        call.Args()["prefix"] = WideOrNull(prefix);
        call.Args()["start"] = startNumber;
        State& s = GlobalState();
        const MutexLock lock(StateMutex());
        const auto device = OpenDeviceLocked(s, deviceHandle);
        if (call.TakeFault()) {
            return call.FaultCode();
        }
        if (!device) {
            return tsim::kErrInvalidHandle;
        }
        if (folder == nullptr) {
            return tsim::kErrInvalidParam;
        }
        device->folder = folder;
        return CrError_None;
    });
}

} // namespace SCRSDK
