// libmosquitto's C client, held by RAII: one client, its network thread, and
// its callbacks turned into std::function handlers that run on that thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct mosquitto;

namespace rig {

// HOST[:PORT], or [V6]:PORT; 1883 when no port is given.
struct BrokerAddress {
    std::string host;
    int port = 1883;
};
// Throws Failure(Usage) naming what is wrong.
BrokerAddress ParseBroker(const std::string& text);

struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;
};

struct Handlers {
    // After every connect (the first and each reconnect); subscriptions are
    // made here, since a clean session keeps none.
    std::function<void()> connected;
    std::function<void()> disconnected;
    std::function<void(const Message&)> message;
};

// One client. Handlers run on the client's network thread; they must not block.
class MqttClient {
public:
    MqttClient(const std::string& clientId, Handlers handlers);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Before Start: what the broker publishes for us when the link dies unasked.
    void Will(const std::string& topic, const std::string& payload, bool retain);
    // Before Start: a user name, and a password when not empty.
    void Credentials(const std::string& user, const std::string& password);
    // Connects in the background and keeps reconnecting; throws Failure(Usage)
    // when the address cannot be used at all.
    void Start(const BrokerAddress& broker);
    // Whether the link is up within `timeout`.
    bool WaitConnected(std::chrono::milliseconds timeout);
    bool Connected() const;

    // QoS 1. Returns the message id, or -1 when the client could not queue it.
    int Publish(const std::string& topic, const std::string& payload, bool retain = false);
    // Whether the broker acknowledged message `mid` within `timeout`.
    bool WaitPublished(int mid, std::chrono::milliseconds timeout);
    // QoS 1; false when the client could not send it.
    bool Subscribe(const std::string& pattern);

    // Disconnects cleanly (no last will) and stops the network thread.
    void Stop();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    mosquitto* client_ = nullptr;
    bool started_ = false;
};

// Whether `text` may stand as one level of a topic and as a file name: 1 to 64
// of A-Z a-z 0-9 . _ -, not starting with a dot.
bool IsPlainName(const std::string& text);

} // namespace rig
