// The simulator's one state, under one lock, and applying a scenario to it.
#pragma once

#include "sim/call_log.h"
#include "sim/cameras.h"
#include "sim/clock.h"
#include "sim/devices.h"
#include "sim/objects.h"
#include "sim/state_lock.h"

#include <tessarin_sim/control.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tsim::detail {

// Its fields are guarded by StateMutex().
struct State {
    // Configuration.
    Scenario scenario TESSARIN_GUARDED_BY(StateMutex());
    std::uint64_t configGen TESSARIN_GUARDED_BY(StateMutex()) = 0; // bumped by every Configure()
    std::vector<std::shared_ptr<const CameraRecord>> records TESSARIN_GUARDED_BY(StateMutex());
    std::vector<std::map<std::uint32_t, std::uint64_t>> props TESSARIN_GUARDED_BY(StateMutex());
    bool initialized TESSARIN_GUARDED_BY(StateMutex()) = false;
    // A test configured us: Init leaves the environment's scenario alone.
    bool doorTouched TESSARIN_GUARDED_BY(StateMutex()) = false;
    bool envApplied TESSARIN_GUARDED_BY(StateMutex()) = false;

    CallLog calls;

    // Open and released-but-not-freed devices by handle.
    std::map<SCRSDK::CrDeviceHandle, std::shared_ptr<Device>> devices TESSARIN_GUARDED_BY(StateMutex());
    SCRSDK::CrDeviceHandle nextHandle TESSARIN_GUARDED_BY(StateMutex()) = 101;

    HandedOut objects;

    // Shots.
    std::uint32_t nextShot TESSARIN_GUARDED_BY(StateMutex()) = 1;
    std::uint32_t nextFileNumber TESSARIN_GUARDED_BY(StateMutex()) = 1;
    std::vector<std::string> files TESSARIN_GUARDED_BY(StateMutex());

    Dispatcher dispatcher;
};

// Never destroyed, so that late calls at process exit still find it.
State& GlobalState();

// Applies a scenario: everything but the clock mode and the live-object counts
// starts afresh.
void ApplyScenario(const Scenario& scenario) TESSARIN_EXCLUDES(StateMutex());

} // namespace tsim::detail
