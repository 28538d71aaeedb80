// Open devices, the gate that keeps deliveries out of a closed one, and the
// events that fall due for them: notices, captures, downloads, property effects.
#pragma once

#include <tessarin_sim/control.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tsim::detail {

struct State;

// Keeps deliveries out once closed, and lets Close() wait for those in flight.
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

// The device of `handle` while it is connected, else null.
std::shared_ptr<Device> OpenDeviceLocked(State& s, SCRSDK::CrDeviceHandle handle);
// Every connected device.
std::vector<std::shared_ptr<Device>> OpenDevicesLocked(State& s);
// Marks every device closed and returns them, for their gates to be closed
// outside the lock. `forget` also drops them from the handle table.
std::vector<std::shared_ptr<Device>> CloseAllLocked(State& s, bool forget);
void CloseGates(const std::vector<std::shared_ptr<Device>>& devices);

// Delivers one notice unless the device is closed.
void Deliver(Device& device, const Notice& notice);
// Delivers with the gate already entered.
void CallCallback(Device& device, const Notice& notice);

// Runs an event that has fallen due (on the dispatcher thread).
void RunEvent(const Event& ev, std::uint64_t due);

} // namespace tsim::detail
