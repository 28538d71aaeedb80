// tessarin serve: connects once, serves the page and the API until SIGINT,
// SIGTERM or SIGHUP (Ctrl-C or Ctrl-Break on Windows), then disconnects.
#pragma once

#include "tools/host/console.h"
#include "tools/host/download_feed.h"
#include "tools/serve/http.h"
#include "tools/serve/options.h"

namespace serve {

// On a server already bound; throws host::Failure when the camera cannot be had.
// The camera's downloads come from `feed`, the library's one event listener.
int Serve(const Options& options, HttpServer& server, host::Console& console, host::DownloadFeed& feed);

} // namespace serve
