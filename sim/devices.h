// Open devices, the gate that keeps deliveries out of a closed one, and the
// events that fall due for them: notices, captures, downloads, property effects.
#pragma once

#include "sim/state_lock.h"

#include <tessarin_sim/control.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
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

private:
    Mutex m_;
    std::condition_variable cv_;
    bool open_ TESSARIN_GUARDED_BY(m_) = true;
    int active_ TESSARIN_GUARDED_BY(m_) = 0;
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
    bool connected TESSARIN_GUARDED_BY(StateMutex()) = true;
    CrString folder TESSARIN_GUARDED_BY(StateMutex());
    bool buttonDown TESSARIN_GUARDED_BY(StateMutex()) = false;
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
std::shared_ptr<Device> OpenDeviceLocked(State& s, SCRSDK::CrDeviceHandle handle) TESSARIN_REQUIRES(StateMutex());
std::vector<std::shared_ptr<Device>> OpenDevicesLocked(State& s) TESSARIN_REQUIRES(StateMutex());
// Marks every device closed and returns them, for their gates to be closed
// outside the lock. `forget` also drops them from the handle table.
std::vector<std::shared_ptr<Device>> CloseAllLocked(State& s, bool forget) TESSARIN_REQUIRES(StateMutex());
void CloseGates(const std::vector<std::shared_ptr<Device>>& devices) TESSARIN_EXCLUDES(StateMutex());

// Delivers one notice unless the device is closed.
void Deliver(Device& device, const Notice& notice) TESSARIN_EXCLUDES(StateMutex());
// Delivers with the gate already entered.
void CallCallback(Device& device, const Notice& notice) TESSARIN_EXCLUDES(StateMutex());

// Runs an event that has fallen due (on the dispatcher thread).
void RunEvent(const Event& ev, std::uint64_t due) TESSARIN_EXCLUDES(StateMutex());

} // namespace tsim::detail
