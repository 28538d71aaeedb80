// tessarin serve: connects once, serves the page and the API until SIGINT,
// SIGTERM or SIGHUP, then disconnects.
#pragma once

#include "console.h"
#include "options.h"

namespace serve {

// Throws host::Failure when the camera or the address cannot be had.
int Serve(const Options& options, host::Console& console);

} // namespace serve
