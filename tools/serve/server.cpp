#include "tools/serve/server.h"

#include "tools/failure.h"
#include "tools/serve/camera.h"
#include "tools/serve/guard.h"
#include "tools/serve/routes.h"
#include "tools/serve/session.h"
#include "tools/trace_tap.h"

#include <httplib.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <future>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace serve {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kHandlerThreads = 24; // event streams, keep-alive connections, requests waiting for the camera

int g_stopFd = -1;

extern "C" void OnStopSignal(int) {
    const int saved = errno;
    const char byte = 's';
    if (::write(g_stopFd, &byte, 1) < 0) {
        // nothing to be done inside a signal handler
    }
    errno = saved;
}

// SIGINT, SIGTERM and SIGHUP end the wait, through a pipe.
class StopSignal {
public:
    StopSignal() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) {
            throw host::Failure(host::FailureKind::Io, "cannot make a pipe for the stop signal");
        }
        g_stopFd = fds_[1];
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            sigaction(kSignals[i], &action, &previous_[i]);
        }
    }
    ~StopSignal() {
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            sigaction(kSignals[i], &previous_[i], nullptr);
        }
        g_stopFd = -1;
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void Wait() {
        char byte = 0;
        while (::read(fds_[0], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    void Raise() { OnStopSignal(0); }

private:
    static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
    int fds_[2] = {-1, -1};
    std::array<struct sigaction, 3> previous_{};
};

// Set for a request once it reached the routing; a failure before that is
// httplib's own, and with a request line read it means a header was too long.
thread_local bool g_routed = false;

// Before binding: the listening socket's options pass to every connection.
void ConfigureSockets(httplib::Server& server) {
    server.new_task_queue = [] { return new httplib::ThreadPool(kHandlerThreads); };
    server.set_payload_max_length(kMaxBody);
    server.set_keep_alive_max_count(100);
    server.set_keep_alive_timeout(5);
    server.set_read_timeout(10);
    server.set_write_timeout(10);
    // Headers and body go out as separate writes; without this each answer
    // on a kept-alive connection waits for the client's delayed ACK.
    server.set_tcp_nodelay(true);
    // A restart may rebind at once, but a second server cannot share the port
    // (httplib's default would let one of the same user do so).
    server.set_socket_options([](socket_t sock) {
        const int on = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });
}

void Configure(httplib::Server& server, const Guard& guard) {
    server.set_default_headers(
        {{"X-Content-Type-Options", "nosniff"}, {"X-Frame-Options", "DENY"}, {"Referrer-Policy", "no-referrer"}});
    server.set_pre_routing_handler([&guard](const httplib::Request& req, httplib::Response& res) {
        g_routed = true;
        return guard.Admit(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                     : httplib::Server::HandlerResponse::Handled;
    });
    server.set_logger([](const httplib::Request&, const httplib::Response&) { g_routed = false; });
    const httplib::Server::HandlerWithResponse onError = [](const httplib::Request& req, httplib::Response& res) {
        const bool routed = g_routed;
        g_routed = false;
        if (!res.body.empty()) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        if (!routed && res.status == 400 && !req.path.empty()) {
            Refuse(res, 413, "a request header is too long");
        } else if (res.status == 413) {
            Refuse(res, 413, "the request body is too large (at most " + std::to_string(kMaxBody / 1024) + " KiB)");
        } else if (res.status == 404) {
            Refuse(res, 404, "nothing at " + req.path);
        } else {
            Refuse(res, res.status, "the request was refused (HTTP " + std::to_string(res.status) + ")");
        }
        return httplib::Server::HandlerResponse::Handled;
    };
    server.set_error_handler(onError);
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        Refuse(res, 500, "unexpected failure", "refused");
    });
}

std::string UrlHost(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

} // namespace

int Serve(const Options& options, host::Console& console) {
    std::signal(SIGPIPE, SIG_IGN);
    Session session(options.saveDir);
    host::TraceTap trace([&session](const std::string& line) { session.AddTrace(line); });
    Camera camera(session, trace, options.saveDir, options.model);
    camera.Start();

    httplib::Server server;
    ConfigureSockets(server);
    int port = options.port;
    if (port == 0) {
        port = server.bind_to_any_port(options.host);
    } else if (!server.bind_to_port(options.host, port)) {
        port = -1;
    }
    if (port < 0) {
        throw host::Failure(host::FailureKind::Io, "cannot listen on " + UrlHost(options.host) + ":" +
                                                       std::to_string(options.port) +
                                                       " (in use, or not an address of this machine)");
    }
    const Guard guard(options.token, options.loopback && options.token.empty(), port);
    Configure(server, guard);
    Routes routes{session, camera, options};
    AddPage(server, routes);
    AddApi(server, routes);
    if (options.compat) {
        AddCompat(server, routes);
    }

    StopSignal stop;
    std::promise<void> ended;
    auto listening = ended.get_future();
    std::thread listener([&] {
        server.listen_after_bind();
        ended.set_value();
        stop.Raise();
    });
    const std::string base = "http://" + UrlHost(options.host) + ":" + std::to_string(port) + "/";
    console.Out("serving " + base);
    if (options.tokenPrinted) {
        console.Out("token " + options.token + " (open " + base + "?token=" + options.token + ")");
    }
    console.Note("Ctrl-C stops the server");
    stop.Wait();
    console.Note("stopping");
    session.Close();
    do {
        server.stop(); // again, in case the signal came before the listener was up
    } while (listening.wait_for(100ms) != std::future_status::ready);
    listener.join();
    camera.Stop();
    return host::kExitOk;
}

} // namespace serve
