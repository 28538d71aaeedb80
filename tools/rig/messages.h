// The rig's topics and messages: what agents and shooters say to each other
// through the broker (docs/rig.md lists them as the public interface).
#pragma once

#include "tools/host/answer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace rig {

using host::Json;

inline constexpr int kVersion = 1;

// The least time between a take's arrival and its moment: the agent must be
// awake and the camera idle at the moment, not still reading the request.
inline constexpr std::int64_t kMinLeadUs = 100'000;
// The most: a take further ahead than this is more likely a wrong clock.
inline constexpr std::int64_t kMaxLeadUs = 600'000'000;
// How late an agent may press before the take counts as missed.
inline constexpr std::int64_t kLateUs = 50'000;
// The most an agent's clock may be off the coordinator's and still be
// compensated: chrony keeps PCs well under a millisecond apart, so more than
// this is a clock nobody sets, or one that jumped (a rig fault, not shot).
inline constexpr std::int64_t kMaxClockOffsetUs = 100'000;

struct Topics {
    std::string root; // tessarin/rig/<rig>

    explicit Topics(const std::string& rig) : root("tessarin/rig/" + rig) {}
    std::string Take() const { return root + "/take"; }
    std::string AgentPrefix() const { return root + "/agent/"; }
    std::string State(const std::string& serial) const { return AgentPrefix() + serial + "/state"; }
    std::string Report(const std::string& serial) const { return AgentPrefix() + serial + "/report"; }
    std::string Fetch(const std::string& serial) const { return AgentPrefix() + serial + "/fetch"; }
    std::string Gathered(const std::string& serial) const { return AgentPrefix() + serial + "/gathered"; }
    std::string File(const std::string& take, const std::string& serial) const {
        return root + "/file/" + take + "/" + serial;
    }
    std::string Sync(const std::string& client) const { return root + "/client/" + client + "/sync"; }
    // An agent asks the coordinator's time here; the answer comes on its own ClockAnswer.
    std::string Clock() const { return root + "/clock"; }
    std::string ClockAnswer(const std::string& serial) const { return AgentPrefix() + serial + "/clock"; }
};

// The agent's serial in a topic under AgentPrefix ending in `leaf`
// ("/state"), when it is one.
std::optional<std::string> AgentOf(const Topics& topics, const std::string& topic, const std::string& leaf);

// Microseconds since the Unix epoch, by the wall clock.
std::int64_t NowUs();
// Sleeps until the wall clock reads `us` (an absolute deadline, so a clock
// step is followed), spinning the last stretch.
void SleepUntilUs(std::int64_t us);

struct Take {
    std::string id;
    std::int64_t atUs = 0;
    bool manualFocus = false;
    std::int64_t sentUs = 0; // by the sender's clock; 0 when it did not say
};

// A take request as an agent judges it at `nowUs`: the take, or the reason it
// is refused (`id` is filled when the request named one).
struct TakeRefusal {
    std::string id;
    std::string reason;
};
std::variant<Take, TakeRefusal> ParseTake(const std::string& payload, std::int64_t nowUs);
std::string TakeMessage(const Take& take);

// One request/answer exchange, as NTP reads it: t1 sent and t4 answered by the
// asker's clock, t2 received and t3 answered by the other's.
struct ClockSample {
    std::int64_t offsetUs = 0; // the other's clock minus ours
    std::int64_t roundTripUs = 0;
};
ClockSample ClockFrom(std::int64_t t1, std::int64_t t2, std::int64_t t3, std::int64_t t4);

// A JSON object with our version, or nothing.
std::optional<Json> ParseMessage(const std::string& payload);

// A take's id made here: its moment in UTC and a few letters of the maker.
std::string NewTakeId(std::int64_t atUs, unsigned salt);

} // namespace rig
