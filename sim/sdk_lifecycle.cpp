// Init and Release; Init also applies the TESSARIN_SIM_SCENARIO file.
#include "sim/state.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tsim::detail {
namespace {

// False when the file named there cannot be applied (said on stderr).
bool ApplyEnvironmentScenario() {
    State& s = GlobalState();
    {
        // The lock covers only this check and is dropped before the load, because ApplyScenario
        // takes StateMutex itself and must not be entered with it held.
        const MutexLock lock(StateMutex());
        if (s.doorTouched || s.envApplied) {
            return true;
        }
    }
    const char* path = std::getenv("TESSARIN_SIM_SCENARIO");
    // An unset or empty variable counts as success and still sets envApplied, so later calls do
    // not look again. A file that fails to load returns before that, so the next Init tries it
    // again.
    if (path != nullptr && *path != 0) {
        Scenario scenario;
        std::string error;
        if (!LoadScenarioFile(path, &scenario, &error)) {
            std::fprintf(stderr, "Cr_Core: scenario %s: %s\n", path, error.c_str());
            return false;
        }
        ApplyScenario(scenario);
    }
    const MutexLock lock(StateMutex());
    s.envApplied = true;
    return true;
}

} // namespace
} // namespace tsim::detail

namespace SCRSDK {

using namespace tsim::detail;
using tsim::Op;

bool Init(CrInt32u logType) {
    return Barrier(false, [&] {
        // Before the call is counted: the scenario starts the counts afresh.
        const bool envApplied = ApplyEnvironmentScenario();
        return Serve(Op::Init, false, [&](OpCall& call) {
            call.Args()["logType"] = logType;
            // TakeFault comes first in the condition, so it is called even when the scenario could
            // not be applied.
            if (call.TakeFault() || !envApplied) {
                return false;
            }
            State& s = GlobalState();
            const MutexLock lock(StateMutex());
            s.initialized = true;
            return true;
        });
    });
}

bool Release() {
    return Serve(Op::Release, false, [&](OpCall& call) {
        if (call.TakeFault()) {
            return false;
        }
        State& s = GlobalState();
        std::vector<std::shared_ptr<Device>> open;
        {
            const MutexLock lock(StateMutex());
            s.initialized = false;
            // The devices are collected under the lock, but their gates are closed and the
            // dispatcher stopped only after it is released. The shared pointers in open keep the
            // devices alive in between.
            open = CloseAllLocked(s, false);
            DropAllEventsLocked(s);
        }
        CloseGates(open);
        StopDispatcher();
        return true;
    });
}

} // namespace SCRSDK
