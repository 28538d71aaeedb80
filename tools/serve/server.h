// tessarin serve: connects once, serves the page and the API until SIGINT,
// SIGTERM or SIGHUP, then disconnects.
#pragma once

#include "tools/console.h"
#include "tools/serve/options.h"

namespace serve {

// Throws host::Failure when the camera or the address cannot be had.
int Serve(const Options& options, host::Console& console);

} // namespace serve
