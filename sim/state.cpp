// The one state, and a scenario applied to it.
#include "sim/state.h"

#include <algorithm>

namespace tsim::detail {
namespace {

// The scenario's cameras and their property values, with the scenario itself.
void SetCamerasLocked(State& s, const Scenario& scenario) TESSARIN_REQUIRES(StateMutex()) {
    std::vector<Serial> serials;
    // All records share one padding: the longest serial plus 32. Serials of 8 and 12 give 44, and
    // a camera without a serial counts as 0. This needs a full pass before the first MakeRecord.
    std::size_t padding = 32;
    for (std::size_t i = 0; i < scenario.cameras.size(); ++i) {
        const auto own = scenario.serials.find(i);
        serials.push_back(own != scenario.serials.end() ? own->second : Serial(DefaultSerial(i)));
        padding = std::max(padding, (serials.back() ? serials.back()->size() : 0) + 32);
    }
    s.records.clear();
    s.props.clear();
    for (std::size_t i = 0; i < scenario.cameras.size(); ++i) {
        s.records.push_back(MakeRecord(i, scenario.cameras[i], serials[i], padding));
        auto values = DefaultProperties();
        // Scenario values replace defaults with the same code; other codes are added.
        for (const auto& [code, value] : scenario.cameras[i].properties) {
            values[code] = value;
        }
        s.props.push_back(std::move(values));
    }
    s.scenario = scenario;
}

} // namespace

Mutex& StateMutex() {
    static auto* m = new Mutex;
    return *m;
}

State& GlobalState() {
    static State* s = [] {
        auto* fresh = new State;
        // The first call takes StateMutex itself, so callers fetch the State before they lock.
        const MutexLock lock(StateMutex());
        SetCamerasLocked(*fresh, fresh->scenario);
        return fresh;
    }();
    return *s;
}

void ApplyScenario(const Scenario& scenario) {
    State& s = GlobalState();
    std::vector<std::shared_ptr<Device>> old;
    {
        const MutexLock lock(StateMutex());
        old = CloseAllLocked(s, true);
        DropAllEventsLocked(s);
        ++s.configGen;
    }
    // The lock is released for closing the gates and then taken again, so other calls can run in
    // between; by then the old devices are closed and configGen has moved on.
    CloseGates(old);
    const MutexLock lock(StateMutex());
    SetCamerasLocked(s, scenario);
    s.calls = CallLog{};
    s.objects.lists = 0;
    s.objects.copies = 0;
    s.objects.arrayCount = 0;
    s.objects.nextList = 1;
    s.objects.nextCopy = 1;
    s.objects.nextArray = 1;
    // Handle numbers start over, so each scenario's first device is 101 again.
    s.nextHandle = 101;
    s.nextShot = 1;
    s.nextFileNumber = 1;
    s.files.clear();
    RestartClockLocked(s);
}

} // namespace tsim::detail
