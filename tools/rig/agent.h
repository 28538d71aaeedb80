// One camera's agent in a rig: holds the camera, takes part in takes at their
// moment, reports each, and hands its pictures out until they are gathered.
#pragma once

#include "tools/host/console.h"
#include "tools/host/download_feed.h"
#include "tools/rig/mqtt.h"

#include <filesystem>
#include <functional>
#include <string>

namespace rig {

struct AgentOptions {
    BrokerAddress broker;
    std::string rig;
    std::string serial;
    std::filesystem::path saveDir; // absolute, made
    std::string user;
    std::string password;
    // Presses as soon as a take arrives instead of at its moment: what the
    // benchmark compares scheduled takes with.
    bool onReceipt = false;
};

// Runs until `stop` answers true (checked every few tens of milliseconds);
// throws host::Failure when it cannot start (no broker, the serial held by
// another agent, no camera).
void RunAgent(const AgentOptions& options, host::Console& console, host::DownloadFeed& feed,
              const std::function<bool()>& stop);

} // namespace rig
