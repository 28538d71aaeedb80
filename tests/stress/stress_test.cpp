// Notifications from several real threads against the host thread. Loop
// counts are fixed, never time limits, so a slow machine (or TSan) only makes
// the suite slower. The clock is virtual, so the host's waits cost nothing.
#include "tests/support/sim_fixture.h"
#include "tests/support/start_line.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace {

using testsupport::SimFixture;
using testsupport::StartLine;
using tsim::Notice;
using tsim::NoticeKind;

constexpr int kFirers = 3;

Notice Make(NoticeKind kind, std::uint32_t code = 0, const char* file = nullptr) {
    Notice n;
    n.kind = kind;
    n.code = code;
    if (file != nullptr) {
        n.file = testsupport::Wide(file);
    } else {
        n.nullFile = true;
    }
    return n;
}

const Notice kCapture = Make(NoticeKind::Warning, tsim::kWarnImageCaptured);
const Notice kDownload = Make(NoticeKind::Download, 0, "TSIM0001.JPG");
const Notice kDownloadNoName = Make(NoticeKind::Download);
// Counted by neither counter.
const Notice kNoise[] = {Make(NoticeKind::Warning, 0x00020012), Make(NoticeKind::Warning, 1),
                         Make(NoticeKind::Transfer, tsim::kNotifyTransferStarted, "a.jpg"),
                         Make(NoticeKind::Transfer, tsim::kNotifyTransferCompleted, "a.jpg"),
                         Make(NoticeKind::Transfer, tsim::kNotifyTransferFailed)};

// Threads that fire notices until stopped or until `limit` each; `done[i]`
// counts the fires of thread i that have returned.
class Firers {
public:
    using Pick = std::function<const Notice&(std::mt19937&)>;

    Firers(int threads, std::uint64_t limit, Pick pick) : done_(static_cast<std::size_t>(threads)) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this, i, limit, pick] {
                std::mt19937 rng(static_cast<std::mt19937::result_type>(1000 + i));
                auto& done = done_[static_cast<std::size_t>(i)];
                for (std::uint64_t n = 0; n < limit && !stop_.load(); ++n) {
                    tsim::Fire(pick(rng));
                    done.value.fetch_add(1);
                }
                done.finished.store(true);
            });
        }
    }
    ~Firers() { Join(); }
    Firers(const Firers&) = delete;
    Firers& operator=(const Firers&) = delete;

    void Join() {
        stop_.store(true);
        for (auto& t : threads_) {
            if (t.joinable()) {
                t.join();
            }
        }
    }

    // Waits until every thread has made `more` further fires (or has run out).
    void AwaitFires(std::uint64_t more) {
        std::vector<std::uint64_t> from;
        for (const auto& d : done_) {
            from.push_back(d.value.load());
        }
        for (std::size_t i = 0; i < done_.size(); ++i) {
            while (done_[i].value.load() < from[i] + more && !done_[i].finished.load()) {
                std::this_thread::yield();
            }
        }
    }

private:
    struct Done {
        std::atomic<std::uint64_t> value{0};
        std::atomic<bool> finished{false};
    };
    std::vector<Done> done_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
};

class Stress : public SimFixture {
protected:
    void ConnectLive() {
        ASSERT_TRUE(Sony_Initialize());
        ASSERT_TRUE(Sony_ConnectFirstCamera());
    }
};

// Only notifications run: every capture and every download is counted, once,
// and nothing else moves a counter or the connection flag.
TEST_F(Stress, CountsAreExactWhenOnlyNotificationsRun) {
    ConnectLive();
    constexpr int kEach = 4000;
    StartLine start(kFirers + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kFirers; ++t) {
        threads.emplace_back([&start, t] {
            start.ArriveAndWait();
            for (int i = 0; i < kEach; ++i) {
                tsim::Fire(kCapture);
                tsim::Fire(i % 2 == 0 ? kDownload : kDownloadNoName);
                tsim::Fire(kNoise[static_cast<std::size_t>(i + t) % std::size(kNoise)]);
            }
        });
    }
    start.ArriveAndWait();
    // The host reads while they run; a count never goes down.
    std::int32_t lastCaptured = 0;
    std::int32_t lastDownloads = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::int32_t c = Sony_GetCapturedCount();
        const std::int32_t d = Sony_GetDownloadCount();
        EXPECT_GE(c, lastCaptured);
        EXPECT_GE(d, lastDownloads);
        EXPECT_TRUE(Sony_IsConnected());
        lastCaptured = c;
        lastDownloads = d;
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(Sony_GetCapturedCount(), kFirers * kEach);
    EXPECT_EQ(Sony_GetDownloadCount(), kFirers * kEach);
    EXPECT_TRUE(Sony_IsConnected());
}

// A reset racing with notifications: those that began after it returned are
// all counted, those that ended before it began are all gone.
TEST_F(Stress, ResetsRaceNotificationsWithinBounds) {
    ConnectLive();
    constexpr std::uint64_t kEach = 3000;
    std::atomic<std::uint64_t> started{0};
    std::atomic<std::uint64_t> finished{0};
    StartLine start(kFirers + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kFirers; ++t) {
        threads.emplace_back([&] {
            start.ArriveAndWait();
            for (std::uint64_t i = 0; i < kEach; ++i) {
                started.fetch_add(1);
                tsim::Fire(kCapture);
                finished.fetch_add(1);
            }
        });
    }
    start.ArriveAndWait();
    std::uint64_t endedBefore = 0;
    std::uint64_t begunBy = 0;
    // Resets keep coming until the last notice has begun (bounded by count, too).
    for (int i = 0; i < 1'000'000 && started.load() < kFirers * kEach; ++i) {
        endedBefore = finished.load();
        Sony_ResetCapturedCount();
        begunBy = started.load();
        std::this_thread::yield();
    }
    for (auto& t : threads) {
        t.join();
    }
    const std::uint64_t total = kFirers * kEach;
    const auto count = static_cast<std::uint64_t>(Sony_GetCapturedCount());
    EXPECT_GE(count, total - begunBy);
    EXPECT_LE(count, total - endedBefore);
}

// Connection notices from several threads, one at a time in some order the
// threads race for: the flag always ends as the last one said, and the host
// reading it meanwhile never sees anything but true or false.
TEST_F(Stress, FlagEndsAsTheLastNoticeSays) {
    ConnectLive();
    const Notice kinds[] = {Make(NoticeKind::Connected, 1), Make(NoticeKind::Disconnected, 2),
                            Make(NoticeKind::Error, 3)};
    std::mutex order;
    bool lastUp = true;
    constexpr int kRounds = 20;
    constexpr int kEach = 100;
    for (int round = 0; round < kRounds; ++round) {
        StartLine start(kFirers);
        std::vector<std::thread> threads;
        for (int t = 0; t < kFirers; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 rng(static_cast<std::mt19937::result_type>(round * 10 + t));
                start.ArriveAndWait();
                for (int i = 0; i < kEach; ++i) {
                    const Notice& n = kinds[rng() % 3];
                    const std::lock_guard lock(order);
                    tsim::Fire(n);
                    lastUp = n.kind == NoticeKind::Connected;
                }
            });
        }
        // The host keeps working: reads and actions see whatever the flag is.
        for (int i = 0; i < 50; ++i) {
            (void)Sony_IsConnected();
            (void)Sony_GetIsoRaw();
        }
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_EQ(Sony_IsConnected(), lastUp) << "round " << round;
        EXPECT_EQ(Sony_GetIsoRaw() != -1, lastUp) << "round " << round;
    }
}

// The host connects, shoots, resets and disconnects (or releases) while
// threads fire everything the camera can say. After Sony_Disconnect or
// Sony_Release has returned nothing reaches the library, however many
// notices are still being fired.
TEST_F(Stress, NothingArrivesAfterDisconnectOrRelease) {
    const Notice mix[] = {kCapture,
                          kDownload,
                          kDownloadNoName,
                          Make(NoticeKind::Connected, 1),
                          Make(NoticeKind::Disconnected, 2),
                          Make(NoticeKind::Error, 3),
                          kNoise[0],
                          kNoise[3]};
    // Mostly captures and downloads, so that any that slipped through would show.
    Firers firers(kFirers, 50'000'000, [&mix](std::mt19937& rng) -> const Notice& {
        const auto r = rng() % 16;
        return mix[r < 10 ? r % 3 : 3 + r % 5];
    });
    constexpr int kRounds = 24;
    int live = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(Sony_Initialize());
        if (Sony_ConnectFirstCamera()) {
            ++live;
        }
        (void)Sony_Shoot();
        Sony_ResetCapturedCount();
        EXPECT_GE(Sony_GetCapturedCount(), 0);
        (void)Sony_ShootMF();
        Sony_ResetDownloadCount();
        EXPECT_GE(Sony_GetDownloadCount(), 0);
        if (round % 3 == 2) {
            Sony_Release();
        } else {
            Sony_Disconnect();
        }
        for (int look = 0; look < 3; ++look) {
            firers.AwaitFires(200);
            EXPECT_EQ(Sony_GetCapturedCount(), 0);
            EXPECT_EQ(Sony_GetDownloadCount(), 0);
            EXPECT_FALSE(Sony_IsConnected());
        }
    }
    firers.Join();
    EXPECT_GT(live, 0) << "no round got a live connection; the race was never run";
    ExpectNothingHeld();
}

#if !defined(_WIN32)
// The trace listener and the event listener share their attach and detach;
// each is raced on its own. Kind::Attach<F> attaches a listener that calls F
// with its context; Kind::Detach detaches.
struct TraceListener {
    static constexpr const char* kName = "trace";
    template <void (*F)(void*)> static void Attach(void* context) {
        Tessarin_SetDebugListener([](const TessarinChar*, void* c) { F(c); }, context);
    }
    static void Detach() { Tessarin_SetDebugListener(nullptr, nullptr); }
};

struct EventListener {
    static constexpr const char* kName = "events";
    template <void (*F)(void*)> static void Attach(void* context) {
        Tessarin_SetEventListener([](const TessarinEvent*, void* c) { F(c); }, context);
    }
    static void Detach() { Tessarin_SetEventListener(nullptr, nullptr); }
};

// Listeners swapped while notifications arrive on other threads: once the swap
// has returned, the old listener is not running and is never called again.
struct Probe {
    std::atomic<bool> retired{false};
    std::atomic<int> running{0};
    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::uint64_t> lateCalls{0};
};

void OnProbe(void* context) {
    auto* p = static_cast<Probe*>(context);
    p->running.fetch_add(1);
    p->calls.fetch_add(1);
    if (p->retired.load()) {
        p->lateCalls.fetch_add(1);
    }
    p->running.fetch_sub(1);
}

template <typename Kind> void RetiredListenerIsNeverCalled() {
    SCOPED_TRACE(Kind::kName);
    ASSERT_TRUE(Sony_Initialize());
    ASSERT_TRUE(Sony_ConnectFirstCamera());
    Firers firers(kFirers, 50'000'000, [](std::mt19937& rng) -> const Notice& {
        return rng() % 2 == 0 ? kCapture : kNoise[rng() % std::size(kNoise)];
    });
    constexpr int kSwaps = 300;
    std::vector<std::unique_ptr<Probe>> probes;
    Probe* current = nullptr;
    for (int i = 0; i < kSwaps; ++i) {
        auto next = std::make_unique<Probe>();
        // Every fourth swap detaches, so attaching from nothing is raced too.
        Probe* attach = i % 4 == 3 ? nullptr : next.get();
        if (attach != nullptr) {
            Kind::template Attach<&OnProbe>(attach);
        } else {
            Kind::Detach();
        }
        if (current != nullptr) {
            EXPECT_EQ(current->running.load(), 0) << "swap " << i;
            current->retired.store(true);
        }
        current = attach;
        probes.push_back(std::move(next));
        firers.AwaitFires(20);
    }
    Kind::Detach();
    if (current != nullptr) {
        EXPECT_EQ(current->running.load(), 0);
        current->retired.store(true);
    }
    firers.AwaitFires(200);
    firers.Join();
    std::uint64_t calls = 0;
    for (const auto& p : probes) {
        EXPECT_EQ(p->lateCalls.load(), 0U);
        calls += p->calls.load();
    }
    EXPECT_GT(calls, 0U) << "no listener was ever called; the race was never run";
    Sony_Release();
}

TEST_F(Stress, RetiredListenerIsNeverCalled) {
    RetiredListenerIsNeverCalled<TraceListener>();
    RetiredListenerIsNeverCalled<EventListener>();
}

// Every call stays in its listener until another call has begun, so from the
// first call on some call is always in flight. A swap can then only end by
// waiting for the calls begun before it, never for the traffic to pause:
// one that waited for a pause (its epoch never closed) would hang here.
struct Relay {
    std::atomic<std::uint64_t> begun{0};
    std::atomic<bool> stop{false};
};

struct RelaySide {
    Relay* relay;
    std::atomic<std::uint64_t> calls{0};
};

void OnRelay(void* context) {
    auto* side = static_cast<RelaySide*>(context);
    side->calls.fetch_add(1);
    Relay& r = *side->relay;
    const std::uint64_t mine = r.begun.fetch_add(1) + 1;
    while (r.begun.load() == mine && !r.stop.load()) {
        std::this_thread::yield();
    }
}

template <typename Kind> void SwapEndsWhileTrafficNeverPauses() {
    SCOPED_TRACE(Kind::kName);
    ASSERT_TRUE(Sony_Initialize());
    ASSERT_TRUE(Sony_ConnectFirstCamera());
    Relay relay;
    RelaySide sides[2] = {{&relay}, {&relay}};
    Kind::template Attach<&OnRelay>(&sides[0]);
    Firers firers(kFirers, 50'000'000, [](std::mt19937&) -> const Notice& { return kCapture; });

    constexpr int kSwaps = 1000;
    std::atomic<int> swaps{0};
    std::atomic<bool> finished{false};
    // A hang guard only: a swap takes microseconds; a minute without one is a hang.
    std::thread guard([&] {
        int seen = -1;
        auto since = std::chrono::steady_clock::now();
        while (!finished.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (const int now = swaps.load(); now != seen) {
                seen = now;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > std::chrono::seconds(60)) {
                std::fprintf(stderr, "%s listener swap %d of %d never returned (%llu calls begun)\n", Kind::kName,
                             now + 1, kSwaps, static_cast<unsigned long long>(relay.begun.load()));
                std::abort();
            }
        }
    });
    for (int i = 0; i < kSwaps; ++i) {
        // Some calls in between, so that each swap meets traffic already flowing.
        const std::uint64_t from = relay.begun.load();
        while (relay.begun.load() < from + 3) {
            std::this_thread::yield();
        }
        Kind::template Attach<&OnRelay>(&sides[(i + 1) % 2]);
        swaps.fetch_add(1);
    }
    relay.stop.store(true);
    Kind::Detach();
    finished.store(true);
    guard.join();
    firers.Join();
    EXPECT_EQ(swaps.load(), kSwaps);
    EXPECT_GT(sides[0].calls.load(), 0U);
    EXPECT_GT(sides[1].calls.load(), 0U);
    Sony_Release();
}

TEST_F(Stress, SwapEndsWhileTracingNeverPauses) {
    SwapEndsWhileTrafficNeverPauses<TraceListener>();
}

TEST_F(Stress, EventListenerSwapEndsWhileEventsNeverPause) {
    SwapEndsWhileTrafficNeverPauses<EventListener>();
}

// Events from several threads: every capture and download event carries a
// count no other event of its kind carries, and the counts end at the totals.
struct CountLog {
    std::mutex mutex;
    std::vector<std::int32_t> captured;
    std::vector<std::int32_t> downloaded;
};

TEST_F(Stress, EventCountsAreEachCountedOnce) {
    ConnectLive();
    CountLog log;
    Tessarin_SetEventListener(
        [](const TessarinEvent* e, void* context) {
            auto* l = static_cast<CountLog*>(context);
            const std::lock_guard lock(l->mutex);
            if (e->kind == TESSARIN_EVENT_CAPTURED) {
                l->captured.push_back(e->count);
            } else if (e->kind == TESSARIN_EVENT_DOWNLOAD_COMPLETED) {
                l->downloaded.push_back(e->count);
            }
        },
        &log);
    constexpr int kEach = 2000;
    StartLine start(kFirers);
    std::vector<std::thread> threads;
    for (int t = 0; t < kFirers; ++t) {
        threads.emplace_back([&start] {
            start.ArriveAndWait();
            for (int i = 0; i < kEach; ++i) {
                tsim::Fire(kCapture);
                tsim::Fire(kDownload);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    Tessarin_SetEventListener(nullptr, nullptr);
    for (auto* counts : {&log.captured, &log.downloaded}) {
        std::sort(counts->begin(), counts->end());
        std::vector<std::int32_t> expected(kFirers * kEach);
        std::iota(expected.begin(), expected.end(), 1);
        EXPECT_EQ(*counts, expected);
    }
}
#endif

} // namespace
