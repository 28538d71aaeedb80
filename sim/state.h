// The simulator's one state, under one lock, and applying a scenario to it.
#pragma once

#include "sim/call_log.h"
#include "sim/cameras.h"
#include "sim/clock.h"
#include "sim/devices.h"
#include "sim/objects.h"

#include <tessarin_sim/control.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tsim::detail {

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

    CallLog calls;

    // Open and released-but-not-freed devices by handle.
    std::map<SCRSDK::CrDeviceHandle, std::shared_ptr<Device>> devices;
    SCRSDK::CrDeviceHandle nextHandle = 101;

    HandedOut objects;

    // Shots.
    std::uint32_t nextShot = 1;
    std::uint32_t nextFileNumber = 1;
    std::vector<std::string> files;

    Dispatcher dispatcher;
};

// Never destroyed, so that late calls at process exit still find it.
State& GlobalState();

// Applies a scenario: everything but the clock mode and the live-object counts
// starts afresh.
void ApplyScenario(const Scenario& scenario);

} // namespace tsim::detail
