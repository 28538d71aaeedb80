// Control door of the simulated camera SDK (libCr_Core): what tests and tools
// use to configure cameras, timing and faults, to read the call log and the
// live-object counts, and to drive the clock. The library under test never
// includes this header; it sees only the SDK interface.
#pragma once

#include "src/sdk/scrsdk.h"
#include "src/sdk/values.h"

#include <tessarin_sim/ops.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#define TSIM_API SCRSDK_API
#else
#define TSIM_API __attribute__((visibility("default")))
#endif

namespace tsim {

using CrString = std::basic_string<SCRSDK::CrChar>;

// The SDK's values, as the library declares them (src/sdk/values.h).
using tessarin::kCmdRelease;
using tessarin::kFocusModeAuto;
using tessarin::kFocusModeManual;
using tessarin::kHalfPressEngaged;
using tessarin::kHalfPressReleased;
using tessarin::kNotifyTransferCompleted; // OnContentsTransfer: file written
using tessarin::kNotifyTransferStarted;   // OnContentsTransfer: file transfer begins
using tessarin::kPropAperture;
using tessarin::kPropFocusMode;
using tessarin::kPropHalfPress;
using tessarin::kPropIso;
using tessarin::kPropShutterSpeed;
using tessarin::kReleaseDown;
using tessarin::kReleaseUp;
using tessarin::kWarnImageCaptured; // OnWarning: a picture was taken
// The simulator's own: OnContentsTransfer when the file could not be written.
constexpr std::uint32_t kNotifyTransferFailed = 0x00020027;

// Every error code the simulator returns.
constexpr SCRSDK::CrError kErrNotInitialized = 0x8001; // Init has not succeeded, or Release was called
constexpr SCRSDK::CrError kErrInvalidParam = 0x8002;   // null pointer, bad count, wrong value type or value
constexpr SCRSDK::CrError kErrInvalidHandle = 0x8003;  // unknown or closed device, or an object not ours
constexpr SCRSDK::CrError kErrNoSuchCamera = 0x8004;   // camera info that matches no camera
constexpr SCRSDK::CrError kErrBusy = 0x8005;           // the camera already has an open device
constexpr SCRSDK::CrError kErrNotSupported = 0x8006;   // property code or command the camera lacks
constexpr SCRSDK::CrError kErrInternal = 0x80FF;       // the simulator itself failed (out of memory, ...)
constexpr SCRSDK::CrError kErrFaultDefault = 0x8402;   // a Code fault that names no code of its own

TSIM_API const char* OpName(Op op); // "EnumCameraObjects", ...
TSIM_API std::optional<Op> OpFromName(const std::string& name);

TSIM_API const char* FaultKindName(FaultKind kind);
TSIM_API std::optional<FaultKind> FaultKindFromName(const std::string& name);
// Whether `kind` is one of the ways listed for `op` in its row of kOps (ops.h). A
// fault whose kind does not apply still fails the call, in the op's plain way.
TSIM_API bool FaultApplies(Op op, FaultKind kind);

struct Fault {
    Op op = Op::Init;
    FaultKind kind = FaultKind::Code;
    std::uint32_t nth = 1;                   // the Nth call of `op` counted from Configure()/Reset(), 1-based
    bool sticky = false;                     // false: that call only; true: that call and every later one
    SCRSDK::CrError code = kErrFaultDefault; // for FaultKind::Code
    std::int32_t index = -1;                 // for NullElement / NullModel
};

// Notifications the simulator can deliver to the callback of an open device.
enum class NoticeKind : std::uint8_t {
    Connected,    // OnConnected
    Disconnected, // OnDisconnected (connection lost)
    Error,        // OnError
    Warning,      // OnWarning(code)
    Download,     // OnCompleteDownload(file)
    Transfer,     // OnContentsTransfer(code, 0, file)
};

struct Notice {
    NoticeKind kind = NoticeKind::Connected;
    std::uint32_t code = 0; // Warning / Transfer code, Error / Disconnected argument
    CrString file;          // Download / Transfer file name
    bool nullFile = false;  // deliver a null name instead of `file`
};

// A notification the scenario schedules, relative to a successful Connect.
struct ScriptedNotice {
    std::uint32_t atMs = 0;
    Notice notice;
};

struct CameraSpec {
    CrString model;                                    // empty: a default name is made up
    std::map<std::uint32_t, std::uint64_t> properties; // overrides of the default values
    // Bits ORed into what a read of that property reports (not into the stored value).
    std::map<std::uint32_t, std::uint64_t> reportBits;
};

struct Timing {
    std::uint32_t connectMs = 50;   // Connect -> OnConnected
    std::uint32_t captureMs = 20;   // release press -> capture warning 0x00020011
    std::uint32_t downloadMs = 300; // capture warning -> file written + transfer and download notices
    std::int32_t propertyMs = 40;   // SetDeviceProperty -> value takes effect; -1: never
    // OnConnected is delivered (on the simulator's thread) before Connect
    // returns, whatever connectMs says: a camera that is up at once.
    bool connectBeforeReturn = false;
};

// A camera's serial number: the bytes its record hands out, exactly (trailing
// NULs and unprintable bytes included); nullopt: a null pointer and length 0.
using Serial = std::optional<std::vector<std::uint8_t>>;

struct Scenario {
    std::vector<CameraSpec> cameras = {CameraSpec{}}; // positions in enumeration order
    Timing timing;
    std::vector<Fault> faults;
    std::vector<ScriptedNotice> script;
    // Serials of the scenario's own, by position; the others keep their default
    // (DefaultSerial).
    std::map<std::size_t, Serial> serials;
};

// The serial of the camera at `position` when the scenario sets none: "SN" and
// 6 + position decimal digits, digit k (from 2) being (7 * position + 3 * k) % 10.
TSIM_API std::vector<std::uint8_t> DefaultSerial(std::size_t position);

// Replaces the whole configuration and clears the call log, the call counters
// of faults and all device state. Must not be called while a device is open.
TSIM_API void Configure(const Scenario& scenario);
// Configure(Scenario{}): one default camera, default timing, no faults.
TSIM_API void Reset();
// Frees what the simulator keeps of the objects it handed out: released lists,
// infos and arrays (kept to catch a later use of one) and the property arrays
// of earlier configurations never given back. For a caller that holds none of
// them any more, between independent runs in one process.
TSIM_API void ForgetHandedOut();
// Parses a scenario in the JSON form that TESSARIN_SIM_SCENARIO files use.
// On failure returns false and describes the fault in *error.
TSIM_API bool ParseScenario(const std::string& json, Scenario* out, std::string* error);
TSIM_API bool LoadScenarioFile(const std::string& path, Scenario* out, std::string* error);

// As in a freshly started process: the next Init reads TESSARIN_SIM_SCENARIO
// again (when set), and TESSARIN_SIM_LOG is opened anew at the next call. The
// configuration in force stays until that Init replaces it.
TSIM_API void RereadEnvironment();

// Faults can also be added after Configure(); nth counts from Configure().
TSIM_API void AddFault(const Fault& fault);
TSIM_API void ClearFaults();

// ---- Clock ----------------------------------------------------------------
// Real by default. In virtual mode time stands still except inside SleepFor,
// which advances it and, before returning, delivers on the simulator's thread
// every notification that falls due up to the new time, in order.
TSIM_API void UseVirtualClock(bool on);
// In virtual mode, the thread in SleepFor or Settle delivers what falls due
// itself, and the simulator starts no thread; the real clock keeps its thread.
// Off by default.
TSIM_API void DeliverOnCaller(bool on);
TSIM_API bool VirtualClock();
TSIM_API std::uint64_t NowMs(); // since Configure()/Reset(), on the clock in use
TSIM_API void SleepFor(std::uint32_t ms);
// Delivers everything already due without advancing time (virtual mode).
TSIM_API void Settle();

// ---- Notifications ---------------------------------------------------------
// Delivers to every open device, on the calling thread, at once. Nothing is
// delivered to a device after its Disconnect or ReleaseDevice has returned.
TSIM_API void Fire(const Notice& notice);
// Delivers on the simulator's thread, delayMs from now on the clock in use.
TSIM_API void Post(const Notice& notice, std::uint32_t delayMs);

// ---- Misuse ----------------------------------------------------------------
// What a caller does wrong with the objects the simulator hands out; against a
// real SDK each is undefined behaviour or a leak. Each is counted, printed on
// stderr as one line "Cr_Core: misuse: <what>", and marked in the log entry of
// the call it happened in, when that call is logged.
enum class MisuseKind : std::uint8_t {
    OutOfRange,    // a list's element at or past its count; an array's element at or past its count
    AfterRelease,  // a list, record, info or array used after its release (a record: its list's)
    DoubleRelease, // a list, info or array released again
    WrongHandle,   // a property array released with a device handle other than the one it was read from
    Foreign,       // an info or array passed in that the simulator never handed out
    RecordRelease, // a record its list owns, released on its own
};
TSIM_API const char* MisuseKindName(MisuseKind kind);
struct Misuse {
    MisuseKind kind = MisuseKind::OutOfRange;
    std::string what; // e.g. "camera list 1: GetCameraObjectInfo(1) with a count of 1"
};
// Misuses since the process started or the last ClearMisuses(); Configure()
// and Reset() keep them. Misuses() holds the first 100 of them.
TSIM_API std::size_t MisuseCount();
TSIM_API std::vector<Misuse> Misuses();
TSIM_API void ClearMisuses();

// ---- Observation -----------------------------------------------------------
struct Call {
    std::uint64_t timeMs = 0; // NowMs() when the call was made
    // The wall clock when the call was made, in microseconds since 1970 (UTC), on
    // the real clock; 0 on the virtual one. Compares calls across processes.
    std::int64_t wallUs = 0;
    Op op = Op::Init;
    std::string args;        // a JSON object, e.g. {"handle":1,"command":0,"param":1}
    std::int64_t result = 0; // error code, or 0/1 for booleans, or 0/1 for a pointer result (null/non-null)

    // Typed copies of the arguments tests look at; empty where the operation has none.
    std::optional<SCRSDK::CrDeviceHandle> handle; // the handle passed; Connect: the handle written, if any
    std::optional<std::uint32_t> code;            // SetDeviceProperty: property code; SendCommand: command id
    std::optional<std::uint64_t> value;           // SetDeviceProperty: value; SendCommand: parameter
    std::optional<CrString> folder;               // SetSaveInfo: the folder, unless null
    std::optional<int> camera;                    // CreateCameraObjectInfo, Connect: the camera matched, or -1
    std::optional<FaultKind> fault;               // the fault this call was failed with
    std::optional<MisuseKind> misuse;             // the misuse this call was
};
TSIM_API std::vector<Call> Calls();
TSIM_API void ClearCalls();
TSIM_API std::size_t CallCount(Op op);

// Lists, infos and arrays count from the last Configure()/Reset(): objects from
// before are still freed properly but no longer counted. propertyObjects counts
// across configurations.
struct Live {
    int cameraLists = 0;     // from EnumCameraObjects, not yet released
    int cameraInfos = 0;     // from CreateCameraObjectInfo, not yet released
    int propertyArrays = 0;  // from GetSelectDeviceProperties, not yet released
    int propertyObjects = 0; // CrDeviceProperty objects constructed by callers and not destroyed
    int devices = 0;         // handles from Connect not yet released by a successful ReleaseDevice
};
TSIM_API Live LiveObjects();

// State of the camera at `position` (enumeration order).
TSIM_API std::uint64_t Property(std::size_t position, std::uint32_t code);
TSIM_API void SetProperty(std::size_t position, std::uint32_t code, std::uint64_t value);
// Save folder last set on the open device of that camera (empty when none).
TSIM_API CrString SaveFolder(std::size_t position);
// Full paths (UTF-8) of the files the simulator wrote, in order.
TSIM_API std::vector<std::string> FilesWritten();

} // namespace tsim
