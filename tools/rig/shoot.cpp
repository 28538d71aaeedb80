/*
 * Runs a take over the broker: finds out which cameras are online, sends the take, and gathers
 * reports and pictures until all are settled or time is up. Listener owns the connection and moves
 * messages from the network thread into a queue. TakeRun reads that queue on the caller's thread,
 * so its own maps and sets need no lock. Messages must be subscribed to before the take is sent,
 * or an early report could be lost. RigStatus uses the same listener for the states alone, and
 * TakeFields turns a result into JSON.
 */
#include "tools/rig/shoot.h"

#include "common/locks.h"
#include "tools/host/failure.h"
#include "tools/host/text.h"
#include "tools/rig/messages.h"
#include "tools/rig/sha256.h"

#include <algorithm>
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

// Not topics (no subscription matches them): the listener's own link went down, or came back.
const char* const kLinkDown = "\n down";
const char* const kLinkUp = "\n up";
// A broker shutting down publishes every agent's last will just before it closes
// our link too: an agent said offline is taken as gone only once this has passed
// without our own link dropping.
constexpr milliseconds kOfflineSettle{1'000};

// One connection that keeps every message it receives for the caller's thread,
// answers the agents' clock questions at once, subscribes again after a
// reconnect (a restarted broker forgets subscriptions), and queues kLinkDown and
// kLinkUp when its link drops and comes back.
class Listener {
public:
    // The tag carries up to 24 random bits and makes the client id differ between runs, because a
    // broker drops the older of two clients with the same id. The same tag keeps the sync topics
    // of two listeners apart.
    explicit Listener(const RigOptions& options)
        : topics_(options.rig), tag_(std::to_string(Salt() & 0xffffff)),
          client_("tessarin-rig-" + tag_, Handlers{[this] { OnConnected(); }, [this] { OnDisconnected(); },
                                                   [this](const Message& m) { Keep(m); }}) {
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

    void Subscribe(const std::string& pattern) {
        {
            // Noted before it is sent, so that a reconnect in between subscribes to it as well.
            // The lock is let go before the client is called.
            const tessarin::MutexLock lock(mutex_);
            patterns_.push_back(pattern);
        }
        client_.Subscribe(pattern);
    }
    const Topics& Names() const { return topics_; }

    // Subscribes, then waits until the broker echoes a message of ours: the
    // retained messages of what was subscribed before it have come by then.
    void SubscribeAndSync(const std::vector<std::string>& patterns) {
        const std::string sync = topics_.Sync("rig-" + tag_);
        for (const auto& p : patterns) {
            Subscribe(p);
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
            // Whatever came before the echo is kept in order for Next, because the retained states
            // are among it.
            early_.push_back(std::move(*m));
        }
    }

    // The next message, or nothing once `until` has passed.
    std::optional<Message> Next(SteadyClock::time_point until) {
        // These came before the messages in the queue, so handing them out first keeps the order
        // of arrival.
        if (!early_.empty()) {
            Message m = std::move(early_.front());
            early_.pop_front();
            return m;
        }
        return NextQueued(until);
    }

private:
    // The queue is looked at even when `until` has already passed. A caller passing the present
    // moment thus drains what is there without waiting, as States does.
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

    void OnConnected() {
        std::vector<std::string> patterns;
        {
            const tessarin::MutexLock lock(mutex_);
            // The first connect has no patterns to repeat and is awaited by the constructor, so
            // kLinkUp is queued just for later ones.
            if (!everConnected_) {
                everConnected_ = true;
                return;
            }
            patterns = patterns_;
            Message up;
            up.topic = kLinkUp;
            queue_.push_back(up);
        }
        for (const auto& p : patterns) {
            client_.Subscribe(p);
        }
        changed_.notify_all();
    }

    void OnDisconnected() {
        {
            const tessarin::MutexLock lock(mutex_);
            Message down;
            down.topic = kLinkDown;
            queue_.push_back(down);
        }
        changed_.notify_all();
    }

    // t2 as the question comes, t3 as the answer leaves: the agent's round trip
    // then excludes our own time in between.
    void AnswerClock(const Message& m, std::int64_t t2) {
        // Runs on the network thread, so the answer does not wait for the caller to read its
        // queue. A question without a text serial and a whole-number seq gets no answer. With t2
        // at 1000 and t3 at 1040, the agent can take those 40 microseconds off its round trip.
        const auto ask = ParseMessage(m.payload);
        if (!ask || !ask->contains("serial") || !(*ask)["serial"].is_string() || !ask->contains("seq") ||
            !(*ask)["seq"].is_number_integer()) {
            return;
        }
        const std::string serial = (*ask)["serial"].get<std::string>();
        // The serial becomes a level of the answer's topic, so a slash or a wildcard in it must
        // not get through.
        if (!IsPlainName(serial)) {
            return;
        }
        Json answer;
        answer["v"] = kVersion;
        answer["seq"] = (*ask)["seq"];
        answer["t1_us"] = ask->value("t1_us", std::int64_t{0});
        answer["t2_us"] = t2;
        answer["t3_us"] = NowUs();
        client_.Publish(topics_.ClockAnswer(serial), answer.dump());
    }

    // Clock questions are answered here and never queued, so TakeRun does not see them. The
    // arrival time is taken before the payload is parsed.
    void Keep(const Message& m) {
        if (m.topic == topics_.Clock()) {
            AnswerClock(m, NowUs());
            return;
        }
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
    std::vector<std::string> patterns_ TESSARIN_GUARDED_BY(mutex_);
    bool everConnected_ TESSARIN_GUARDED_BY(mutex_) = false;
    // Declared last because its handlers use the members above: they exist before it can call
    // back, and it is destroyed before them.
    MqttClient client_;
};

// Relies on the states being retained by the broker: once the sync returns, they are waiting and
// the loop needs no time to wait. A later message for the same serial replaces the earlier one.
// The subscription stays, so changes during a take reach TakeRun::Handle.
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

// A state message without the field counts as offline.
bool Online(const Json& state) {
    return state.value("state", "") == "online";
}

// The bytes go to a .part file that is renamed at the end, so a half-written picture does not
// appear under the final name. If that name is taken already, the new bytes are dropped and the
// call fails.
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
    // A report of failure has no picture to describe, so it is not checked for one.
    if (!report.value("ok", false)) {
        return std::nullopt;
    }
    const auto size = report.find("size");
    const auto sha = report.find("sha256");
    if (size == report.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() > kMaxPictureBytes) {
        return "its report gives no size, or one above " + std::to_string(kMaxPictureBytes >> 20) + " MiB";
    }
    // Just the length is checked here; OnFile compares the text with the digest of the bytes that
    // came.
    if (sha == report.end() || !sha->is_string() || sha->get<std::string>().size() != 64) {
        return "its report gives no SHA-256";
    }
    return std::nullopt;
}

// One take from sending to result, for a single Run. An online camera starts in pending_ and
// leaves it when its outcome is known. Said offline, it moves to settling_ for a second, and from
// there to wentAway_ when late cameras are awaited. Reclaim brings it back to pending_ from
// either.
class TakeRun {
public:
    TakeRun(Listener& listener, const ShootOptions& options) : listener_(listener), options_(options) {}

    TakeResult Run() {
        const auto& topics = listener_.Names();
        // States first: who is online decides whose report is awaited.
        for (auto& [serial, state] : States(listener_)) {
            // Offline cameras get an entry as well, so they appear in the result with their
            // reason, though nobody waits for them.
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
        // Comes after the id is made, because the file topic contains it, and before Send, so that
        // no report can slip by.
        listener_.SubscribeAndSync(
            {topics.AgentPrefix() + "+/report", topics.root + "/file/" + result_.take + "/+", topics.Clock()});
        const std::int64_t sentUs = NowUs();
        Send(topics, at);
        std::int64_t lastUs = sentUs;
        // The wait covers the lead as well: a lead of 1,500,000 microseconds adds 1,500 ms to the
        // timeout.
        const auto until = SteadyClock::now() + milliseconds(options_.leadUs / 1000) + options_.timeout;
        Await(until, lastUs);
        // Time is up, so cameras still within their settling second are decided now instead of
        // being waited for.
        Settle(SteadyClock::time_point::max());
        if (options_.late.count() > 0 && !(pending_.empty() && wentAway_.empty())) {
            // The take has ended on time; those unreachable are still waited for, and marked late.
            latePhase_ = true;
            result_.unreachable.assign(pending_.begin(), pending_.end());
            result_.unreachable.insert(result_.unreachable.end(), wentAway_.begin(), wentAway_.end());
            std::sort(result_.unreachable.begin(), result_.unreachable.end());
            // Cameras that went away are awaited again like the rest. wentAway_ keeps them too, so
            // that their coming back online is recognised and they are asked again.
            pending_.insert(wentAway_.begin(), wentAway_.end());
            if (options_.endedOnTime) {
                options_.endedOnTime(result_.take, result_.unreachable);
            }
            Await(SteadyClock::now() + options_.late, lastUs);
        }
        for (const auto& serial : pending_) {
            CameraResult& c = cameras_[serial];
            // A reason noted earlier, such as having gone offline, says more than a general one
            // and is kept.
            if (c.reason.empty()) {
                c.reason = c.report.is_null() ? "no report came in time" : "its picture did not come in time";
            }
            c.outcome = Outcome::Missing;
        }
        result_.requestToLastUs = lastUs - sentUs;
        // An agent lets a picture go on our word: the word must reach the broker before we leave.
        const auto ackUntil = SteadyClock::now() + milliseconds(5000);
        for (const int mid : acknowledgements_) {
            // The five seconds are shared by all acknowledgements: if the first takes 3 s, 2 s are
            // left for the others. Once they are used up the wait is zero, which still finds those
            // that have already arrived.
            const auto left = std::chrono::duration_cast<milliseconds>(ackUntil - SteadyClock::now());
            listener_.Client().WaitPublished(mid, std::max(left, milliseconds(0)));
        }
        Summarise();
        return result_;
    }

private:
    // Sleeps until a message, the nearest settling time or the end, whichever is first. With 30 s
    // left and a camera settling in 0.4 s, Next returns empty after 0.4 s, Settle moves the camera
    // on, and the loop continues. Settling cameras keep it going even when none is pending,
    // because they may yet come back.
    void Await(SteadyClock::time_point until, std::int64_t& lastUs) {
        while (!pending_.empty() || !settling_.empty()) {
            auto wake = until;
            for (const auto& [serial, at] : settling_) {
                wake = std::min(wake, at);
            }
            auto m = listener_.Next(wake);
            Settle(SteadyClock::now());
            if (!m) {
                if (SteadyClock::now() >= until) {
                    break;
                }
                continue;
            }
            if (Handle(*m)) {
                lastUs = NowUs();
            }
        }
    }

    // Those said offline long enough ago are gone: missing, or with --late awaited late.
    void Settle(SteadyClock::time_point now) {
        for (auto it = settling_.begin(); it != settling_.end();) {
            if (it->second > now) {
                ++it;
                continue;
            }
            // Without late waiting the camera simply leaves the set, and the Missing outcome that
            // Handle gave it stands.
            if (options_.late.count() > 0) {
                wentAway_.insert(it->first);
            }
            it = settling_.erase(it);
        }
    }

    // A camera said offline may not be: awaited again, and asked again.
    void Reclaim(const std::string& serial) {
        settling_.erase(serial);
        wentAway_.erase(serial);
        pending_.insert(serial);
        // The offline reason no longer holds; if the camera stays silent, Run fills in a fresh
        // one.
        cameras_[serial].reason.clear();
    }

    // The last report of each camera may have been lost with a restarted broker
    // or a reconnect: the take is sent again (each agent shoots a take once and
    // says its report again), and each picture still due is asked for again.
    void AskAgain() {
        // Same id and same moment as the first time, since the id is how an agent knows a take it
        // has already shot.
        Send(listener_.Names(), result_.atUs);
        for (const auto& serial : pending_) {
            const CameraResult& c = cameras_[serial];
            // A camera with a report has shot, and just its picture is outstanding. The others are
            // reached by the repeated take.
            if (c.report.is_object() && options_.collect) {
                Fetch(serial);
            }
        }
    }

    void Fetch(const std::string& serial) {
        Json fetch;
        fetch["v"] = kVersion;
        fetch["take"] = result_.take;
        listener_.Client().Publish(listener_.Names().Fetch(serial), fetch.dump());
    }

    void Send(const Topics& topics, std::int64_t at) {
        rig::Take take;
        take.id = result_.take;
        take.atUs = at;
        take.manualFocus = options_.manualFocus;
        // Read anew for each sending, so that a repeated take carries its own sending time and not
        // the first one's.
        take.sentUs = NowUs();
        if (listener_.Client().Publish(topics.Take(), TakeMessage(take)) < 0) {
            throw host::Failure(host::FailureKind::NotConnected, "the take could not be sent to the broker");
        }
    }

    // Returns whether the message moved the take on.
    bool Handle(const Message& m) {
        const auto& topics = listener_.Names();
        if (m.topic == kLinkDown) {
            // The wills that came just before were the broker's going down, not the agents'.
            std::vector<std::string> away;
            // The names are copied first because Reclaim erases from the very containers being
            // walked.
            for (const auto& [serial, at] : settling_) {
                away.push_back(serial);
            }
            away.insert(away.end(), wentAway_.begin(), wentAway_.end());
            for (const auto& serial : away) {
                Reclaim(serial);
            }
            return false;
        }
        if (m.topic == kLinkUp) {
            AskAgain();
            return false;
        }
        if (auto serial = AgentOf(topics, m.topic, "/report")) {
            return OnReport(*serial, m.payload);
        }
        if (auto serial = AgentOf(topics, m.topic, "/state")) {
            const auto state = ParseMessage(m.payload);
            if (!state) {
                return false;
            }
            // Just awaited cameras can go away; one whose outcome is known keeps it. In the late
            // phase going offline changes nothing, as the camera is being waited for until the end
            // anyway.
            if (!Online(*state) && pending_.count(*serial) > 0 && !latePhase_) {
                pending_.erase(*serial);
                settling_[*serial] = SteadyClock::now() + kOfflineSettle;
                // Never cleared during the take: OnReport needs to know it even after the camera
                // has been reclaimed.
                everAway_.insert(*serial);
                CameraResult& c = cameras_[*serial];
                c.reason = "went offline during the take: " + state->value("reason", std::string("no reason given"));
                c.outcome = Outcome::Missing;
                return true;
            }
            if (Online(*state) && (settling_.count(*serial) > 0 || wentAway_.count(*serial) > 0)) {
                Reclaim(*serial);
                AskAgain(); // back after a partition: its report may have been lost with its old link
            } else if (Online(*state) && latePhase_ && pending_.count(*serial) > 0 &&
                       cameras_[*serial].report.is_null()) {
                AskAgain();
            }
            return false;
        }
        // The take's id is part of the prefix, so a picture of another take does not match.
        const std::string filePrefix = topics.root + "/file/" + result_.take + "/";
        if (m.topic.compare(0, filePrefix.size(), filePrefix) == 0) {
            return OnFile(m.topic.substr(filePrefix.size()), m.payload);
        }
        return false;
    }

    // The serial in the payload must agree with the one in the topic, and the take with ours. The
    // first report accepted for a camera stands, which matters because AskAgain makes agents
    // repeat theirs.
    bool OnReport(const std::string& serial, const std::string& payload) {
        auto report = ParseMessage(payload);
        if (!report || report->value("take", "") != result_.take || report->value("serial", "") != serial) {
            return false;
        }
        CameraResult& c = cameras_[serial];
        if (!c.report.is_null()) {
            return false; // redelivered
        }
        if (report->value("refused", false) && everAway_.count(serial) > 0) {
            return false; // a camera back from a partition refuses the take sent again: its own report follows
        }
        // A report shows that the camera is there, whatever its last state said.
        settling_.erase(serial);
        wentAway_.erase(serial);
        c.serial = serial;
        c.report = *report;
        c.late = latePhase_;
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
        // The camera may have been settling or offline from the start, and OnFile accepts pictures
        // from pending cameras alone.
        pending_.insert(serial);
        if (!options_.collect) {
            c.outcome = Outcome::Ok;
            pending_.erase(serial);
            return true;
        }
        // The picture is asked for once the report is stored, because OnFile measures it against
        // the report's size and digest.
        Fetch(serial);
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
        // Whatever follows is final for this camera, so it leaves pending_ first, and a second
        // copy of the picture is ignored by the check above.
        pending_.erase(serial);
        c.late = c.late || latePhase_;
        // These reads cannot fail on a missing or mistyped field: a camera stays pending with a
        // report just when ReportFault found nothing wrong with it.
        const auto size = c.report["size"].get<std::uint64_t>();
        const auto sha = c.report["sha256"].get<std::string>();
        // An empty message is the agent's way of saying that it has no picture, unless the report
        // itself gave a size of 0.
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
        // collect is set whenever this is reached, since without it OnReport takes the camera out
        // of pending_ at once.
        const fs::path dir = *options_.collect / result_.take;
        std::error_code ec;
        // The error is not looked at here: if the folder is missing, opening the file in it fails
        // and WriteExclusive reports that.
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
        // Sent after the picture is saved, because the agent may let its copy go on this word. The
        // id is kept for Run to wait on.
        acknowledgements_.push_back(listener_.Client().Publish(listener_.Names().Gathered(serial), gathered.dump()));
        return true;
    }

    // The skew is the latest press minus the earliest: presses at 5,000,200, 5,000,450 and
    // 5,000,950 microseconds give 750. A single press gives 0, and with none the skew stays unset.
    // Failed cameras count too if their report names a press.
    void Summarise() {
        std::optional<std::int64_t> first;
        std::optional<std::int64_t> last;
        for (auto& [serial, c] : cameras_) {
            // The press on the coordinator's clock where the agent measured the difference.
            const char* key = c.report.is_object() && c.report.contains("press_rig_us") ? "press_rig_us" : "press_us";
            const auto press = c.report.is_object() ? c.report.find(key) : Json().end();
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
            // A camera that stayed missing is not counted as late.
            result_.late += c.late && c.outcome != Outcome::Missing ? 1 : 0;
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
    std::map<std::string, SteadyClock::time_point> settling_; // said offline during the take, until when
    std::set<std::string> wentAway_;                          // offline during the take, awaited late
    std::set<std::string> everAway_;
    bool latePhase_ = false;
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

// Opens a connection of its own for each call and returns the states as the agents sent them, in
// the order of their serials. An unreachable broker ends in the listener's Failure, not in an
// empty list.
Json RigStatus(const RigOptions& options) {
    Listener listener(options);
    Json cameras = Json::array();
    for (auto& [serial, state] : States(listener)) {
        cameras.push_back(state);
    }
    return cameras;
}

TakeResult Shoot(const RigOptions& options, const ShootOptions& shoot) {
    // Must outlive the run, which holds a reference to it, and so is declared first.
    Listener listener(options);
    TakeRun take(listener, shoot);
    return take.Run();
}

// A value that is not known becomes null rather than being left out, so every camera has the same
// keys whether it reported or not. Times stay in microseconds except request_to_last_ms, where
// 1,234,500 becomes 1234.5.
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
        one["late"] = c.late;
        for (const char* key : {"press_us", "press_rig_us", "clock_offset_us", "clock_round_trip_us", "file", "size",
                                "sha256", "download_us"}) {
            one[key] = c.report.is_object() && c.report.contains(key) ? c.report[key] : Json();
        }
        one["path"] = c.saved ? Json(host::PathUtf8(*c.saved)) : Json();
        cameras.push_back(one);
    }
    out["cameras"] = cameras;
    out["counts"] = {{"ok", result.ok}, {"failed", result.failed}, {"missing", result.missing}};
    out["late"] = result.late;
    out["unreachable_on_time"] = result.unreachable;
    out["skew_us"] = result.skewUs ? Json(*result.skewUs) : Json();
    out["request_to_last_ms"] = static_cast<double>(result.requestToLastUs) / 1000.0;
    return out;
}

} // namespace rig
