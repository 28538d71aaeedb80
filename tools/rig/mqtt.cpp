/*
 * Wraps one libmosquitto client so that the rest of the rig sees strings, std::function handlers
 * and timed waits. The C callbacks run on the library's network thread and reach the client's
 * state through the Shared pointer handed to mosquitto_new. They update the link flag and the
 * acknowledged ids under a mutex and wake whoever waits in WaitConnected or WaitPublished. Will
 * and Credentials come before Start. ParseBroker and IsPlainName check text before it becomes an
 * address, a topic level or a file name.
 */
#include "tools/rig/mqtt.h"

#include "common/locks.h"
#include "tools/host/failure.h"
#include "tools/host/text.h"

#include <condition_variable>
#include <mutex>
#include <set>

#include <mosquitto.h>

namespace rig {

namespace {

constexpr int kKeepaliveSeconds = 5; // the least libmosquitto 2.0 accepts

// mosquitto_lib_init/cleanup once for every client alive.
class LibraryUse {
public:
    static void Acquire() {
        const std::lock_guard lock(Mutex());
        if (Count()++ == 0) {
            mosquitto_lib_init();
        }
    }
    // Must follow mosquitto_destroy, since the last release cleans up the library that the client
    // still uses.
    static void Release() {
        const std::lock_guard lock(Mutex());
        if (--Count() == 0) {
            mosquitto_lib_cleanup();
        }
    }

private:
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static int& Count() {
        static int n = 0;
        return n;
    }
};

host::Failure UsageFault(const std::string& text) {
    return {host::FailureKind::Usage,
            "--broker must be HOST or HOST:PORT (port 1 to 65535), not " + host::Quoted(text)};
}

} // namespace

// An address with exactly one colon splits there, so pc:1884 gives host pc and port 1884. Bare ::1
// has more colons and is taken whole as a host with port 1883. In [::1]:1884 the bracket closes at
// index 4, so the host is the 3 characters from index 1 and the port starts at index 6.
BrokerAddress ParseBroker(const std::string& text) {
    BrokerAddress out;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) {
            throw UsageFault(text);
        }
        out.host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') {
                throw UsageFault(text);
            }
            port = text.substr(close + 2);
        }
    } else {
        const auto colon = text.rfind(':');
        if (colon != std::string::npos && text.find(':') == colon) {
            out.host = text.substr(0, colon);
            port = text.substr(colon + 1);
        } else {
            out.host = text;
        }
    }
    if (out.host.empty()) {
        throw UsageFault(text);
    }
    // A colon with nothing after it goes through the number check too, rather than quietly meaning
    // the default port.
    if (!port.empty() || (text.size() && text.back() == ':')) {
        const auto n = host::ParseUnsigned(port);
        if (!n || *n == 0 || *n > 65535) {
            throw UsageFault(text);
        }
        out.port = static_cast<int>(*n);
    }
    return out;
}

bool IsPlainName(const std::string& text) {
    if (text.empty() || text.size() > 64 || text.front() == '.') {
        return false;
    }
    for (const char c : text) {
        // The ranges are spelled out so that the locale has no say. The topic characters / + and #
        // fall outside them.
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// What the network thread and the callers share. The handlers need no lock because they are set
// before the callbacks are registered and not changed afterwards.
struct MqttClient::Shared {
    Handlers handlers;
    tessarin::Mutex mutex;
    std::condition_variable changed;
    bool connected TESSARIN_GUARDED_BY(mutex) = false;
    std::set<int> acknowledged TESSARIN_GUARDED_BY(mutex);
};

namespace {

MqttClient::Shared& SharedOf(void* obj) {
    return *static_cast<MqttClient::Shared*>(obj);
}

// A refused connection leaves the flag false, so WaitConnected goes on waiting. The handler runs
// without the mutex, which lets it call Connected or Publish without locking itself out.
void OnConnect(mosquitto*, void* obj, int rc) {
    if (rc != 0) {
        return;
    }
    auto& s = SharedOf(obj);
    // Subscriptions first: whoever waits for the link may publish at once.
    if (s.handlers.connected) {
        s.handlers.connected();
    }
    {
        const tessarin::MutexLock lock(s.mutex);
        s.connected = true;
    }
    s.changed.notify_all();
}

void OnDisconnect(mosquitto*, void* obj, int) {
    auto& s = SharedOf(obj);
    {
        const tessarin::MutexLock lock(s.mutex);
        s.connected = false;
    }
    s.changed.notify_all();
    if (s.handlers.disconnected) {
        s.handlers.disconnected();
    }
}

void OnPublish(mosquitto*, void* obj, int mid) {
    auto& s = SharedOf(obj);
    {
        const tessarin::MutexLock lock(s.mutex);
        s.acknowledged.insert(mid);
        // The set is ordered, so the lowest id is the one dropped once there are more than 4096.
        if (s.acknowledged.size() > 4096) { // acknowledgements nobody waited for
            s.acknowledged.erase(s.acknowledged.begin());
        }
    }
    s.changed.notify_all();
}

void OnMessage(mosquitto*, void* obj, const mosquitto_message* m) {
    auto& s = SharedOf(obj);
    if (!s.handlers.message || m == nullptr || m->topic == nullptr) {
        return;
    }
    Message out;
    // The message belongs to the library and is freed after the callback, so topic and payload are
    // copied. A message without payload arrives as an empty string.
    out.topic = m->topic;
    if (m->payload != nullptr && m->payloadlen > 0) {
        out.payload.assign(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
    }
    out.retained = m->retain;
    try {
        s.handlers.message(out);
    } catch (...) {
        // A handler's fault must not unwind through the C library.
    }
}

} // namespace

// The `true` asks for a clean session, which is why subscriptions have to be made again on each
// connect.
MqttClient::MqttClient(const std::string& clientId, Handlers handlers) : shared_(std::make_shared<Shared>()) {
    shared_->handlers = std::move(handlers);
    LibraryUse::Acquire();
    client_ = mosquitto_new(clientId.c_str(), true, shared_.get());
    if (client_ == nullptr) {
        // The destructor does not run for a constructor that throws, so the library use is given
        // back here.
        LibraryUse::Release();
        throw host::Failure(host::FailureKind::Refused, "the MQTT client could not be made");
    }
    mosquitto_connect_callback_set(client_, OnConnect);
    mosquitto_disconnect_callback_set(client_, OnDisconnect);
    mosquitto_publish_callback_set(client_, OnPublish);
    mosquitto_message_callback_set(client_, OnMessage);
    // Small messages leave at once instead of being held back to be joined with later ones, which
    // matters for clock exchanges.
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_reconnect_delay_set(client_, 1, 2, false);
}

MqttClient::~MqttClient() {
    if (started_) {
        // Not forced: the thread sends the disconnect first, so no last will is published.
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
    }
    mosquitto_destroy(client_);
    LibraryUse::Release();
}

void MqttClient::Will(const std::string& topic, const std::string& payload, bool retain) {
    mosquitto_will_set(client_, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
}

void MqttClient::Credentials(const std::string& user, const std::string& password) {
    mosquitto_username_pw_set(client_, user.c_str(), password.empty() ? nullptr : password.c_str());
}

// ERRNO and NO_CONN let the start go on, because the network thread tries again by itself. Other
// codes are thrown as a usage failure. started_ is set last, so the destructor stops the thread
// just when there is one.
void MqttClient::Start(const BrokerAddress& broker) {
    // connect_async leaves the first attempt to the network thread, which keeps trying.
    const int rc = mosquitto_connect_async(client_, broker.host.c_str(), broker.port, kKeepaliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO && rc != MOSQ_ERR_NO_CONN) {
        throw host::Failure(host::FailureKind::Usage, "the broker " + broker.host + ":" + std::to_string(broker.port) +
                                                          " cannot be used: " + mosquitto_strerror(rc));
    }
    const int loop = mosquitto_loop_start(client_);
    if (loop != MOSQ_ERR_SUCCESS) {
        throw host::Failure(host::FailureKind::Refused,
                            std::string("the MQTT network thread did not start: ") + mosquitto_strerror(loop));
    }
    started_ = true;
}

bool MqttClient::WaitConnected(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    tessarin::UniqueLock lock(shared_->mutex);
    // The flag is checked again after each wake-up, since an acknowledgement notifies the same
    // condition variable.
    while (!shared_->connected && std::chrono::steady_clock::now() < until) {
        lock.WaitUntil(shared_->changed, until);
    }
    return shared_->connected;
}

bool MqttClient::Connected() const {
    const tessarin::MutexLock lock(shared_->mutex);
    return shared_->connected;
}

int MqttClient::Publish(const std::string& topic, const std::string& payload, bool retain) {
    int mid = 0;
    const int rc =
        mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
    // NO_CONN: queued, and sent on reconnect.
    return (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN) ? mid : -1;
}

// An acknowledgement that came before this call is found in the set at once. Finding it also
// removes it, so a second wait for the same id does not see it again.
bool MqttClient::WaitPublished(int mid, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    tessarin::UniqueLock lock(shared_->mutex);
    while (shared_->acknowledged.count(mid) == 0 && std::chrono::steady_clock::now() < until) {
        lock.WaitUntil(shared_->changed, until);
    }
    return shared_->acknowledged.erase(mid) > 0;
}

// True means that the request was handed over, not that the broker has granted it.
bool MqttClient::Subscribe(const std::string& pattern) {
    return mosquitto_subscribe(client_, nullptr, pattern.c_str(), 1) == MOSQ_ERR_SUCCESS;
}

// Waits for the network thread to end, so no handler runs after it returns, and a handler must not
// call it itself. The destructor then skips its own disconnect because started_ is false.
void MqttClient::Stop() {
    if (started_) {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        started_ = false;
    }
}

} // namespace rig
