/*
 * Runs one camera in a rig over MQTT. The client's callbacks record or answer: OnTake queues a
 * take, and the thread inside Run picks it up in Serve, measures the clocks' difference, waits for
 * the moment, presses and reports. What both threads touch is guarded by mutex_, and changed_
 * wakes the serving thread for a new take or a clock answer. Run must first find the serial free,
 * then connect, then open the camera. ready_ stays false until that is done, so a valid take
 * arriving earlier is dropped, and Leave turns it off before the last state goes out.
 */
#include "tools/rig/agent.h"

#include "common/locks.h"
#include "tools/host/connection.h"
#include "tools/host/operations.h"
#include "tools/host/text.h"
#include "tools/rig/messages.h"
#include "tools/rig/sha256.h"

#include <tessarin.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <variant>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace rig {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr milliseconds kBrokerWait{10'000};
constexpr milliseconds kSyncWait{5'000};
constexpr milliseconds kPoll{50};
constexpr auto kDownloadTimeout = std::chrono::seconds(10);
constexpr std::size_t kRemembered = 1000; // takes remembered, for redeliveries and fetches
constexpr int kClockExchanges = 4;        // the one with the shortest round trip is kept
constexpr std::int64_t kClockAnswerWaitUs = 50'000;
constexpr std::int64_t kClockMarginUs = 30'000; // measuring stops this long before the moment

std::string HostName() {
    char name[256] = {};
#if defined(_WIN32)
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size)) {
        return "unknown";
    }
#else
    // One byte is kept out of the size and stays zero, so a name that is cut short still ends.
    if (gethostname(name, sizeof name - 1) != 0) {
        return "unknown";
    }
#endif
    return name;
}

long ProcessId() {
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<long>(getpid());
#endif
}

// Binary mode keeps the bytes as they are on disk, which the reported size and SHA-256 depend on.
// An empty file gives an empty string, while one that cannot be opened gives nothing.
std::optional<std::string> ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream out;
    out << in.rdbuf();
    if (!in.good() && !in.eof()) {
        return std::nullopt;
    }
    return out.str();
}

// A downloaded picture, kept so that it can be fetched. The hash is of the bytes read right after
// the download, and OnGathered compares a note with it before the file at path is deleted.
struct Picture {
    fs::path path;
    std::string name;
    std::string sha256;
    std::uint64_t size = 0;
};

// The state of one run. The options, the console and the feed are held by reference and must
// outlive it.
class AgentRun {
public:
    AgentRun(const AgentOptions& options, host::Console& console, host::DownloadFeed& feed)
        : options_(options), console_(console), feed_(feed), topics_(options.rig),
          instance_(HostName() + ":" + std::to_string(ProcessId()) + ":" + std::to_string(NowUs())),
          client_("tessarin-agent-" + options.serial + "-" + std::to_string(ProcessId()),
                  Handlers{[this] { OnConnected(); }, {}, [this](const Message& m) { OnMessage(m); }}) {}

    void Run(const std::function<bool()>& stop) {
        CheckClaim();
        // MQTT sends the last will with the connect request, so it must be set before Start. Its
        // text is fixed here, before the camera is open: it carries an empty model and says the
        // camera is lost.
        client_.Will(topics_.State(options_.serial), StateMessage("offline", "the agent's link to the broker was lost"),
                     true);
        if (!options_.user.empty()) {
            client_.Credentials(options_.user, options_.password);
        }
        client_.Start(options_.broker);
        const std::string where = options_.broker.host + ":" + std::to_string(options_.broker.port);
        if (!client_.WaitConnected(kBrokerWait)) {
            throw host::Failure(host::FailureKind::NotConnected, "no MQTT broker answered at " + where + " within " +
                                                                     std::to_string(kBrokerWait.count() / 1000) + " s");
        }
        std::string leaving = "the agent left";
        try {
            // The camera is held for the agent's whole run, as a real one is by one process.
            host::Connection connection(console_, host::CameraChoice{"", options_.serial});
            const std::string model = ReadModel();
            {
                // From here OnTake accepts takes. ready_ is set before the first PublishState, so
                // a reconnect that falls between the two publishes the state as well.
                const tessarin::MutexLock lock(mutex_);
                model_ = model;
                cameraUp_ = true;
                ready_ = true;
            }
            PublishState();
            console_.Note("agent " + options_.serial + ": online in rig " + options_.rig + " at " + where);
            Serve(stop);
        } catch (const std::exception& e) {
            // A clean disconnect sends no last will: the state must say why we went.
            leaving = std::string("the agent stopped: ") + e.what();
            Leave(leaving);
            throw;
        }
        // On both ways out the Connection has gone out of scope before Leave runs, so the serial
        // is not declared offline while this object still lives.
        Leave(leaving);
        console_.Note("agent " + options_.serial + ": left the rig");
    }

private:
    // ready_ goes off first: a take arriving now is not queued, and a reconnect does not publish
    // "online" over the "offline" sent here. The lock ends before StateMessage, which takes mutex_
    // itself. Stop follows directly, so the publish is given up to 2 s to get out.
    void Leave(const std::string& reason) {
        {
            const tessarin::MutexLock lock(mutex_);
            ready_ = false;
        }
        const int mid = client_.Publish(topics_.State(options_.serial), StateMessage("offline", reason), true);
        client_.WaitPublished(mid, milliseconds(2000));
        client_.Stop();
    }

    // A second agent on a serial another holds would answer for a camera it
    // does not have: refused while the other's retained state says online. The
    // look is made without our last will, which would mark the other offline.
    void CheckClaim() {
        const std::string stateTopic = topics_.State(options_.serial);
        const std::string sync = topics_.Sync("agent-" + ClientTag());
        // Declared before `look`, whose handler refers to them: `look` is then destroyed first,
        // also when one of the throws below leaves the method.
        tessarin::Mutex mutex;
        std::condition_variable changed;
        bool synced = false;
        std::optional<std::string> holder;
        MqttClient look("tessarin-look-" + options_.serial + "-" + std::to_string(ProcessId()),
                        Handlers{{}, {}, [&](const Message& m) {
                                     const tessarin::MutexLock lock(mutex);
                                     if (m.topic == sync) {
                                         synced = true;
                                     } else if (m.topic == stateTopic) {
                                         // A state that does not parse, or that says anything but
                                         // "online", does not count as held. The host and pid are
                                         // only for the refusal's text.
                                         const auto state = ParseMessage(m.payload);
                                         if (state && state->value("state", "") == "online") {
                                             holder = state->value("host", "?") + " (pid " +
                                                      std::to_string(state->value("pid", 0L)) + ")";
                                         }
                                     }
                                     changed.notify_all();
                                 }});
        if (!options_.user.empty()) {
            look.Credentials(options_.user, options_.password);
        }
        look.Start(options_.broker);
        const std::string where = options_.broker.host + ":" + std::to_string(options_.broker.port);
        if (!look.WaitConnected(kBrokerWait)) {
            throw host::Failure(host::FailureKind::NotConnected, "no MQTT broker answered at " + where + " within " +
                                                                     std::to_string(kBrokerWait.count() / 1000) + " s");
        }
        // The order matters. The state is subscribed to first and our own message sent last, so
        // once that message is echoed, a retained state has already been handed over. No holder by
        // then means the serial is free, without waiting out a fixed time.
        look.Subscribe(stateTopic);
        look.Subscribe(sync);
        look.Publish(sync, "{}");
        const auto until = std::chrono::steady_clock::now() + kSyncWait;
        {
            tessarin::UniqueLock lock(mutex);
            // Loops because a state message wakes it too, and because a condition variable may
            // wake without cause. The steady clock keeps the 5 s right even if the system clock is
            // set meanwhile.
            while (!synced && std::chrono::steady_clock::now() < until) {
                lock.WaitUntil(changed, until);
            }
            if (!synced) {
                throw host::Failure(host::FailureKind::Timeout, "the broker did not echo our own message within " +
                                                                    std::to_string(kSyncWait.count() / 1000) + " s");
            }
            if (holder) {
                throw host::Failure(host::FailureKind::Refused, "camera " + options_.serial +
                                                                    " is already held by the agent on " + *holder +
                                                                    " (its state is online); this agent stops");
            }
        }
        look.Stop();
    }

    // Makes instance_ fit for a topic by replacing each character that is not a plain name on its
    // own: "pc:42:7" becomes "pc-42-7". A dot is replaced as well, since a name may not begin with
    // one.
    std::string ClientTag() const {
        std::string tag;
        for (const char c : instance_) {
            tag += IsPlainName(std::string(1, c)) ? c : '-';
        }
        return tag;
    }

    std::string ReadModel() {
        try {
            for (const auto& camera : host::ListCameras()) {
                if (camera.serial == options_.serial) {
                    return camera.model.value_or("");
                }
            }
        } catch (const host::Failure&) {
            // the model is for people reading the state; a camera that will not say stays unnamed
        }
        return "";
    }

    // Empty texts and absent values go out as JSON null, so a reader finds the same keys in every
    // state: an idle agent sends busy false and take null. It locks mutex_ itself, so a caller
    // must have let go of it.
    std::string StateMessage(const std::string& state, const std::string& reason) TESSARIN_EXCLUDES(mutex_) {
        Json m;
        m["v"] = kVersion;
        m["serial"] = options_.serial;
        m["state"] = state;
        m["instance"] = instance_;
        m["host"] = HostName();
        m["pid"] = ProcessId();
        const tessarin::MutexLock lock(mutex_);
        m["model"] = model_;
        m["camera"] = cameraUp_ ? "connected" : "lost";
        m["busy"] = !busyTake_.empty();
        m["take"] = busyTake_.empty() ? Json() : Json(busyTake_);
        m["last_failure"] = lastFailure_.empty() ? Json() : Json(lastFailure_);
        m["clock_offset_us"] = clockOffsetUs_ ? Json(*clockOffsetUs_) : Json();
        m["reason"] = reason.empty() ? Json() : Json(reason);
        m["take_delay_us"] = takeDelayUs_ ? Json(*takeDelayUs_) : Json();
        m["since_us"] = NowUs();
        return m.dump();
    }

    void PublishState() { client_.Publish(topics_.State(options_.serial), StateMessage("online", ""), true); }

    // Subscriptions are made here rather than in Run, so that a new connection gets them again.
    // Until ready_ is set no state goes out from here, as Run publishes the first one when the
    // camera is open.
    void OnConnected() {
        client_.Subscribe(topics_.Take());
        client_.Subscribe(topics_.Fetch(options_.serial));
        client_.Subscribe(topics_.Gathered(options_.serial));
        client_.Subscribe(topics_.ClockAnswer(options_.serial));
        bool ready = false;
        {
            const tessarin::MutexLock lock(mutex_);
            ready = ready_;
        }
        if (ready) {
            PublishState(); // after a broker restart the retained state may be gone
        }
    }

    void OnMessage(const Message& m) {
        if (m.topic == topics_.Take()) {
            OnTake(m);
        } else if (m.topic == topics_.Fetch(options_.serial)) {
            OnFetch(m);
        } else if (m.topic == topics_.Gathered(options_.serial)) {
            OnGathered(m);
        } else if (m.topic == topics_.ClockAnswer(options_.serial)) {
            OnClockAnswer(m);
        }
    }

    void OnTake(const Message& m) {
        if (m.retained) {
            return; // a take is for the moment it was sent
        }
        // Judged by the time of arrival, so a take delivered again after its moment comes out as a
        // refusal. The id is therefore looked up in seen_ before the refusal is acted on.
        // Otherwise a second delivery would answer a take already shot with "past" and replace its
        // stored report.
        auto parsed = ParseTake(m.payload, NowUs());
        const std::string id =
            std::holds_alternative<Take>(parsed) ? std::get<Take>(parsed).id : std::get<TakeRefusal>(parsed).id;
        std::optional<std::string> again;
        {
            const tessarin::MutexLock lock(mutex_);
            if (!id.empty() && seen_.count(id) > 0) {
                // Sent again (a redelivery, or a coordinator whose broker restarted): shot once,
                // and its report said again, since the first may have been lost with the broker.
                const auto it = reports_.find(id);
                if (it == reports_.end()) {
                    return; // still being shot: its report follows
                }
                again = it->second;
            }
        }
        if (again) {
            client_.Publish(topics_.Report(options_.serial), *again);
            return;
        }
        if (auto* refusal = std::get_if<TakeRefusal>(&parsed)) {
            Report(Refused(refusal->id, refusal->reason));
            return;
        }
        Take take = std::get<Take>(std::move(parsed));
        // Zero stands for a take that does not say when it was sent.
        if (take.sentUs != 0) {
            const tessarin::MutexLock lock(mutex_);
            takeDelayUs_ = NowUs() - take.sentUs;
        }
        // With the moment set to now, Shoot presses without waiting. This time is already by our
        // clock, so Shoot leaves out the clock measurement too.
        if (options_.onReceipt) {
            take.atUs = NowUs();
        }
        {
            const tessarin::MutexLock lock(mutex_);
            // Dropped without entering seen_, so the same take delivered again once the agent is
            // ready can still be shot.
            if (!ready_) {
                return;
            }
            // QoS 1 may deliver a take twice, and so may a reconnect: once is shot.
            if (!seen_.insert(take.id).second) {
                return;
            }
            seenOrder_.push_back(take.id);
            // The oldest take goes together with its report: the 1001st pushes out the first. This
            // keeps reports_ no larger than seen_.
            if (seenOrder_.size() > kRemembered) {
                seen_.erase(seenOrder_.front());
                reports_.erase(seenOrder_.front());
                seenOrder_.pop_front();
            }
            queue_.push_back(take);
        }
        changed_.notify_all();
    }

    Json Refused(const std::string& id, const std::string& reason) {
        Json r;
        r["v"] = kVersion;
        r["take"] = id.empty() ? Json() : Json(id);
        r["serial"] = options_.serial;
        r["ok"] = false;
        r["refused"] = true;
        r["reason"] = reason;
        return r;
    }

    // Stored before it is published, and only for a take in seen_. A refused take is not there, so
    // its report is not kept, and the same id can be sent again with a moment that fits.
    void Report(const Json& report) {
        const std::string text = report.dump();
        if (report.contains("take") && report["take"].is_string()) {
            const tessarin::MutexLock lock(mutex_);
            const std::string id = report["take"].get<std::string>();
            if (seen_.count(id) > 0) {
                reports_[id] = text;
            }
        }
        client_.Publish(topics_.Report(options_.serial), text);
    }

    void OnClockAnswer(const Message& m) {
        // Read before anything else, so that the parsing and the wait for the lock are not counted
        // into the round trip.
        const std::int64_t t4 = NowUs();
        const auto answer = ParseMessage(m.payload);
        if (!answer) {
            return;
        }
        const auto number = [&](const char* key) -> std::optional<std::int64_t> {
            const auto it = answer->find(key);
            return it != answer->end() && it->is_number_integer() ? std::optional(it->get<std::int64_t>())
                                                                  : std::nullopt;
        };
        const auto seq = number("seq");
        const auto t2 = number("t2_us");
        const auto t3 = number("t3_us");
        {
            const tessarin::MutexLock lock(mutex_);
            const auto asked = seq ? clockAsked_.find(*seq) : clockAsked_.end();
            if (!t2 || !t3 || asked == clockAsked_.end()) {
                return; // an answer to an earlier take's question, or none of ours
            }
            clockSamples_.push_back(ClockFrom(asked->second, *t2, *t3, t4));
            // Each question gives one sample: a second answer to it finds no entry and is dropped
            // above.
            clockAsked_.erase(asked);
        }
        changed_.notify_all();
    }

    // The coordinator's clock minus ours, from a few exchanges over the broker
    // (whoever runs the take answers them), or nothing when none came back in
    // time. A question goes when the last was answered, or unanswered for a
    // while; an answer counts whenever it comes, so a slow link still gives one.
    std::optional<ClockSample> MeasureClock(std::int64_t untilUs) {
        {
            // Forgets what an earlier take left. clockSeq_ goes on counting over the whole run, so
            // a late answer to an old question cannot match a new one.
            const tessarin::MutexLock lock(mutex_);
            clockAsked_.clear();
            clockSamples_.clear();
        }
        int asked = 0;
        std::int64_t lastAskUs = 0;
        for (;;) {
            const std::int64_t now = NowUs();
            std::size_t answered = 0;
            bool waiting = false;
            {
                const tessarin::MutexLock lock(mutex_);
                answered = clockSamples_.size();
                waiting = !clockAsked_.empty();
            }
            if (now >= untilUs || answered >= static_cast<std::size_t>(kClockExchanges)) {
                break;
            }
            // With quick answers the next question goes at once. With none, the four go out at
            // about 0, 50, 100 and 150 ms, as far as untilUs allows, and the rest of the time is
            // spent waiting for any of them. If untilUs has already passed, none is asked and the
            // result is nothing.
            if (asked < kClockExchanges && (!waiting || now - lastAskUs >= kClockAnswerWaitUs)) {
                Json ask;
                ask["v"] = kVersion;
                ask["serial"] = options_.serial;
                {
                    const tessarin::MutexLock lock(mutex_);
                    const std::int64_t seq = ++clockSeq_;
                    lastAskUs = NowUs();
                    clockAsked_[seq] = lastAskUs;
                    ask["seq"] = seq;
                    ask["t1_us"] = lastAskUs;
                }
                ++asked;
                client_.Publish(topics_.Clock(), ask.dump());
                continue;
            }
            const std::int64_t nextUs =
                asked < kClockExchanges ? std::min(untilUs, lastAskUs + kClockAnswerWaitUs) : untilUs;
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::microseconds(std::max<std::int64_t>(0, nextUs - now));
            tessarin::UniqueLock lock(mutex_);
            // Compared with the count read at the top of the round, so an answer that came in
            // between ends the wait at once instead of being missed. A new take also notifies
            // changed_, but it leaves the count alone and the wait goes on.
            while (clockSamples_.size() == answered && std::chrono::steady_clock::now() < deadline) {
                lock.WaitUntil(changed_, deadline);
            }
        }
        const tessarin::MutexLock lock(mutex_);
        // The shortest round trip leaves the least room for error: of samples taking 9, 4 and 20
        // ms, the one with 4 ms is used. Without any sample, clockOffsetUs_ keeps the value of an
        // earlier take.
        std::optional<ClockSample> best;
        for (const auto& sample : clockSamples_) {
            if (!best || sample.roundTripUs < best->roundTripUs) {
                best = sample;
            }
        }
        clockAsked_.clear();
        if (best) {
            clockOffsetUs_ = best->offsetUs;
        }
        return best;
    }

    void OnFetch(const Message& m) {
        const auto request = ParseMessage(m.payload);
        if (!request || !request->contains("take") || !(*request)["take"].is_string()) {
            return;
        }
        const std::string id = (*request)["take"].get<std::string>();
        // Copied under the lock and read from disk after it, so that a large file does not hold up
        // the serving thread. A file that cannot be read gives the same empty message as an
        // unknown take.
        std::optional<Picture> picture;
        {
            const tessarin::MutexLock lock(mutex_);
            const auto it = pictures_.find(id);
            if (it != pictures_.end()) {
                picture = it->second;
            }
        }
        // The id becomes part of the answer's topic, so one that is not a plain name gets no
        // answer.
        if (!IsPlainName(id)) {
            return;
        }
        // An empty file message says there is none to give.
        std::string bytes;
        if (picture) {
            bytes = ReadWhole(picture->path).value_or("");
        }
        client_.Publish(topics_.File(id, options_.serial), bytes);
    }

    void OnGathered(const Message& m) {
        const auto note = ParseMessage(m.payload);
        if (!note || !note->contains("take") || !(*note)["take"].is_string()) {
            return;
        }
        const std::string id = (*note)["take"].get<std::string>();
        std::optional<Picture> picture;
        {
            const tessarin::MutexLock lock(mutex_);
            const auto it = pictures_.find(id);
            if (it == pictures_.end() || note->value("sha256", "") != it->second.sha256) {
                return; // only a copy proven whole is let go
            }
            picture = it->second;
            // The entry goes before the file does, so a later fetch is told there is none, and a
            // repeated note stops at the lookup above. A removal that fails is passed over and the
            // file stays on disk.
            pictures_.erase(it);
        }
        std::error_code ec;
        fs::remove(picture->path, ec);
    }

    // Waits at most 50 ms per round, so that `stop` and the camera's link are looked at even when
    // no take comes. The wait needs no loop of its own: waking to an empty queue just starts the
    // next round. Takes are shot one at a time in order of arrival, not of their moments.
    void Serve(const std::function<bool()>& stop) {
        while (!stop()) {
            WatchLink();
            std::optional<Take> take;
            {
                tessarin::UniqueLock lock(mutex_);
                if (queue_.empty()) {
                    lock.WaitUntil(changed_, std::chrono::steady_clock::now() + kPoll);
                }
                if (!queue_.empty()) {
                    take = queue_.front();
                    queue_.pop_front();
                }
            }
            if (take) {
                Shoot(*take, stop);
            }
        }
    }

    // Sleeps to the take's moment in steps, so that a stop is seen meanwhile.
    bool WaitForMoment(std::int64_t atUs, const std::function<bool()>& stop) {
        // With 1 s to go it wakes about every 50 ms and asks `stop`. Once 200 ms or less are left,
        // the rest is one sleep during which `stop` is not asked, so nothing disturbs the timing
        // near the press. A moment already past returns true at once.
        while (atUs - NowUs() > 200'000) {
            if (stop()) {
                return false;
            }
            SleepUntilUs(std::min(atUs - 150'000, NowUs() + kPoll.count() * 1000));
        }
        SleepUntilUs(atUs);
        return true;
    }

    // The camera's link as the library sees it, published when it changes.
    void WatchLink() {
        const bool up = Sony_IsConnected();
        {
            const tessarin::MutexLock lock(mutex_);
            if (up == cameraUp_) {
                return;
            }
            cameraUp_ = up;
            // Kept after the link comes back: it is cleared by the next take that succeeds, or
            // replaced by another failure.
            if (!up) {
                lastFailure_ = host::kNotConnectedText;
            }
        }
        console_.Note("agent " + options_.serial + ": camera " + (up ? "connected again" : "link lost"));
        PublishState();
    }

    // A host::Failure costs only this take: it is reported and Serve goes on. Other exceptions
    // pass through to Run, which publishes the reason and ends the agent. The report is built anew
    // because the inner one is lost with its scope.
    void Shoot(const Take& take, const std::function<bool()>& stop) {
        try {
            // A shooter per take: one whose picture never came does not hold back the next.
            host::Shooter shooter(options_.saveDir, feed_);
            Shoot(shooter, take, stop);
        } catch (const host::Failure& f) {
            SetBusy("");
            Json r;
            r["v"] = kVersion;
            r["take"] = take.id;
            r["serial"] = options_.serial;
            r["ok"] = false;
            Fail(r, f.what());
        }
    }

    void Shoot(host::Shooter& shooter, const Take& take, const std::function<bool()>& stop) {
        Json r;
        r["v"] = kVersion;
        r["take"] = take.id;
        r["serial"] = options_.serial;
        r["ok"] = false;
        // The clocks' difference is not known yet, so only a take late beyond any difference that
        // would be compensated is given up here. The exact test comes once fireUs is known.
        if (NowUs() - take.atUs > kLateUs + kMaxClockOffsetUs) {
            Fail(r, "missed the take's moment by " + std::to_string((NowUs() - take.atUs) / 1000) +
                        " ms (the camera was busy)");
            return;
        }
        SetBusy(take.id);
        // The moment is the coordinator's: on our clock it is offset by the difference between the two.
        const auto clock = options_.onReceipt ? std::nullopt : MeasureClock(take.atUs - kClockMarginUs);
        // An offset is known only to within half the round trip: one inside that is taken as none.
        const std::int64_t offset = clock && std::abs(clock->offsetUs) > clock->roundTripUs / 2 ? clock->offsetUs : 0;
        // The measured offset is reported even where it is not applied: with a round trip of 8000
        // us, an offset of 3000 is within the 4000 of doubt and 0 is used, while 5000 would be
        // used as it is.
        r["clock_offset_us"] = clock ? Json(clock->offsetUs) : Json();
        r["clock_round_trip_us"] = clock ? Json(clock->roundTripUs) : Json();
        if (std::abs(offset) > kMaxClockOffsetUs) {
            SetBusy("");
            Fail(r, "rig fault: this PC's clock is " + std::to_string(std::abs(offset) / 1000) + " ms " +
                        (offset < 0 ? "ahead of" : "behind") + " the coordinator's (round trip " +
                        std::to_string(clock ? clock->roundTripUs / 1000 : 0) + " ms), beyond the " +
                        std::to_string(kMaxClockOffsetUs / 1000) +
                        " ms a take compensates; set the PCs' clocks (chrony); not shot");
            return;
        }
        // The offset is the coordinator's clock minus ours. If it is 5000, the coordinator's
        // moment 10,000,000 is 9,995,000 here, and press_rig_us adds the 5000 back.
        const std::int64_t fireUs = take.atUs - offset;
        const std::int64_t late = NowUs() - fireUs;
        // A take late by no more than kLateUs is still shot, as the wait below then returns at
        // once.
        if (late > kLateUs) {
            SetBusy("");
            Fail(r, "missed the take's moment by " + std::to_string(late / 1000) + " ms (the camera was busy)");
            return;
        }
        if (!WaitForMoment(fireUs, stop)) {
            SetBusy("");
            Fail(r, "the agent was stopped before the take's moment");
            return;
        }
        // Read after the wait and directly before the press, so the report tells when the press
        // was made and not when it was due.
        const std::int64_t pressUs = NowUs();
        r["press_us"] = pressUs;
        r["press_rig_us"] = pressUs + offset;
        const auto refused = shooter.Press(take.manualFocus);
        if (refused) {
            SetBusy("");
            Fail(r, refused->what());
            return;
        }
        const auto result = shooter.AwaitDownload(kDownloadTimeout, [&stop] { return !stop(); });
        if (result.end != host::PressEnd::Downloaded || !result.download) {
            shooter.Abandon();
            SetBusy("");
            Fail(r, host::ShotFailure(result, kDownloadTimeout).what());
            return;
        }
        Picture picture;
        picture.path = result.download->file;
        picture.name = host::PathUtf8(picture.path.filename());
        const auto bytes = ReadWhole(picture.path);
        if (!bytes) {
            SetBusy("");
            Fail(r, "the camera reported the picture " + result.download->reported + ", but it could not be read");
            return;
        }
        // Size and hash come from the same bytes, read once, so they describe one and the same
        // content.
        picture.size = bytes->size();
        picture.sha256 = Sha256Hex(*bytes);
        r["ok"] = true;
        r["file"] = picture.name;
        r["size"] = picture.size;
        r["sha256"] = picture.sha256;
        r["download_us"] = NowUs();
        {
            // The picture is stored before the report goes out, since a fetch may follow the
            // report at once and must find it. Busy is cleared under the same lock, so no state
            // shows the take both finished and running.
            const tessarin::MutexLock lock(mutex_);
            pictures_[take.id] = picture;
            lastFailure_.clear();
            busyTake_.clear();
        }
        Report(r);
        PublishState();
    }

    // The report must already hold "take" as a string, which the note reads back. The reason
    // enters lastFailure_ before PublishState, so the state that follows the report carries it.
    void Fail(Json& report, const std::string& reason) {
        report["reason"] = reason;
        {
            const tessarin::MutexLock lock(mutex_);
            lastFailure_ = reason;
        }
        console_.Note("agent " + options_.serial + ": take " + report["take"].get<std::string>() + ": " + reason);
        Report(report);
        PublishState();
    }

    // An empty take clears the mark without publishing: the callers that pass one go on to Fail,
    // which publishes the state, so readers are not sent two in a row.
    void SetBusy(const std::string& take) {
        {
            const tessarin::MutexLock lock(mutex_);
            busyTake_ = take;
        }
        if (!take.empty()) {
            PublishState();
        }
    }

    const AgentOptions& options_;
    host::Console& console_;
    host::DownloadFeed& feed_;
    Topics topics_;
    // Host, process and start time together tell runs apart, even when the system gives a process
    // number out again.
    const std::string instance_;

    tessarin::Mutex mutex_;
    std::condition_variable changed_;
    bool ready_ TESSARIN_GUARDED_BY(mutex_) = false;
    bool cameraUp_ TESSARIN_GUARDED_BY(mutex_) = false;
    std::set<std::string> seen_ TESSARIN_GUARDED_BY(mutex_);
    // The ids in seen_ in order of arrival, oldest first. Both change under one lock and must hold
    // the same takes.
    std::deque<std::string> seenOrder_ TESSARIN_GUARDED_BY(mutex_);
    std::deque<Take> queue_ TESSARIN_GUARDED_BY(mutex_);
    // By take id. An entry stays from a successful shot until a gathered note with the same hash.
    std::map<std::string, Picture> pictures_ TESSARIN_GUARDED_BY(mutex_);
    std::map<std::string, std::string> reports_ TESSARIN_GUARDED_BY(mutex_); // by take, for a take sent again
    std::int64_t clockSeq_ TESSARIN_GUARDED_BY(mutex_) = 0;
    std::map<std::int64_t, std::int64_t> clockAsked_ TESSARIN_GUARDED_BY(mutex_); // seq -> t1, unanswered
    std::vector<ClockSample> clockSamples_ TESSARIN_GUARDED_BY(mutex_);
    std::optional<std::int64_t> clockOffsetUs_ TESSARIN_GUARDED_BY(mutex_);
    std::string busyTake_ TESSARIN_GUARDED_BY(mutex_);
    std::string lastFailure_ TESSARIN_GUARDED_BY(mutex_);
    std::string model_ TESSARIN_GUARDED_BY(mutex_);
    // The last take's arrival by our clock less its sending by the sender's:
    // the clocks' offset plus the broker's delay.
    std::optional<std::int64_t> takeDelayUs_ TESSARIN_GUARDED_BY(mutex_);

    MqttClient client_; // last: its thread calls into the fields above
};

} // namespace

void RunAgent(const AgentOptions& options, host::Console& console, host::DownloadFeed& feed,
              const std::function<bool()>& stop) {
    AgentRun run(options, console, feed);
    run.Run(stop);
}

} // namespace rig
