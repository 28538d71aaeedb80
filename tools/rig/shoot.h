// The rig's side of a take: the cameras' states, a take sent for a moment,
// every report awaited, every picture gathered and checked.
#pragma once

#include "tools/host/answer.h"
#include "tools/rig/mqtt.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rig {

using host::Json;

struct RigOptions {
    BrokerAddress broker;
    std::string rig;
    std::string user;
    std::string password;
};

// The cameras' retained states, by serial, as the broker holds them.
Json RigStatus(const RigOptions& options);

struct ShootOptions {
    std::int64_t leadUs = 300'000;
    bool manualFocus = false;
    std::optional<int> expect;
    std::optional<std::filesystem::path> collect; // absolute
    std::chrono::milliseconds timeout{20'000};    // for the reports and files, after the moment
    // After the timeout, how long those unreachable are still awaited (0: not); what comes then is marked late.
    std::chrono::milliseconds late{0};
    // Told when the take has ended on time with cameras unreachable, before they are awaited late.
    std::function<void(const std::string& take, const std::vector<std::string>& unreachable)> endedOnTime;
};

enum class Outcome { Ok, Failed, Missing };

struct CameraResult {
    std::string serial;
    Outcome outcome = Outcome::Missing;
    Json report; // the agent's, as sent (null when none came)
    std::string reason;
    std::optional<std::filesystem::path> saved;
    bool late = false; // its report or picture came after the take had ended on time
};

struct TakeResult {
    std::string take;
    std::int64_t atUs = 0;
    std::vector<CameraResult> cameras;  // by serial
    std::optional<std::int64_t> skewUs; // over the press moments reported
    std::int64_t requestToLastUs = 0;   // from the take sent to the last report or file
    int ok = 0;
    int failed = 0;
    int missing = 0;
    int late = 0;                         // of ok and failed, those that came late
    std::vector<std::string> unreachable; // the cameras still due when the take ended on time
};

TakeResult Shoot(const RigOptions& options, const ShootOptions& shoot);
Json TakeFields(const TakeResult& result);
const char* OutcomeName(Outcome outcome);

} // namespace rig
