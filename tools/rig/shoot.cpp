#include "tools/rig/shoot.h"

#include "common/locks.h"
#include "tools/host/failure.h"
#include "tools/host/text.h"
#include "tools/rig/messages.h"
#include "tools/rig/sha256.h"

#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <random>
#include <set>

namespace rig {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

constexpr milliseconds kBrokerWait{5'000};
constexpr milliseconds kSyncWait{5'000};
// The most a picture may weigh, and so a file message: a camera's largest
// RAW is far below it, and MQTT allows no bigger message.
constexpr std::uint64_t kMaxPictureBytes = 256ull << 20;

unsigned Salt() {
    std::random_device device;
    return device();
}

// One connection that keeps every message it receives for the caller's thread.
class Listener {
public:
    explicit Listener(const RigOptions& options)
        : topics_(options.rig), tag_(std::to_string(Salt() & 0xffffff)),
          client_("tessarin-rig-" + tag_, Handlers{{}, {}, [this](const Message& m) { Keep(m); }}) {
        if (!options.user.empty()) {
            client_.Credentials(options.user, options.password);
        }
        client_.Start(options.broker);
        if (!client_.WaitConnected(kBrokerWait)) {
            throw host::Failure(host::FailureKind::NotConnected, "no MQTT broker answered at " + options.broker.host +
                                                                     ":" + std::to_string(options.broker.port) +
                                                                     " within " +
                                                                     std::to_string(kBrokerWait.count() / 1000) + " s");
        }
    }
    ~Listener() { client_.Stop(); }

    MqttClient& Client() { return client_; }
    const Topics& Names() const { return topics_; }

    // Subscribes, then waits until the broker echoes a message of ours: the
    // retained messages of what was subscribed before it have come by then.
    void SubscribeAndSync(const std::vector<std::string>& patterns) {
        const std::string sync = topics_.Sync("rig-" + tag_);
        for (const auto& p : patterns) {
            client_.Subscribe(p);
        }
        client_.Subscribe(sync);
        client_.Publish(sync, "{}");
        const auto until = SteadyClock::now() + kSyncWait;
        for (;;) {
            auto m = NextQueued(until);
            if (!m) {
                throw host::Failure(host::FailureKind::Timeout, "the broker did not echo our own message within " +
                                                                    std::to_string(kSyncWait.count() / 1000) + " s");
            }
            if (m->topic == sync) {
                return;
            }
            early_.push_back(std::move(*m));
        }
    }

    // The next message, or nothing once `until` has passed.
    std::optional<Message> Next(SteadyClock::time_point until) {
        if (!early_.empty()) {
            Message m = std::move(early_.front());
            early_.pop_front();
            return m;
        }
        return NextQueued(until);
    }

private:
    std::optional<Message> NextQueued(SteadyClock::time_point until) {
        tessarin::UniqueLock lock(mutex_);
        while (queue_.empty() && SteadyClock::now() < until) {
            lock.WaitUntil(changed_, until);
        }
        if (queue_.empty()) {
            return std::nullopt;
        }
        Message m = std::move(queue_.front());
        queue_.pop_front();
        return m;
    }

    void Keep(const Message& m) {
        {
            const tessarin::MutexLock lock(mutex_);
            queue_.push_back(m);
        }
        changed_.notify_all();
    }

    Topics topics_;
    std::string tag_;
    std::deque<Message> early_; // the caller's thread only
    tessarin::Mutex mutex_;
    std::condition_variable changed_;
    std::deque<Message> queue_ TESSARIN_GUARDED_BY(mutex_);
    MqttClient client_;
};

std::map<std::string, Json> States(Listener& listener) {
    std::map<std::string, Json> states;
    const auto& topics = listener.Names();
    listener.SubscribeAndSync({topics.AgentPrefix() + "+/state"});
    while (auto m = listener.Next(SteadyClock::now())) {
        const auto serial = AgentOf(topics, m->topic, "/state");
        const auto state = ParseMessage(m->payload);
        if (serial && state) {
            states[*serial] = *state;
        }
    }
    return states;
}

bool Online(const Json& state) {
    return state.value("state", "") == "online";
}

void WriteExclusive(const fs::path& path, const std::string& bytes) {
    const fs::path part = path.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            throw host::Failure(host::FailureKind::Io, "cannot write " + host::PathUtf8(part));
        }
    }
    std::error_code ec;
    if (fs::exists(path, ec)) {
        fs::remove(part, ec);
        throw host::Failure(host::FailureKind::Io, host::PathUtf8(path) + " exists already; it is left as it is");
    }
    fs::rename(part, path, ec);
    if (ec) {
        throw host::Failure(host::FailureKind::Io, "cannot write " + host::PathUtf8(path) + ": " + ec.message());
    }
}

// What one camera's report says, checked: a report is outside input.
std::optional<std::string> ReportFault(const Json& report) {
    if (!report.value("ok", false)) {
        return std::nullopt;
    }
    const auto size = report.find("size");
    const auto sha = report.find("sha256");
    if (size == report.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() > kMaxPictureBytes) {
        return "its report gives no size, or one above " + std::to_string(kMaxPictureBytes >> 20) + " MiB";
    }
    if (sha == report.end() || !sha->is_string() || sha->get<std::string>().size() != 64) {
        return "its report gives no SHA-256";
    }
    return std::nullopt;
}

class TakeRun {
public:
    TakeRun(Listener& listener, const ShootOptions& options) : listener_(listener), options_(options) {}

    TakeResult Run() {
        const auto& topics = listener_.Names();
        // States first: who is online decides whose report is awaited.
        for (auto& [serial, state] : States(listener_)) {
            CameraResult& c = cameras_[serial];
            c.serial = serial;
            if (Online(state)) {
                pending_.insert(serial);
            } else {
                c.reason = "offline: " + state.value("reason", std::string("no reason given"));
            }
        }
        const std::int64_t at = NowUs() + options_.leadUs;
        result_.take = NewTakeId(at, Salt());
        result_.atUs = at;
        listener_.SubscribeAndSync({topics.AgentPrefix() + "+/report", topics.root + "/file/" + result_.take + "/+"});
        const std::int64_t sentUs = NowUs();
        Send(topics, at);
        std::int64_t lastUs = sentUs;
        const auto until = SteadyClock::now() + milliseconds(options_.leadUs / 1000) + options_.timeout;
        while (!pending_.empty()) {
            auto m = listener_.Next(until);
            if (!m) {
                break;
            }
            if (Handle(*m)) {
                lastUs = NowUs();
            }
        }
        for (const auto& serial : pending_) {
            CameraResult& c = cameras_[serial];
            if (c.reason.empty()) {
                c.reason = c.report.is_null() ? "no report came in time" : "its picture did not come in time";
            }
            c.outcome = Outcome::Missing;
        }
        result_.requestToLastUs = lastUs - sentUs;
        // An agent lets a picture go on our word: the word must reach the broker before we leave.
        const auto ackUntil = SteadyClock::now() + milliseconds(5000);
        for (const int mid : acknowledgements_) {
            const auto left = std::chrono::duration_cast<milliseconds>(ackUntil - SteadyClock::now());
            listener_.Client().WaitPublished(mid, std::max(left, milliseconds(0)));
        }
        Summarise();
        return result_;
    }

private:
    void Send(const Topics& topics, std::int64_t at) {
        rig::Take take;
        take.id = result_.take;
        take.atUs = at;
        take.manualFocus = options_.manualFocus;
        take.sentUs = NowUs();
        if (listener_.Client().Publish(topics.Take(), TakeMessage(take)) < 0) {
            throw host::Failure(host::FailureKind::NotConnected, "the take could not be sent to the broker");
        }
    }

    // Returns whether the message moved the take on.
    bool Handle(const Message& m) {
        const auto& topics = listener_.Names();
        if (auto serial = AgentOf(topics, m.topic, "/report")) {
            return OnReport(*serial, m.payload);
        }
        if (auto serial = AgentOf(topics, m.topic, "/state")) {
            const auto state = ParseMessage(m.payload);
            if (state && !Online(*state) && pending_.erase(*serial) > 0) {
                CameraResult& c = cameras_[*serial];
                c.reason = "went offline during the take: " + state->value("reason", std::string("no reason given"));
                c.outcome = Outcome::Missing;
                return true;
            }
            return false;
        }
        const std::string filePrefix = topics.root + "/file/" + result_.take + "/";
        if (m.topic.compare(0, filePrefix.size(), filePrefix) == 0) {
            return OnFile(m.topic.substr(filePrefix.size()), m.payload);
        }
        return false;
    }

    bool OnReport(const std::string& serial, const std::string& payload) {
        auto report = ParseMessage(payload);
        if (!report || report->value("take", "") != result_.take || report->value("serial", "") != serial) {
            return false;
        }
        CameraResult& c = cameras_[serial];
        if (!c.report.is_null()) {
            return false; // redelivered
        }
        c.serial = serial;
        c.report = *report;
        if (!report->value("ok", false)) {
            c.outcome = Outcome::Failed;
            c.reason = report->value("reason", std::string("no reason given"));
            pending_.erase(serial);
            return true;
        }
        if (auto fault = ReportFault(*report)) {
            c.outcome = Outcome::Failed;
            c.reason = *fault;
            pending_.erase(serial);
            return true;
        }
        pending_.insert(serial);
        if (!options_.collect) {
            c.outcome = Outcome::Ok;
            pending_.erase(serial);
            return true;
        }
        Json fetch;
        fetch["v"] = kVersion;
        fetch["take"] = result_.take;
        listener_.Client().Publish(listener_.Names().Fetch(serial), fetch.dump());
        return true;
    }

    bool OnFile(const std::string& serial, const std::string& bytes) {
        if (!IsPlainName(serial) || pending_.count(serial) == 0) {
            return false;
        }
        CameraResult& c = cameras_[serial];
        if (c.report.is_null()) {
            return false;
        }
        pending_.erase(serial);
        const auto size = c.report["size"].get<std::uint64_t>();
        const auto sha = c.report["sha256"].get<std::string>();
        if (bytes.empty() && size != 0) {
            c.outcome = Outcome::Failed;
            c.reason = "the agent no longer has the picture";
            return true;
        }
        const std::string got = Sha256Hex(bytes);
        if (bytes.size() != size || got != sha) {
            c.outcome = Outcome::Failed;
            c.reason = "the picture came damaged: " + std::to_string(bytes.size()) + " bytes, SHA-256 " + got +
                       "; reported " + std::to_string(size) + " bytes, " + sha;
            return true;
        }
        const fs::path dir = *options_.collect / result_.take;
        std::error_code ec;
        fs::create_directories(dir, ec);
        const fs::path path = dir / (serial + ".jpg");
        try {
            WriteExclusive(path, bytes);
        } catch (const host::Failure& f) {
            c.outcome = Outcome::Failed;
            c.reason = f.what();
            return true;
        }
        c.saved = path;
        c.outcome = Outcome::Ok;
        Json gathered;
        gathered["v"] = kVersion;
        gathered["take"] = result_.take;
        gathered["sha256"] = sha;
        acknowledgements_.push_back(listener_.Client().Publish(listener_.Names().Gathered(serial), gathered.dump()));
        return true;
    }

    void Summarise() {
        std::optional<std::int64_t> first;
        std::optional<std::int64_t> last;
        for (auto& [serial, c] : cameras_) {
            const auto press = c.report.is_object() ? c.report.find("press_us") : Json().end();
            if (c.report.is_object() && press != c.report.end() && press->is_number_integer()) {
                const auto p = press->get<std::int64_t>();
                first = first ? std::min(*first, p) : p;
                last = last ? std::max(*last, p) : p;
            }
            switch (c.outcome) {
            case Outcome::Ok:
                ++result_.ok;
                break;
            case Outcome::Failed:
                ++result_.failed;
                break;
            case Outcome::Missing:
                ++result_.missing;
                break;
            }
            result_.cameras.push_back(c);
        }
        if (first) {
            result_.skewUs = *last - *first;
        }
    }

    Listener& listener_;
    const ShootOptions& options_;
    TakeResult result_;
    std::map<std::string, CameraResult> cameras_;
    std::set<std::string> pending_;
    std::vector<int> acknowledgements_;
};

} // namespace

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Ok:
        return "ok";
    case Outcome::Failed:
        return "failed";
    case Outcome::Missing:
        return "missing";
    }
    return "missing";
}

Json RigStatus(const RigOptions& options) {
    Listener listener(options);
    Json cameras = Json::array();
    for (auto& [serial, state] : States(listener)) {
        cameras.push_back(state);
    }
    return cameras;
}

TakeResult Shoot(const RigOptions& options, const ShootOptions& shoot) {
    Listener listener(options);
    TakeRun take(listener, shoot);
    return take.Run();
}

Json TakeFields(const TakeResult& result) {
    Json out;
    out["take"] = result.take;
    out["at_us"] = result.atUs;
    Json cameras = Json::array();
    for (const auto& c : result.cameras) {
        Json one;
        one["serial"] = c.serial;
        one["status"] = OutcomeName(c.outcome);
        one["reason"] = c.reason.empty() ? Json() : Json(c.reason);
        for (const char* key : {"press_us", "file", "size", "sha256", "download_us"}) {
            one[key] = c.report.is_object() && c.report.contains(key) ? c.report[key] : Json();
        }
        one["path"] = c.saved ? Json(host::PathUtf8(*c.saved)) : Json();
        cameras.push_back(one);
    }
    out["cameras"] = cameras;
    out["counts"] = {{"ok", result.ok}, {"failed", result.failed}, {"missing", result.missing}};
    out["skew_us"] = result.skewUs ? Json(*result.skewUs) : Json();
    out["request_to_last_ms"] = static_cast<double>(result.requestToLastUs) / 1000.0;
    return out;
}

} // namespace rig
