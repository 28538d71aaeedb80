// tessarin rig serve: a page over the rig (its cameras, a take button, the last
// take's pictures and skew), on serve's HTTP layer and with its guard.
#pragma once

#include "tools/host/console.h"
#include "tools/rig/shoot.h"

#include <filesystem>
#include <string>

namespace rig {

struct PageOptions {
    std::string host = "127.0.0.1";
    int port = 8090;
    bool loopback = true;
    std::string token; // empty: none (loopback only)
    bool tokenPrinted = false;
    std::filesystem::path collect; // absolute, made: where takes' pictures are gathered
};

// Serves until SIGINT/SIGTERM (Ctrl-C on Windows); throws host::Failure when
// the address cannot be had.
int ServeRigPage(const RigOptions& rig, const PageOptions& page, host::Console& console);

} // namespace rig
