// Shared inside the simulator only.
#pragma once

#include <tessarin_sim/control.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tsim::detail {

using SCRSDK::CrChar;

// ---- text ----
std::string ToUtf8(const CrString& text);
// Reads up to maxUnits code units; null gives "".
std::string ToUtf8(const CrChar* text, std::size_t maxUnits = 4096);
CrString FromUtf8(const std::string& text);
std::string Hex(const std::uint8_t* bytes, std::size_t n);
std::filesystem::path ToPath(const CrString& text);
CrString FromPath(const std::filesystem::path& path);

// ---- files (platform_file.cpp) ----
struct NewFile {
    std::FILE* file = nullptr; // open for binary writing, or null
    bool existed = false;      // null because the name is taken
};
// Creates `path` exclusively: never opens a file that already exists.
NewFile CreateNewFile(const std::filesystem::path& path);

// ---- pictures (jpeg.cpp, picture.cpp) ----
std::vector<std::uint8_t> EncodeJpeg(int width, int height, const std::vector<std::uint8_t>& rgb);
// A small picture that differs for every shot number.
std::vector<std::uint8_t> ShotPicture(std::uint32_t shot, std::size_t camera);

// ---- cameras ----
// The identity of one camera as its enumeration record shows it.
struct CameraRecord {
    CrString maker;
    CrString model;
    std::uint16_t productCode = 0;
    std::uint32_t transport = 0;
    CrString transportName;
    CrString portPath;
    std::uint32_t pairingFlags = 0;
    // Byte fields are zero-padded beyond their length, so that comparing a
    // pointer that came from another field never reads past our buffers.
    std::vector<std::uint8_t> serial;
    std::uint32_t serialLength = 0;
    std::vector<std::uint8_t> netAddress;
    std::vector<std::uint8_t> fingerprint;
    bool nullModel = false;
};
constexpr std::uint32_t kNetAddressLength = 4;
constexpr std::uint32_t kFingerprintLength = 16;

class CameraInfo final : public SCRSDK::ICrCameraObjectInfo {
public:
    CameraInfo(std::shared_ptr<const CameraRecord> record, int camera, bool owned, bool nullModel,
               std::uint64_t config = 0);
    ~CameraInfo() = default;
    CameraInfo(const CameraInfo&) = delete;
    CameraInfo& operator=(const CameraInfo&) = delete;

    void Release() override;
    const CrChar* GetMakerName() const override;
    SCRSDK::CrInt32u GetMakerNameLength() const override;
    const CrChar* GetModel() const override;
    SCRSDK::CrInt32u GetModelLength() const override;
    SCRSDK::CrInt16u GetProductCode() const override;
    const SCRSDK::CrInt8u* GetSerialNumber() const override;
    SCRSDK::CrInt32u GetSerialNumberLength() const override;
    SCRSDK::CrInt32u GetTransport() const override;
    const CrChar* GetTransportName() const override;
    const CrChar* GetPortPath() const override;
    const SCRSDK::CrInt8u* GetNetAddress() const override;
    SCRSDK::CrInt32u GetNetAddressLength() const override;
    const SCRSDK::CrInt8u* GetFingerprint() const override;
    SCRSDK::CrInt32u GetFingerprintLength() const override;
    SCRSDK::CrInt32u GetPairingFlags() const override;

    int Camera() const { return camera_; }

private:
    std::shared_ptr<const CameraRecord> record_;
    int camera_;
    bool owned_;
    bool null_model_;
    std::uint64_t config_; // counted as live only while its configuration lasts
};

class CameraList final : public SCRSDK::ICrEnumCameraObjectInfo {
public:
    CameraList(std::vector<std::unique_ptr<CameraInfo>> items, std::uint64_t config)
        : items_(std::move(items)), config_(config) {}
    ~CameraList() = default;
    CameraList(const CameraList&) = delete;
    CameraList& operator=(const CameraList&) = delete;

    SCRSDK::CrInt32u GetCount() const override;
    const SCRSDK::ICrCameraObjectInfo* GetCameraObjectInfo(SCRSDK::CrInt32u index) const override;
    void Release() override;

    const std::vector<std::unique_ptr<CameraInfo>>& Items() const { return items_; }

private:
    std::vector<std::unique_ptr<CameraInfo>> items_;
    std::uint64_t config_;
};

std::shared_ptr<const CameraRecord> MakeRecord(std::size_t position, const CameraSpec& spec, std::size_t padding);
std::map<std::uint32_t, std::uint64_t> DefaultProperties();

// ---- devices and delivery ----
// Keeps deliveries out once closed, and lets close() wait for those in flight.
// A delivery that closes its own device from inside the callback does not wait
// for itself.
class Gate {
public:
    bool Enter();
    void Leave();
    void Close();
    bool IsOpen();

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = true;
    int active_ = 0;
};

class GateEntry {
public:
    explicit GateEntry(Gate& gate) : gate_(gate), entered_(gate.Enter()) {}
    ~GateEntry() {
        if (entered_) {
            gate_.Leave();
        }
    }
    GateEntry(const GateEntry&) = delete;
    GateEntry& operator=(const GateEntry&) = delete;
    explicit operator bool() const { return entered_; }

private:
    Gate& gate_;
    bool entered_;
};

struct Device {
    SCRSDK::CrDeviceHandle handle = 0;
    std::size_t camera = 0;
    SCRSDK::IDeviceCallback* callback = nullptr;
    Gate gate;
    // Guarded by State::m.
    bool connected = true;
    CrString folder;
    bool buttonDown = false;
};

enum class EventKind : std::uint8_t { Notice, Capture, Download, Effect };

struct Event {
    EventKind kind = EventKind::Notice;
    std::uint64_t config = 0;       // configuration it belongs to
    std::shared_ptr<Device> device; // null with Notice: every open device
    Notice notice;
    std::size_t camera = 0;  // Effect
    std::uint32_t code = 0;  // Effect
    std::uint64_t value = 0; // Effect
    std::uint32_t shot = 0;  // Capture, Download
};

// ---- the one state ----
struct State {
    std::mutex m;

    // Configuration.
    Scenario scenario;
    std::uint64_t configGen = 0; // bumped by every Configure()
    std::vector<std::shared_ptr<const CameraRecord>> records;
    std::vector<std::map<std::uint32_t, std::uint64_t>> props;
    bool initialized = false;
    bool doorTouched = false; // a test configured us: Init leaves the environment's scenario alone
    bool envApplied = false;

    // Calls.
    std::array<std::uint32_t, kOpCount> opCalls{};   // for faults, since Configure()
    std::array<std::size_t, kOpCount> loggedCalls{}; // since Configure() or ClearCalls()
    std::vector<Call> log;

    // Devices and objects.
    std::map<SCRSDK::CrDeviceHandle, std::shared_ptr<Device>> devices;
    SCRSDK::CrDeviceHandle nextHandle = 101;
    std::map<const SCRSDK::ICrCameraObjectInfo*, int> infos; // live records and copies -> camera or -1
    struct Array {
        SCRSDK::CrDeviceHandle handle = 0;
        std::uint64_t config = 0;
    };
    std::map<const SCRSDK::CrDeviceProperty*, Array> arrays; // until released, across configurations
    // Objects handed out under the configuration in force and not yet released.
    int liveLists = 0;
    int liveInfos = 0;
    int liveArrays = 0;

    // Shots.
    std::uint32_t nextShot = 1;
    std::uint32_t nextFileNumber = 1;
    std::vector<std::string> files;

    // Clock and queue.
    bool virtualMode = false;
    std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
    std::uint64_t vnow = 0;
    std::map<std::pair<std::uint64_t, std::uint64_t>, Event> queue; // (due, sequence)
    std::uint64_t sequence = 0;

    // Dispatcher.
    std::thread thread;
    std::thread::id threadId;
    std::uint64_t generation = 0; // a dispatcher runs while this equals its own
    bool running = false;
    std::condition_variable wake;
    std::condition_variable done;
    std::optional<std::uint64_t> target; // an advance (virtual) or a settle (real) being served
    std::uint64_t served = 0;
    std::mutex advanceM; // one advance at a time
};

State& GlobalState();
// The scenario's cameras and their property values, with the scenario itself.
void SetCameras(State& s, const Scenario& scenario);

std::uint64_t NowLocked(State& s);
void ScheduleLocked(State& s, std::uint64_t due, Event event);
void DropDeviceEventsLocked(State& s, const Device& device);
void StopDispatcher();
// Delivers one notice unless the device is closed.
void Deliver(Device& device, const Notice& notice);
// Delivers with the gate already entered.
void CallCallback(Device& device, const Notice& notice);
// Applies a scenario: everything but the clock mode and the live-object counts starts afresh.
void ApplyScenario(const Scenario& scenario);

// CrDeviceProperty objects made by callers and not destroyed.
int PropertyObjects();

// ---- call log ----
struct CallStart {
    std::uint64_t t = 0;
    std::optional<Fault> fault;
};
CallStart BeginCall(Op op);
void EndCall(Op op, const CallStart& start, const std::string& args, std::int64_t result);
void ReopenLogFile();

} // namespace tsim::detail
