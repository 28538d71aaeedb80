// The control door (tessarin_sim/control.h): what tests and tools use to
// configure the simulator, drive its clock, send notices and look inside.
#include "sim/state.h"

#include <chrono>
#include <thread>

namespace tsim {

using namespace detail;

// The flag is set in its own scope, so the state lock is released before ApplyScenario runs. Reset
// comes through here as well, so it marks the door as touched in the same way.
void Configure(const Scenario& scenario) {
    {
        State& s = GlobalState();
        const MutexLock lock(StateMutex());
        s.doorTouched = true;
    }
    ApplyScenario(scenario);
}

void Reset() {
    Configure(Scenario{});
}

void ForgetHandedOut() {
    State& s = GlobalState();
    const MutexLock lock(StateMutex());
    ForgetHandedOutLocked(s);
}

// Clears both flags under one lock, so no other holder of the lock sees one cleared without the
// other. The log file is reopened only after the lock is released.
void RereadEnvironment() {
    {
        State& s = GlobalState();
        const MutexLock lock(StateMutex());
        s.doorTouched = false;
        s.envApplied = false;
    }
    ReopenLogFile();
}

void AddFault(const Fault& fault) {
    State& s = GlobalState();
    const MutexLock lock(StateMutex());
    s.doorTouched = true;
    s.scenario.faults.push_back(fault);
}

void ClearFaults() {
    State& s = GlobalState();
    const MutexLock lock(StateMutex());
    s.doorTouched = true;
    s.scenario.faults.clear();
}

void UseVirtualClock(bool on) {
    State& s = GlobalState();
    const MutexLock lock(StateMutex());
    s.doorTouched = true;
    UseVirtualClockLocked(s, on);
}

void DeliverOnCaller(bool on) {
    State& s = GlobalState();
    const MutexLock lock(StateMutex());
    DeliverOnCallerLocked(s, on);
}

bool VirtualClock() {
    State& s = GlobalState();
    const MutexLock lock(StateMutex());
    return s.dispatcher.virtualMode;
}

std::uint64_t NowMs() {
    State& s = GlobalState();
    const MutexLock lock(StateMutex());
    return NowLocked(s);
}

void SleepFor(std::uint32_t ms) {
    State& s = GlobalState();
    {
        UniqueLock lock(StateMutex());
        if (!s.dispatcher.virtualMode) {
            // Released before the real sleep. Holding it for `ms` would block every other call
            // that needs the state lock, event delivery included.
            lock.Unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return;
        }
        // The dispatcher cannot wait for itself; time stands still for it.
        if (OnDispatcherLocked(s)) {
            return;
        }
    }
    // Advance takes the state lock itself and must be entered without it, hence the scope that
    // ends above.
    Advance(ms, false);
}

void Settle() {
    State& s = GlobalState();
    {
        const MutexLock lock(StateMutex());
        if (OnDispatcherLocked(s)) {
            return;
        }
    }
    Advance(0, true);
}

// Takes the list of open devices under the lock but delivers outside it, because a callback may
// call back in and need the same lock. The shared pointers keep each device alive meanwhile, and a
// device closed after the list was taken is refused by its gate.
void Fire(const Notice& notice) {
    State& s = GlobalState();
    std::vector<std::shared_ptr<Device>> open;
    {
        const MutexLock lock(StateMutex());
        open = OpenDevicesLocked(s);
    }
    for (const auto& d : open) {
        Deliver(*d, notice);
    }
}

void Post(const Notice& notice, std::uint32_t delayMs) {
    State& s = GlobalState();
    const MutexLock lock(StateMutex());
    Event ev;
    ev.kind = EventKind::Notice;
    ev.notice = notice;
    // The event names no device, so it goes to the devices open when it falls due, not to those
    // open now. Posted at 1000 with a delay of 50, it is due at 1050.
    ScheduleLocked(s, NowLocked(s) + delayMs, std::move(ev));
}

std::vector<Call> Calls() {
    State& s = GlobalState();
    const MutexLock lock(StateMutex());
    return s.calls.entries;
}

void ClearCalls() {
    State& s = GlobalState();
    const MutexLock lock(StateMutex());
    s.calls.entries.clear();
    s.calls.logged.fill(0);
}

std::size_t CallCount(Op op) {
    State& s = GlobalState();
    const MutexLock lock(StateMutex());
    const auto i = static_cast<std::size_t>(op);
    // A value cast to Op from outside the table counts as 0 instead of indexing past the array.
    return i < s.calls.logged.size() ? s.calls.logged[i] : 0;
}

std::size_t MisuseCount() {
    return MisuseTotal();
}

std::vector<Misuse> Misuses() {
    return KeptMisuses();
}

void ClearMisuses() {
    ForgetMisuses();
}

Live LiveObjects() {
    State& s = GlobalState();
    const MutexLock lock(StateMutex());
    Live l;
    l.cameraLists = s.objects.lists;
    l.cameraInfos = s.objects.copies;
    l.propertyArrays = s.objects.arrayCount;
    l.propertyObjects = PropertyObjects();
    // Counts table entries, so a device that is disconnected but still in the table is included.
    l.devices = static_cast<int>(s.devices.size());
    return l;
}

// Returns 0 for an unknown position and for an unset code, so a stored 0 looks the same as either.
// The lookup uses find because operator[] would insert the missing code.
std::uint64_t Property(std::size_t position, std::uint32_t code) {
    State& s = GlobalState();
    const MutexLock lock(StateMutex());
    if (position >= s.props.size()) {
        return 0;
    }
    const auto it = s.props[position].find(code);
    return it == s.props[position].end() ? 0 : it->second;
}

void SetProperty(std::size_t position, std::uint32_t code, std::uint64_t value) {
    State& s = GlobalState();
    const MutexLock lock(StateMutex());
    s.doorTouched = true;
    if (position < s.props.size()) {
        // Takes effect at once, without an Effect event, and adds the code if the camera had none.
        // A position past the last camera is ignored.
        s.props[position][code] = value;
    }
}

CrString SaveFolder(std::size_t position) {
    State& s = GlobalState();
    const MutexLock lock(StateMutex());
    for (const auto& entry : s.devices) {
        // A closed device can stay in the table with its old folder, so the camera position alone
        // is not enough to match.
        if (entry.second->camera == position && entry.second->connected) {
            return entry.second->folder;
        }
    }
    return {};
}

std::vector<std::string> FilesWritten() {
    State& s = GlobalState();
    const MutexLock lock(StateMutex());
    return s.files;
}

} // namespace tsim
