/*
 * Runs the server from camera start to shutdown on the calling thread, which waits for a stop
 * signal while requests are answered elsewhere. Trace lines and the camera feed one Session, and
 * each request passes the Guard before Route sees it. The handlers refer to locals of Serve, so
 * the server must be stopped before it returns.
 */
#include "tools/serve/server.h"

#include "tools/host/failure.h"
#include "tools/host/trace_tap.h"
#include "tools/serve/camera.h"
#include "tools/serve/guard.h"
#include "tools/serve/routes.h"
#include "tools/serve/session.h"

#include <csignal>

namespace serve {
namespace {

// A colon marks an IPv6 address, which a URL needs in brackets: "::1" becomes "[::1]".
std::string UrlHost(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

} // namespace

int Serve(const Options& options, HttpServer& server, host::Console& console, host::DownloadFeed& feed) {
#if defined(SIGPIPE)
    // A write to a connection the client has closed then returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    StopSignal stop;
    Session session(options.saveDir);
    host::TraceTap trace([&session](const std::string& line) { session.AddTrace(line); });
    Camera camera(session, feed, options.saveDir, options.model);
    // Comes before server.Start, so a camera that cannot be had ends the call before requests are
    // answered.
    camera.Start();

    const int port = server.Port();
    const Guard guard(options.token, options.loopback && options.token.empty(), port);
    Routes routes{session, camera, options};
    server.Start(
        [&guard, &routes](const Request& req, Reply& res) {
            if (guard.Admit(req, res)) {
                Route(routes, req, res);
            }
        },
        [&options](const Request& req) { return Quick(options, req); });

    const std::string base = "http://" + UrlHost(options.host) + ":" + std::to_string(port) + "/";
    console.Out("serving " + base);
    if (options.tokenPrinted) {
        console.Out("token " + options.token + " (open " + base + "?token=" + options.token + ")");
    }
    console.Note("Ctrl-C stops the server");
    stop.Wait();
    console.Note("stopping");
    // Ends the event streams first, since they otherwise last as long as their viewers stay.
    session.Close();
    server.Close();
    camera.Stop();
    server.Stop();
    return host::kExitOk;
}

} // namespace serve
