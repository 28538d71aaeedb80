// Shared inside the simulator only.
#pragma once

#include "tessarin_sim/control.h"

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
std::string to_utf8(const CrString& text);
// Reads up to max_units code units; null gives "".
std::string to_utf8(const CrChar* text, std::size_t max_units = 4096);
CrString from_utf8(const std::string& text);
std::string hex(const std::uint8_t* bytes, std::size_t n);
std::filesystem::path to_path(const CrString& text);
CrString from_path(const std::filesystem::path& path);

// ---- files (platform_file.cpp) ----
struct NewFile {
    std::FILE* file = nullptr; // open for binary writing, or null
    bool existed = false;      // null because the name is taken
};
// Creates `path` exclusively: never opens a file that already exists.
NewFile create_new_file(const std::filesystem::path& path);

// ---- pictures (jpeg.cpp, picture.cpp) ----
std::vector<std::uint8_t> encode_jpeg(int width, int height, const std::vector<std::uint8_t>& rgb);
// A small picture that differs for every shot number.
std::vector<std::uint8_t> shot_picture(std::uint32_t shot, std::size_t camera);

// ---- cameras ----
// The identity of one camera as its enumeration record shows it.
struct CameraRecord {
    CrString maker;
    CrString model;
    std::uint16_t product_code = 0;
    std::uint32_t transport = 0;
    CrString transport_name;
    CrString port_path;
    std::uint32_t pairing_flags = 0;
    // Byte fields are zero-padded beyond their length, so that comparing a
    // pointer that came from another field never reads past our buffers.
    std::vector<std::uint8_t> serial;
    std::uint32_t serial_length = 0;
    std::vector<std::uint8_t> net_address;
    std::vector<std::uint8_t> fingerprint;
    bool null_model = false;
};
constexpr std::uint32_t kNetAddressLength = 4;
constexpr std::uint32_t kFingerprintLength = 16;

class CameraInfo final : public SCRSDK::ICrCameraObjectInfo {
public:
    CameraInfo(std::shared_ptr<const CameraRecord> record, int camera, bool owned, bool null_model,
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

    int camera() const { return camera_; }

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

    const std::vector<std::unique_ptr<CameraInfo>>& items() const { return items_; }

private:
    std::vector<std::unique_ptr<CameraInfo>> items_;
    std::uint64_t config_;
};

std::shared_ptr<const CameraRecord> make_record(std::size_t position, const CameraSpec& spec, std::size_t padding);
std::map<std::uint32_t, std::uint64_t> default_properties();

// ---- devices and delivery ----
// Keeps deliveries out once closed, and lets close() wait for those in flight.
// A delivery that closes its own device from inside the callback does not wait
// for itself.
class Gate {
public:
    bool enter();
    void leave();
    void close();
    bool is_open();

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = true;
    int active_ = 0;
};

class GateEntry {
public:
    explicit GateEntry(Gate& gate) : gate_(gate), entered_(gate.enter()) {}
    ~GateEntry() {
        if (entered_) {
            gate_.leave();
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
    bool button_down = false;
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
    std::uint64_t config_gen = 0; // bumped by every configure()
    std::vector<std::shared_ptr<const CameraRecord>> records;
    std::vector<std::map<std::uint32_t, std::uint64_t>> props;
    bool initialized = false;
    bool door_touched = false; // a test configured us: Init leaves the environment's scenario alone
    bool env_applied = false;

    // Calls.
    std::array<std::uint32_t, kOpCount> op_calls{};   // for faults, since configure()
    std::array<std::size_t, kOpCount> logged_calls{}; // since configure() or clear_calls()
    std::vector<Call> log;

    // Devices and objects.
    std::map<SCRSDK::CrDeviceHandle, std::shared_ptr<Device>> devices;
    SCRSDK::CrDeviceHandle next_handle = 101;
    std::map<const SCRSDK::ICrCameraObjectInfo*, int> infos; // live records and copies -> camera or -1
    struct Array {
        SCRSDK::CrDeviceHandle handle = 0;
        std::uint64_t config = 0;
    };
    std::map<const SCRSDK::CrDeviceProperty*, Array> arrays; // until released, across configurations
    // Objects handed out under the configuration in force and not yet released.
    int live_lists = 0;
    int live_infos = 0;
    int live_arrays = 0;

    // Shots.
    std::uint32_t next_shot = 1;
    std::uint32_t next_file_number = 1;
    std::vector<std::string> files;

    // Clock and queue.
    bool virtual_mode = false;
    std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
    std::uint64_t vnow = 0;
    std::map<std::pair<std::uint64_t, std::uint64_t>, Event> queue; // (due, sequence)
    std::uint64_t sequence = 0;

    // Dispatcher.
    std::thread thread;
    std::thread::id thread_id;
    std::uint64_t generation = 0; // a dispatcher runs while this equals its own
    bool running = false;
    std::condition_variable wake;
    std::condition_variable done;
    std::optional<std::uint64_t> target; // an advance (virtual) or a settle (real) being served
    std::uint64_t served = 0;
    std::mutex advance_m; // one advance at a time
};

State& state();
// The scenario's cameras and their property values, with the scenario itself.
void set_cameras(State& s, const Scenario& scenario);

std::uint64_t now_locked(State& s);
void schedule_locked(State& s, std::uint64_t due, Event event);
void drop_device_events_locked(State& s, const Device& device);
void stop_dispatcher();
// Delivers one notice unless the device is closed.
void deliver(Device& device, const Notice& notice);
// Delivers with the gate already entered.
void call_callback(Device& device, const Notice& notice);
// Applies a scenario: everything but the clock mode and the live-object counts starts afresh.
void apply_scenario(const Scenario& scenario);

// CrDeviceProperty objects made by callers and not destroyed.
int property_objects();

// ---- call log ----
struct CallStart {
    std::uint64_t t = 0;
    std::optional<Fault> fault;
};
CallStart begin_call(Op op);
void end_call(Op op, const CallStart& start, const std::string& args, std::int64_t result);
void reopen_log_file();

} // namespace tsim::detail
