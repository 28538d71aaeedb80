// The notification handler: trace lines (whole and in pieces), the connection
// flag and the counters, delivered the way the SDK delivers them.
#include "tests/support/trace_lines.h"
#include "tests/unit/unit_support.h"

#include <atomic>
#include <thread>

namespace unittest {
namespace {

using tsim::NoticeKind;
namespace trace = testsupport::trace;
using Pieces = std::vector<std::string>;

// Notices are fired at a live connection, and the tests check the resulting trace pieces,
// connection flag and counters. Fire is used where the effect is checked straight afterwards,
// while Post delivers a notice after a delay. ConnectLive has to come first, since the expected
// flag and the empty call record both start from an open connection. The threaded tests run the
// handler on several threads at once, to show that no count is lost and that a replaced listener
// stays silent.
class Notifications : public UnitTest {};

// Each entry in pieces is one piece of output, so the same text split differently fails. The
// counters are given as changes, while connectedAfter is the state itself.
struct NoticeCase {
    const char* name;
    tsim::Notice notice;
    Pieces pieces;
    std::int32_t captured; // counter changes
    std::int32_t downloads;
    bool connectedAfter;
};

TEST_F(Notifications, TraceFlagAndCounters) {
    // The warning rows surround the one code that counts as a capture: 0x00020011 raises the
    // counter, while 0x00020012 is printed as an ordinary warning with eight upper-case hex
    // digits. A download with a null name prints nothing but is still counted, whereas a completed
    // transfer with a null name prints its line without the file part.
    const NoticeCase cases[] = {
        {"connected", Notice(NoticeKind::Connected, 3), {trace::kConnected}, 0, 0, true},
        {"lost", Notice(NoticeKind::Disconnected, 0x8100), {trace::kDisconnected}, 0, 0, false},
        {"error", Notice(NoticeKind::Error, 0x8200), {trace::kSdkError}, 0, 0, false},
        {"image captured", Notice(NoticeKind::Warning, 0x00020011), {trace::kImageCaptured}, 1, 0, true},
        {"warning 1", Notice(NoticeKind::Warning, 1), {trace::Warning(1)}, 0, 0, true},
        {"warning 0", Notice(NoticeKind::Warning, 0), {trace::Warning(0)}, 0, 0, true},
        {"warning next to captured",
         Notice(NoticeKind::Warning, 0x00020012),
         {"SONY WARNING: 0x00020012\n"},
         0,
         0,
         true},
        {"warning with hex letters",
         Notice(NoticeKind::Warning, 0xABCDEF09),
         {"SONY WARNING: 0xABCDEF09\n"},
         0,
         0,
         true},
        {"warning all ones", Notice(NoticeKind::Warning, 0xFFFFFFFF), {"SONY WARNING: 0xFFFFFFFF\n"}, 0, 0, true},
        {"download", FileNotice(NoticeKind::Download, 0, "/photos/TSIM0001.JPG"),
         trace::Named(trace::kDownloadComplete, "/photos/TSIM0001.JPG"), 0, 1, true},
        {"download, non-ASCII name", FileNotice(NoticeKind::Download, 0, "Fot\xC3\xB2 \xF0\x9F\x93\xB7.JPG"),
         trace::Named(trace::kDownloadComplete, "Fot\xC3\xB2 \xF0\x9F\x93\xB7.JPG"), 0, 1, true},
        {"download, empty name", FileNotice(NoticeKind::Download, 0, ""), trace::Named(trace::kDownloadComplete, ""), 0,
         1, true},
        {"download, null name", FileNotice(NoticeKind::Download, 0, nullptr), {}, 0, 1, true},
        {"transfer started",
         FileNotice(NoticeKind::Transfer, 0x00020025, "A.JPG"),
         {trace::kTransferStarted},
         0,
         0,
         true},
        {"transfer completed",
         FileNotice(NoticeKind::Transfer, 0x00020026, "A.JPG"),
         {trace::kTransferCompleted, trace::kFile, "A.JPG", trace::kEnd},
         0,
         0,
         true},
        {"transfer completed, null name",
         FileNotice(NoticeKind::Transfer, 0x00020026, nullptr),
         {trace::kTransferCompleted},
         0,
         0,
         true},
        {"transfer, other code",
         FileNotice(NoticeKind::Transfer, 0x00020027, "A.JPG"),
         {trace::kTransferError},
         0,
         0,
         true},
        {"transfer, code 0", FileNotice(NoticeKind::Transfer, 0, nullptr), {trace::kTransferError}, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(tsim::Scenario{});
        ASSERT_NO_FATAL_FAILURE(ConnectLive());
        // Both counters start from 1 rather than 0. A handler that stored 1 instead of adding
        // would then show a change of 0, and one that cleared them on a loss would show -1.
        tsim::Fire(Notice(NoticeKind::Warning, 0x00020011));
        tsim::Fire(Notice(NoticeKind::Download));
        const std::int32_t captured = Sony_GetCapturedCount();
        const std::int32_t downloads = Sony_GetDownloadCount();
        {
            // The capture opens after the two notices above, so their output is not mixed with
            // that of the case.
            testsupport::TraceCapture trace;
            tsim::Fire(c.notice);
            EXPECT_EQ(trace.Pieces(), c.pieces);
        }
        EXPECT_EQ(Sony_GetCapturedCount() - captured, c.captured);
        EXPECT_EQ(Sony_GetDownloadCount() - downloads, c.downloads);
        EXPECT_EQ(Sony_IsConnected(), c.connectedAfter);
        EXPECT_TRUE(tsim::Calls().empty()) << "the handler never calls the SDK";
    }
}

// Loss and recovery need no call from the host.
TEST_F(Notifications, ReconnectionWithoutHostAction) {
    for (const auto loss : {NoticeKind::Disconnected, NoticeKind::Error}) {
        SCOPED_TRACE(static_cast<int>(loss));
        Reset(tsim::Scenario{});
        ASSERT_NO_FATAL_FAILURE(ConnectLive());
        tsim::Fire(Notice(loss));
        EXPECT_FALSE(Sony_IsConnected());
        // While the connection is down, the read and the shot must fail inside the library; the
        // empty call record below shows that neither reached the SDK.
        EXPECT_EQ(Sony_GetIsoRaw(), -1);
        EXPECT_FALSE(Sony_ShootMF());
        EXPECT_TRUE(tsim::Calls().empty());

        // As when the SDK reconnects by itself, later and on its own thread.
        tsim::Post(Notice(NoticeKind::Connected), 250);
        // The wait equals the delay given to Post, and the checks below rely on the notice having
        // been handled by then.
        tsim::SleepFor(250);
        EXPECT_TRUE(Sony_IsConnected());
        EXPECT_EQ(Sony_GetIsoRaw(), 100);
        EXPECT_TRUE(Sony_ShootMF());
    }
}

TEST_F(Notifications, CountersLoseNothingUnderConcurrentNotifications) {
    ASSERT_NO_FATAL_FAILURE(ConnectLive());
    constexpr int kThreads = 8;
    constexpr int kEach = 2000;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&ready, t] {
            ready.fetch_add(1);
            // The threads wait here until all eight have started, so that their notices overlap
            // instead of one thread finishing before the next begins.
            while (ready.load() < kThreads) {
                std::this_thread::yield();
            }
            for (int i = 0; i < kEach; ++i) {
                // Odd threads alternate the order, so both counters are contended at once.
                if ((t + i) % 2 == 0) {
                    tsim::Fire(Notice(NoticeKind::Warning, 0x00020011));
                    // A null name still counts as a download but produces no trace line, which
                    // keeps the loop on the counters.
                    tsim::Fire(FileNotice(NoticeKind::Download, 0, nullptr));
                } else {
                    tsim::Fire(FileNotice(NoticeKind::Download, 0, nullptr));
                    tsim::Fire(Notice(NoticeKind::Warning, 0x00020011));
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Each pass fires one notice of each kind in either order, so both totals must be 8 * 2000 =
    // 16000. An increment that was not atomic could lose updates and end lower.
    EXPECT_EQ(Sony_GetCapturedCount(), kThreads * kEach);
    EXPECT_EQ(Sony_GetDownloadCount(), kThreads * kEach);
}

TEST_F(Notifications, CountersResetOneAtATime) {
    ASSERT_NO_FATAL_FAILURE(ConnectLive());
    // Three captures against two downloads: with unequal counts, resetting or reading the wrong
    // counter shows up.
    for (int i = 0; i < 3; ++i) {
        tsim::Fire(Notice(NoticeKind::Warning, 0x00020011));
    }
    tsim::Fire(Notice(NoticeKind::Download));
    tsim::Fire(Notice(NoticeKind::Download));

    Sony_ResetCapturedCount();
    EXPECT_EQ(Sony_GetCapturedCount(), 0);
    EXPECT_EQ(Sony_GetDownloadCount(), 2);
    tsim::Fire(Notice(NoticeKind::Warning, 0x00020011));
    EXPECT_EQ(Sony_GetCapturedCount(), 1);

    Sony_ResetDownloadCount();
    EXPECT_EQ(Sony_GetDownloadCount(), 0);
    EXPECT_EQ(Sony_GetCapturedCount(), 1);
    EXPECT_TRUE(tsim::Calls().empty());
}

#if !defined(_WIN32)
// Once Tessarin_SetDebugListener returns, the listener it replaced is neither
// running nor called again, while notifications keep arriving from other threads.
TEST_F(Notifications, ReplacedListenerIsNeverCalledAgain) {
    // There is one context per attached listener. running is the number of calls inside the
    // listener at this moment, calls is the total, and lateCalls counts those that began after the
    // context was retired.
    struct Context {
        std::atomic<bool> retired{false};
        std::atomic<int> running{0};
        std::atomic<int> lateCalls{0};
        std::atomic<int> calls{0};
    };
    // The lambda captures nothing, so it converts to the plain function pointer the setter takes;
    // its state arrives through the context pointer.
    const auto listener = [](const TessarinChar*, void* p) {
        auto* ctx = static_cast<Context*>(p);
        ctx->running.fetch_add(1);
        ctx->calls.fetch_add(1);
        if (ctx->retired.load()) {
            ctx->lateCalls.fetch_add(1);
        }
        // Giving up the processor in mid-call widens the window in which a swap can meet a
        // listener that is still running.
        std::this_thread::yield();
        ctx->running.fetch_sub(1);
    };

    ASSERT_NO_FATAL_FAILURE(ConnectLive());
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t) {
        senders.emplace_back([&stop] {
            while (!stop.load()) {
                tsim::Fire(Notice(NoticeKind::Warning, 1));
            }
        });
    }
    constexpr int kSwaps = 200;
    // Contexts are held by pointer so that their addresses stay valid as the vector grows, and
    // they are kept to the end so that a late call would be counted instead of touching freed
    // memory.
    std::vector<std::unique_ptr<Context>> contexts;
    int stillRunning = 0;
    for (int i = 0; i < kSwaps; ++i) {
        contexts.push_back(std::make_unique<Context>());
        Context* previous = contexts.size() > 1 ? contexts[contexts.size() - 2].get() : nullptr;
        Tessarin_SetDebugListener(listener, contexts.back().get());
        if (previous != nullptr) {
            // This is read as soon as the setter has returned, when any value but 0 means a call
            // was still in progress. The context is retired only now, because calls made before
            // the setter returned are allowed.
            stillRunning += previous->running.load() != 0 ? 1 : 0;
            previous->retired.store(true);
        }
        // At least one call for each listener, whatever the senders manage.
        tsim::Fire(Notice(NoticeKind::Warning, 1));
        EXPECT_GT(contexts.back()->calls.load(), 0);
    }
    Tessarin_SetDebugListener(nullptr, nullptr);
    stillRunning += contexts.back()->running.load() != 0 ? 1 : 0;
    contexts.back()->retired.store(true);
    // The senders are still running here, so these 1000 notices and theirs all get a chance to
    // reach a detached listener.
    for (int i = 0; i < 1000; ++i) {
        tsim::Fire(Notice(NoticeKind::Warning, 1));
    }
    stop.store(true);
    // The senders are joined before the late calls are added up, so no thread can still change a
    // count.
    for (auto& t : senders) {
        t.join();
    }
    EXPECT_EQ(stillRunning, 0);
    int late = 0;
    for (const auto& c : contexts) {
        late += c->lateCalls.load();
    }
    EXPECT_EQ(late, 0);
}
#endif

} // namespace
} // namespace unittest
