/*
 * An HTTP/1.1 server on Asio and Beast, and a wait for stop signals. Accept gives each socket to a
 * Connection on one of several single-threaded contexts, where Read, OnRead and Write form a cycle
 * of one request at a time. The handler runs on a pool thread unless the quick predicate picks the
 * request; a plain reply goes back to the connection's context, a stream is fed from the pool
 * thread. State holds what the threads share. Stop ends things in order: accepting, handlers,
 * connections, I/O threads.
 */
#include <utility> // before Asio: Boost 1.74's awaitable.hpp uses std::exchange without it

#include "tools/serve/http.h"

#include "common/locks.h"
#include "tools/host/answer.h"
#include "tools/host/failure.h"
#include "tools/serve/text.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <future>
#include <map>
#include <set>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

std::vector<std::unique_ptr<asio::io_context>> MakeContexts(std::size_t n) {
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (std::size_t i = 0; i < n; ++i) {
        // Each context is a heap object because it cannot be moved, and sockets keep referring to
        // it. The 1 tells Asio to expect a single thread running it.
        out.push_back(std::make_unique<asio::io_context>(1));
        // Its reactor's descriptors now, not at its first connection (when descriptors may have run out).
        const asio::steady_timer warm(*out.back());
    }
    return out;
}

std::vector<asio::executor_work_guard<asio::io_context::executor_type>> Guards(
    const std::vector<std::unique_ptr<asio::io_context>>& ios) {
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> out;
    for (const auto& io : ios) {
        out.push_back(asio::make_work_guard(*io));
    }
    return out;
}

// As many I/O threads as cores this process may run on, within bounds.
std::size_t IoThreads() {
    std::size_t cores = std::thread::hardware_concurrency();
#if defined(__linux__)
    // The affinity mask can allow fewer cores than the machine has, as under taskset, and then its
    // count is the one used.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        cores = static_cast<std::size_t>(CPU_COUNT(&set));
    }
#endif
    // hardware_concurrency may answer 0, which the lower bound lifts to 2; 16 cores give 8.
    return std::clamp<std::size_t>(cores, 2, 8);
}
constexpr auto kAcceptRetry = 100ms;
// Event streams, requests waiting for the camera and those behind them.
constexpr std::size_t kHandlerThreads = 32;

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string Decode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // "%41" becomes 4 * 16 + 1 = 65, an "A". An escape cut short or with other characters
        // stays as it was sent. "%2B" gives a real plus, since a decoded character skips the plus
        // rule below.
        if (c == '%' && i + 2 < text.size()) {
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += plusIsSpace && c == '+' ? ' ' : c;
    }
    return out;
}

// Splits first and decodes after, so an escaped "&" or "=" stays inside its key or value. "a=1&&b"
// gives a with "1" and b with an empty value. Repeated keys are kept in order, and Request::Param
// answers with the first.
Fields QueryParams(std::string_view query) {
    Fields out;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (!pair.empty()) {
            const auto eq = pair.find('=');
            out.emplace_back(Decode(pair.substr(0, eq), true),
                             eq == std::string_view::npos ? std::string() : Decode(pair.substr(eq + 1), true));
        }
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    return out;
}

std::string RefusalText(const std::string& error, const char* kind) {
    return host::Line(host::Json{{"ok", false}, {"error", error}, {"kind", kind}});
}

// Chunk sizes are hexadecimal: 26 bytes of text start with "1a". An empty text would come out as
// the chunk that ends the body, so Stream does not pass one in.
std::string ChunkText(const std::string& text) {
    char size[20];
    const int n = std::snprintf(size, sizeof size, "%zx\r\n", text.size());
    return std::string(size, static_cast<std::size_t>(n)) + text + "\r\n";
}

} // namespace

bool Request::HasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return SameName(h.first, name); });
}

std::string Request::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (SameName(key, name)) {
            return value;
        }
    }
    return {};
}

bool Request::HasParam(std::string_view name) const {
    // Parameter names must match byte for byte, while header names go through SameName.
    return std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
}

std::string Request::Param(std::string_view name) const {
    for (const auto& [key, value] : params) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

void Reply::Header(std::string name, std::string value) {
    // Appends without replacing, so a name given twice is sent twice.
    headers.emplace_back(std::move(name), std::move(value));
}

void Reply::Content(std::string text, std::string contentType) {
    body = std::move(text);
    type = std::move(contentType);
}

void HttpServer::Refuse(Reply& reply, int status, const std::string& error, const char* kind) {
    // Headers already in the reply and its close flag stay as they are; a caller that wants the
    // connection to end sets close itself.
    reply.status = status;
    reply.Content(RefusalText(error, kind), "application/json");
}

class Connection;

// Shared by the server, its connections and the I/O threads, so it lives until the last of them
// lets go. The order of members counts: work and acceptor are built from ios, and retry from the
// acceptor.
struct HttpServer::State {
    Limits limits;
    // One context per I/O thread, each connection on one of them: no lock
    // shared by all the threads, and a connection's work is never concurrent.
    std::vector<std::unique_ptr<asio::io_context>> ios = MakeContexts(IoThreads());
    // Keep the I/O threads running until the handlers are done, even with no socket left.
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work = Guards(ios);
    std::size_t nextContext = 0; // on the acceptor's strand
    // On a strand of its own: its close at a stop and the re-arming of its accept never run at once.
    Tcp::acceptor acceptor{asio::make_strand(*ios.front())};
    // A failed accept (no descriptor left, above all) is tried again after a pause, not at once.
    asio::steady_timer retry{acceptor.get_executor()};
    asio::thread_pool handlers{kHandlerThreads};
    std::vector<std::thread> ioThreads;
    // The handler and quick are set before the I/O threads start and only read after that, so they
    // need no lock.
    Handler handler;
    std::function<bool(const Request&)> quick;
    std::atomic<bool> stopping{false};

    // Reached through a plain reference where locked: the lock analysis does not see through shared_ptr.
    tessarin::Mutex mutex;
    // Plain pointers, entered by Accept and taken out by ~Connection under the same lock. To use
    // one after unlocking, first get a strong reference through weak_from_this, which gives null
    // when the connection is already being destroyed.
    std::set<Connection*> open TESSARIN_GUARDED_BY(mutex);
    // An entry goes when its count reaches zero, so the map does not grow with every address that
    // ever connected.
    std::map<std::string, std::size_t> perPeer TESSARIN_GUARDED_BY(mutex);

    void Accept(const std::shared_ptr<State>& owner);
    // The connection to give up for one of `newcomer` when all are taken: the
    // one waiting longest for a request, of the other peer holding most; null when none waits.
    std::shared_ptr<Connection> IdleVictimLocked(const std::string& newcomer) TESSARIN_REQUIRES(mutex);
};

// One client's socket: requests read one at a time, each answered before the next is read.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::shared_ptr<HttpServer::State> server, Tcp::socket socket, std::string peer)
        : server_(std::move(server)), stream_(std::move(socket)), peer_(std::move(peer)) {}

    // Relies on Accept having entered the connection in both tables. It takes the state's mutex,
    // so no one may drop a last reference while holding that. The lock ends with this body, before
    // server_ lets go of the state the mutex lives in.
    ~Connection() {
        HttpServer::State& server = *server_;
        const tessarin::MutexLock lock(server.mutex);
        server.open.erase(this);
        if (--server.perPeer[peer_] == 0) {
            server.perPeer.erase(peer_);
        }
    }

    // Waiting for a request, with none in hand, since `since`.
    bool Idle(std::chrono::steady_clock::rep& since) const {
        // Read from other threads than the connection's own, hence the atomics.
        since = waitingSince_;
        return waiting_ && !busy_;
    }
    const std::string& Peer() const { return peer_; }

    void Read() {
        waitingSince_ = std::chrono::steady_clock::now().time_since_epoch().count();
        waiting_ = true;
        // A parser serves a single message, so each request gets a new one. buffer_ stays, since
        // it may already hold the beginning of the next request.
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_->limits.headerBytes));
        parser_->body_limit(server_->limits.body);
        // One deadline covers the whole request, headers and body, and bytes trickling in do not
        // extend it.
        stream_.expires_after(server_->limits.requestTime);
        // The pending operation's self is what keeps the connection alive, as the server's table
        // holds a plain pointer.
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
    }

    // An idle connection ends at once; one whose request is in hand ends after its answer.
    void Close(bool evenBusy) {
        if (busy_ && !evenBusy) {
            return;
        }
        waiting_ = false; // not chosen to make room twice
        // The socket is touched on its own context, so a caller on another thread posts the
        // closing there. A pending read or write then fails, and its handler goes on to Shut.
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            beast::error_code ignored;
            self->stream_.socket().shutdown(Tcp::socket::shutdown_both, ignored);
            self->stream_.close();
        });
    }

    // Refused before any route: answered, then the connection ends (what follows is not read).
    void Refuse(int status, const std::string& error) {
        Reply reply;
        HttpServer::Refuse(reply, status, error);
        reply.close = true;
        Write(std::make_shared<Reply>(std::move(reply)), false);
    }

private:
    void OnRead(beast::error_code ec) {
        waiting_ = false;
        // The two limits are tested first because they still get an answer; the errors after them
        // mean that the peer has gone or was too slow, and the connection ends without one.
        if (ec == http::error::header_limit) {
            return Refuse(413, "the request's headers are too large");
        }
        if (ec == http::error::body_limit) {
            return Refuse(413, "the request body is too large (at most " +
                                   std::to_string(server_->limits.body / 1024) + " KiB)");
        }
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
            ec == asio::error::connection_reset || ec == asio::error::eof || server_->stopping) {
            return Shut();
        }
        if (ec) {
            return Refuse(400, "the request is malformed (" + ec.message() + ")");
        }
        auto message = parser_->release();
        parser_.reset();
        // The time a handler takes does not count against the read's deadline.
        stream_.expires_never();

        const auto te = message.find(http::field::transfer_encoding);
        // Beast undoes chunking alone; with another coding the handler would get the body still
        // encoded.
        if (te != message.end() && !SameName(std::string(te->value()), "chunked")) {
            return Refuse(400, "the request is malformed (Transfer-Encoding other than chunked)");
        }
        // A view into message, so message has to stay until the path and query are copied out
        // below.
        const auto target = message.target();
        if (target.size() > server_->limits.lineBytes) {
            return Refuse(414, "the address is too long (at most " +
                                   std::to_string(server_->limits.lineBytes / 1024) + " KiB)");
        }
        auto request = std::make_shared<Request>();
        for (const auto& field : message) {
            if (field.name_string().size() + field.value().size() > server_->limits.lineBytes) {
                return Refuse(413, "a request header is too long");
            }
            request->headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        request->method = std::string(message.method_string());
        // Split before decoding, so an escaped "%3F" stays part of the path. In the path a plus
        // stays a plus; in the query it means a space.
        const auto question = target.find('?');
        request->path = Decode(std::string(target.substr(0, question)), false);
        if (question != beast::string_view::npos) {
            request->query = std::string(target.substr(question + 1));
            request->params = QueryParams(request->query);
        }
        request->body = std::move(message.body());
        // Kept in members because Write and Stream run when message is gone.
        keepAlive_ = message.keep_alive();
        head_ = message.method() == http::verb::head;

        // From here on Close(false) passes this connection by, and it is not picked to make room.
        busy_ = true;
        if (server_->quick && server_->quick(*request)) {
            // Answered here: no hop to the pool and back.
            auto reply = std::make_shared<Reply>();
            // The other connections of this context wait while this runs, so a route belongs in
            // quick only if it does not block.
            Answer(*request, *reply);
            if (reply->stream) { // a quick route never streams: it would hold the I/O thread
                *reply = Reply();
                HttpServer::Refuse(*reply, 500, "unexpected failure", "refused");
            }
            busy_ = false;
            return Write(reply, keepAlive_);
        }
        asio::post(server_->handlers, [self = shared_from_this(), request] {
            auto reply = std::make_shared<Reply>();
            self->Answer(*request, *reply);
            // A stream holds this pool thread until it ends, and busy_ stays set, so only
            // Close(true) cuts it off.
            if (reply->stream) {
                self->Stream(*reply);
                return;
            }
            // Back on the connection's context, where the socket may be used and the next read can
            // start.
            asio::post(self->stream_.get_executor(), [self, reply] {
                self->busy_ = false;
                self->Write(reply, self->keepAlive_);
            });
        });
    }

    void Answer(const Request& request, Reply& reply) {
        try {
            server_->handler(request, reply);
        } catch (...) {
            // An exception leaving a pool or I/O thread would end the program. The reply starts
            // afresh because the handler may have filled half of it.
            reply = Reply();
            HttpServer::Refuse(reply, 500, "unexpected failure", "refused");
        }
    }

    static void Common(http::fields& fields) {
        // Browsers are told not to guess another content type, not to show the page in a frame,
        // and not to pass on its address, which may carry the token.
        fields.set("X-Content-Type-Options", "nosniff");
        fields.set("X-Frame-Options", "DENY");
        fields.set("Referrer-Policy", "no-referrer");
    }

    void Write(const std::shared_ptr<Reply>& reply, bool keepAlive) {
        auto response = std::make_shared<http::response<http::string_body>>();
        response->version(11);
        response->result(static_cast<unsigned>(reply->status));
        Common(*response);
        for (const auto& [name, value] : reply->headers) {
            response->insert(name, value);
        }
        // Set after the reply's own headers, so type wins over a Content-Type among them.
        response->set(http::field::content_type, reply->type);
        // Decided once and captured, so the Connection header sent and what happens after the
        // write agree even if a stop begins in between.
        const bool again = keepAlive && !reply->close && !server_->stopping;
        response->keep_alive(again);
        response->body() = std::move(reply->body);
        response->prepare_payload();
        if (head_) {
            // HEAD announces the length a GET would bring, so the size is taken before the body is
            // cleared.
            const auto size = response->body().size();
            response->body().clear();
            response->content_length(size);
        }
        stream_.expires_after(server_->limits.writeTime);
        // The write only refers to the response, so the handler holds it until the write has
        // ended.
        http::async_write(stream_, *response,
                          [self = shared_from_this(), response, again](beast::error_code ec, std::size_t) {
                              if (ec || !again) {
                                  return self->Shut();
                              }
                              self->Read();
                          });
    }

    // On a handler thread: the stream's texts written one by one until it ends or the peer goes.
    void Stream(const Reply& reply) {
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " OK\r\n";
        http::fields fields;
        Common(fields);
        for (const auto& [name, value] : reply.headers) {
            fields.insert(name, value);
        }
        fields.set(http::field::content_type, reply.type);
        // The length is not known beforehand; the chunks let the peer see where the body ends.
        fields.set(http::field::transfer_encoding, "chunked");
        for (const auto& field : fields) {
            head += std::string(field.name_string()) + ": " + std::string(field.value()) + "\r\n";
        }
        head += "\r\n";
        bool ok = WriteNow(head);
        if (ok && !head_) {
            WatchPeer();
        }
        while (ok && !gone_ && !head_) { // HEAD: the headers a GET gets, and no body
            // No value ends the stream with the final empty chunk. An empty text sends nothing,
            // but lets the loop look at gone_ again, which is tested only between texts.
            const auto text = reply.stream();
            if (!text) {
                WriteNow("0\r\n\r\n");
                break;
            }
            if (!text->empty()) {
                ok = WriteNow(ChunkText(*text));
            }
        }
        // A stream's connection is not read again: it ends with the stream.
        asio::post(stream_.get_executor(), [self = shared_from_this()] { self->Shut(); });
    }

    // From a handler thread: one write on the connection's I/O, waited for (not past a stop).
    bool WriteNow(std::string text) {
        auto done = std::make_shared<std::promise<bool>>();
        auto result = done->get_future();
        auto data = std::make_shared<std::string>(std::move(text));
        // The calling thread blocks until this has run, so WriteNow on an I/O thread could wait
        // for work that only this thread would do. data keeps the text in place, as the buffer
        // merely points at it.
        asio::post(stream_.get_executor(), [self = shared_from_this(), done, data] {
            self->stream_.expires_after(self->server_->limits.writeTime);
            asio::async_write(self->stream_, asio::buffer(*data), [self, done, data](beast::error_code ec, std::size_t) {
                self->stream_.expires_never(); // a deadline left armed would fail the next write
                done->set_value(!ec);
            });
        });
        return result.get(); // the write's deadline bounds the wait
    }

    // A stream's peer sends nothing more; anything it does (closing above all) ends the stream.
    void WatchPeer() {
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            // One read may be pending beside one write. It goes to the socket itself, outside the
            // deadlines of stream_, since a quiet peer is normal here.
            self->stream_.socket().async_read_some(asio::buffer(self->peerByte_),
                                                   [self](beast::error_code, std::size_t) { self->gone_ = true; });
        });
    }

    void Shut() {
        beast::error_code ignored;
        // Ending the sending side first tells the peer that the answer is complete. No new
        // operation starts here, so the connection is destroyed when the last handler holding it
        // is done.
        stream_.socket().shutdown(Tcp::socket::shutdown_send, ignored);
        stream_.close();
    }

    std::shared_ptr<HttpServer::State> server_;
    beast::tcp_stream stream_;
    std::string peer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keepAlive_ = false;
    bool head_ = false;
    std::atomic<bool> gone_{false};
    std::atomic<bool> busy_{false};
    std::atomic<bool> waiting_{false};
    std::atomic<std::chrono::steady_clock::rep> waitingSince_{0};
    // Room for WatchPeer's read; what arrives in it is not looked at.
    std::array<char, 1> peerByte_{};
};

std::shared_ptr<Connection> HttpServer::State::IdleVictimLocked(const std::string& newcomer) {
    Connection* victim = nullptr;
    std::size_t victimPeerCount = 0;
    std::chrono::steady_clock::rep victimSince = 0;
    for (Connection* c : open) {
        std::chrono::steady_clock::rep since = 0;
        if (!c->Idle(since) || c->Peer() == newcomer) {
            continue;
        }
        const std::size_t count = perPeer[c->Peer()];
        // The peer's count comes first and the waiting time settles ties: if one peer holds 5 and
        // another 3, an idle connection of the first goes even if one of the second has waited
        // longer.
        if (victim == nullptr || count > victimPeerCount || (count == victimPeerCount && since < victimSince)) {
            victim = c;
            victimPeerCount = count;
            victimSince = since;
        }
    }
    // Null when it is ending already; never let go here, where its end would take the lock again.
    return victim != nullptr ? victim->weak_from_this().lock() : nullptr;
}

// One accept is pending at a time, and its handler asks for the next. Contexts take turns: with 4
// of them, connections go to 0, 1, 2, 3 and then 0 again.
void HttpServer::State::Accept(const std::shared_ptr<State>& owner) {
    // The pending accept holds the state weakly: left queued at exit, it keeps nothing alive.
    auto& io = *ios[nextContext++ % ios.size()];
    // The executor given here is the new socket's, which ties the connection to that context; the
    // handler itself runs on the acceptor's strand.
    acceptor.async_accept(io.get_executor(), [weak = std::weak_ptr<State>(owner)](beast::error_code ec,
                                                                                      Tcp::socket socket) {
        const auto self = weak.lock();
        if (!self || ec == asio::error::operation_aborted || self->stopping) {
            return;
        }
        if (ec) {
            // Out of descriptors or memory: waiting peers stay in the listen queue meanwhile.
            self->retry.expires_after(kAcceptRetry);
            self->retry.async_wait([weak](beast::error_code waited) {
                const auto again = weak.lock();
                // A cancelled pause reports an error, so closing the server does not start another
                // accept.
                if (again && !waited && !again->stopping) {
                    again->Accept(again);
                }
            });
            return;
        }
        {
            beast::error_code peerEc;
            const auto endpoint = socket.remote_endpoint(peerEc);
            // A peer that has already left has no address to ask for and counts under the empty
            // name.
            const std::string peer = peerEc ? std::string() : endpoint.address().to_string();
            // Small answers and stream chunks go out at once instead of being held back to be
            // joined with later data.
            socket.set_option(Tcp::no_delay(true), peerEc);
            // Declared outside the locked block: letting go of either may run ~Connection, which
            // takes the mutex.
            std::shared_ptr<Connection> connection;
            std::shared_ptr<Connection> victim;
            bool admitted = false;
            {
                State& state = *self;
                const tessarin::MutexLock lock(state.mutex);
                // The peer's own limit comes first, so a peer that has reached it does not cost
                // anyone else a connection.
                admitted = state.perPeer[peer] < state.limits.connectionsPerPeer;
                if (admitted && state.open.size() >= state.limits.connections) {
                    // Idle connections never keep a new peer out.
                    victim = state.IdleVictimLocked(peer);
                    admitted = victim != nullptr;
                }
                // Made and counted even when not admitted, since it has to send the 503, and its
                // destructor undoes the count. The table can therefore exceed the limit for a
                // moment.
                connection = std::make_shared<Connection>(self, std::move(socket), peer);
                state.open.insert(connection.get());
                ++state.perPeer[peer];
            }
            if (victim) {
                victim->Close(false);
            }
            if (admitted) {
                connection->Read();
            } else {
                connection->Refuse(503, "too many connections");
            }
        }
        self->Accept(self);
    });
}

HttpServer::HttpServer(const std::string& host, int port, Limits limits) : state_(std::make_shared<State>()) {
    state_->limits = limits;
    const std::string shown = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                              std::to_string(port);
    beast::error_code ec;
    Tcp::endpoint endpoint;
    // Nothing is looked up: apart from localhost, only a numeric address gets past this step. Each
    // later step runs only while ec is clear, so the first error is the one reported.
    const auto address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
    if (!ec) {
        endpoint = Tcp::endpoint(address, static_cast<unsigned short>(port));
        state_->acceptor.open(endpoint.protocol(), ec);
    }
#if !defined(_WIN32)
    // A restart may rebind at once; on Windows this option would let a second server share the port.
    if (!ec) {
        state_->acceptor.set_option(Tcp::acceptor::reuse_address(true), ec);
    }
#else
    if (!ec) {
        const BOOL on = TRUE;
        ::setsockopt(state_->acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&on), sizeof on);
    }
#endif
    if (!ec) {
        state_->acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        state_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        const bool taken = ec == asio::error::address_in_use || ec == asio::error::access_denied;
        throw host::Failure(host::FailureKind::Io, "cannot listen on " + shown +
                                                       (taken ? " (in use by another program)"
                                                              : " (in use, or not an address of this machine)"));
    }
}

HttpServer::~HttpServer() {
    Stop();
}

int HttpServer::Port() const {
    beast::error_code ec;
    // The port actually bound, which differs from the one asked for when that was 0. Once the
    // acceptor is closed, the error leaves an empty endpoint and the answer is 0.
    return state_->acceptor.local_endpoint(ec).port();
}

void HttpServer::Start(Handler handler, std::function<bool(const Request&)> quick) {
    state_->handler = std::move(handler);
    state_->quick = std::move(quick);
    state_->Accept(state_);
    for (const auto& io : state_->ios) {
        // The thread's copy of the state keeps the context it runs alive.
        state_->ioThreads.emplace_back([state = state_, context = io.get()] { context->run(); });
    }
}

void HttpServer::Close() {
    // Set before the closing is posted: an answer written from now on ends its connection, and the
    // idle ones are closed by the post.
    state_->stopping = true;
    CloseConnections(false);
}

void HttpServer::CloseConnections(bool evenBusy) {
    // Weakly held: posted once the I/O threads are gone (a second stop), they stay queued.
    asio::post(state_->acceptor.get_executor(), [weak = std::weak_ptr<State>(state_)] {
        if (const auto state = weak.lock()) {
            beast::error_code ignored;
            state->acceptor.close(ignored);
            // After a failed accept the retry timer is pending in place of an accept, so both are
            // ended.
            state->retry.cancel();
        }
    });
    asio::post(*state_->ios.front(), [weak = std::weak_ptr<State>(state_), evenBusy] {
        const auto state = weak.lock();
        if (!state) {
            return;
        }
        // Strong references are gathered under the lock and closed after it, because dropping the
        // last one runs ~Connection, which takes the same mutex.
        std::vector<std::shared_ptr<Connection>> open;
        {
            State& s = *state;
            const tessarin::MutexLock lock(s.mutex);
            for (Connection* c : s.open) {
                // Null for a connection whose destructor is already waiting for this lock.
                if (auto alive = c->weak_from_this().lock()) {
                    open.push_back(std::move(alive));
                }
            }
        }
        for (const auto& c : open) {
            c->Close(evenBusy);
        }
    });
}

void HttpServer::Stop() {
    Close();
    // Never started, or stopped before: the destructor calls Stop again after an explicit one and
    // returns here.
    if (state_->ioThreads.empty()) {
        return;
    }
    // Comes before the I/O threads end, since a streaming handler waits for them in WriteNow. Stop
    // itself must not run on a handler thread, which would wait for itself.
    state_->handlers.join(); // streams end with the session; camera waits with the camera's stop
    CloseConnections(true);
    for (auto& guard : state_->work) {
        guard.reset();
    }
    // Up to 50 rounds of 20 ms, about a second, for the last connections to go; then the contexts
    // stop whatever is left.
    for (int i = 0; i < 50; ++i) {
        {
            State& state = *state_;
            const tessarin::MutexLock lock(state.mutex);
            if (state.open.empty()) {
                break;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    for (const auto& io : state_->ios) {
        io->stop();
    }
    for (auto& thread : state_->ioThreads) {
        thread.join();
    }
    state_->ioThreads.clear();
}

// Shared because the detached thread that watches stdin on Windows may outlive the StopSignal.
struct StopSignal::State {
    asio::io_context io;
    asio::signal_set signals{io};
    tessarin::Mutex mutex;
    std::condition_variable raised;
    bool stop TESSARIN_GUARDED_BY(mutex) = false;
    std::thread thread;

    // Asio delivers a signal on the thread that runs io, not inside the system's signal handler,
    // so taking a lock is allowed here.
    void Raise() {
        {
            const tessarin::MutexLock lock(mutex);
            stop = true;
        }
        raised.notify_all();
    }
};

StopSignal::StopSignal() : state_(std::make_shared<State>()) {
    state_->signals.add(SIGINT);
    state_->signals.add(SIGTERM);
#if defined(SIGHUP)
    state_->signals.add(SIGHUP);
#endif
#if defined(SIGBREAK)
    state_->signals.add(SIGBREAK);
#endif
    // Waits for one signal; stop stays set, so a second would change nothing.
    state_->signals.async_wait([state = state_.get()](beast::error_code ec, int) {
        if (!ec) {
            state->Raise();
        }
    });
    // A plain pointer is enough here and in the wait above: the destructor joins this thread
    // before it lets go of the state.
    state_->thread = std::thread([state = state_.get()] { state->io.run(); });
#if defined(_WIN32)
    // Windows has no SIGTERM: a parent that runs the server with a pipe on stdin stops it by closing the pipe.
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in != nullptr && in != INVALID_HANDLE_VALUE && GetFileType(in) == FILE_TYPE_PIPE) {
        std::thread([in, state = state_] {
            char buffer[256];
            DWORD n = 0;
            while (ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            }
            state->Raise();
        }).detach(); // may still wait on the pipe when the server ends
    }
#endif
}

StopSignal::~StopSignal() {
    beast::error_code ignored;
    // A cancelled wait reports an error, so ending the object does not count as a stop.
    state_->signals.cancel(ignored);
    state_->io.stop();
    state_->thread.join();
}

void StopSignal::Wait() {
    State& state = *state_;
    tessarin::UniqueLock lock(state.mutex);
    // The loop covers wake-ups without a cause, and a stop raised before Wait was called is seen
    // at once.
    while (!state.stop) {
        lock.Wait(state.raised);
    }
}

void StopSignal::Raise() {
    state_->Raise();
}

} // namespace serve
