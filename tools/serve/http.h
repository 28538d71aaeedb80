// HTTP/1.1 on Boost.Beast: one listening socket, bounded requests, and the
// routes' answers written back in order. Connections wait on a few I/O
// threads; a whole request, once read, goes to a pool of handler threads
// (handlers may wait for the camera or feed an event stream).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace serve {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    std::string path; // decoded, without the query
    std::string query;
    Fields params;  // of the query, decoded
    Fields headers; // names as sent
    std::string body;

    bool HasHeader(std::string_view name) const;
    // The first header of that name (case-insensitive), "" when there is none.
    std::string Header(std::string_view name) const;
    bool HasParam(std::string_view name) const;
    std::string Param(std::string_view name) const;
};

// A route's answer: a whole body, or a stream whose next text comes from
// `stream`: nothing when the stream is over, "" when there is nothing yet
// (`stream` should then have waited a moment, a second or so: the peer's
// leaving is noticed between calls).
struct Reply {
    int status = 200;
    Fields headers;
    std::string type = "application/json";
    std::string body;
    std::function<std::optional<std::string>()> stream;
    bool close = false; // end the connection after this answer

    void Header(std::string name, std::string value);
    void Content(std::string text, std::string contentType);
};

using Handler = std::function<void(const Request&, Reply&)>;

// The request line and headers together, read before anything else is looked at.
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

struct Limits {
    std::size_t headerBytes = kMaxHeaderBytes;
    std::size_t lineBytes = 8 * 1024;    // the address, or one header
    std::size_t body = 64 * 1024;        // chunked or not (the server's own is kMaxBody)
    std::size_t connections = 128;
    std::size_t connectionsPerPeer = 64;
    std::chrono::seconds requestTime{10}; // from the end of the last answer to the end of the next request
    std::chrono::seconds writeTime{10};   // for each write of an answer
};

// Binds at construction, so that a taken port fails before the camera is touched.
class HttpServer {
public:
    // Throws host::Failure naming the address when it cannot be had.
    HttpServer(const std::string& host, int port, Limits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int Port() const;

    // Answers every request through `handler` until Stop. A request `quick`
    // calls quick is answered on the I/O thread that read it; the others (any
    // that may wait: for the camera, a file, a stream) on the handler pool.
    void Start(Handler handler, std::function<bool(const Request&)> quick = {});
    // Refuses new connections and closes the idle ones, without waiting for their peers;
    // a request in hand is still answered.
    void Close();
    // Close, then waits for the handlers (the camera's waits must have ended first) and closes the rest.
    void Stop();

    // A refusal the server answers itself, before the routes: one JSON line.
    static void Refuse(Reply& reply, int status, const std::string& error, const char* kind = "usage");

    struct State;

private:
    void CloseConnections(bool evenBusy);
    std::shared_ptr<State> state_;
};

// Ends Wait on SIGINT, SIGTERM or SIGHUP; on Windows on Ctrl-C or Ctrl-Break,
// or when stdin is a pipe and its other end closes.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    // Blocks until a signal came or Raise was called.
    void Wait();
    void Raise();

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace serve
