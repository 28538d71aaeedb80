// tessarin serve: connects once, serves the page and the API until SIGINT,
// SIGTERM or SIGHUP (Ctrl-C or Ctrl-Break on Windows), then disconnects.
#pragma once

#include "tools/host/console.h"
#include "tools/serve/http.h"
#include "tools/serve/options.h"

namespace serve {

// On a server already bound; throws host::Failure when the camera cannot be had.
int Serve(const Options& options, HttpServer& server, host::Console& console);

} // namespace serve
