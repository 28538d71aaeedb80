// Camera events: one per notification the library handles, after its flag,
// counters and trace lines, with the counts the counters then read.
#include "src/module/remote_state.h"
#include "tests/support/event_capture.h"
#include "tests/support/trace_lines.h"
#include "tests/unit/unit_support.h"

#include <mutex>
#include <string>
#include <thread>

namespace unittest {
namespace {

using testsupport::EventCapture;
using testsupport::SeenEvent;
using tsim::NoticeKind;
namespace trace = testsupport::trace;

// Drives the library with simulated camera notifications and checks what reaches the host's event
// listener. A test connects, attaches a recorder, makes notifications arrive, then compares the
// recorded events with a table or a worked sequence. tsim::Fire is used where the result is read
// straight after it returns; tsim::Post only schedules, and the notification falls due when
// tsim::SleepFor moves the clock. EventCapture, Interleaved and CountCalls all compete for the one
// event listener slot, so attaching a second recorder silences the first.
class Events : public UnitTest {
protected:
    void TearDown() override {
        // Both listeners go before the base teardown: their contexts are locals of a test body
        // that has already ended, so a notification raised during teardown must find nobody
        // attached.
        Tessarin_SetEventListener(nullptr, nullptr);
        Tessarin_SetDebugListener(nullptr, nullptr);
        UnitTest::TearDown();
    }
};

// What an event carries in count when its kind has no counter behind it. Only the captured and
// download-completed events are expected with a real count.
constexpr std::int32_t kNoCount = -1;

struct Expected {
    TessarinEventKind kind;
    std::int32_t count;
    std::uint32_t code;
    // nullopt and "" are different expectations: the first for a null path, the second for a path
    // that is present but empty.
    std::optional<std::string> path;
};

// Uses EXPECT throughout, so one mismatch does not hide the others. The thread and the counters
// read in the listener are left to the callers, since they depend on how the notification was
// sent.
void ExpectEvent(const SeenEvent& seen, const Expected& want) {
    EXPECT_EQ(seen.size, sizeof(TessarinEvent));
    EXPECT_EQ(seen.kind, want.kind);
    EXPECT_EQ(seen.count, want.count);
    EXPECT_EQ(seen.code, want.code);
    EXPECT_EQ(seen.path, want.path);
}

struct EventCase {
    const char* name;
    tsim::Notice notice;
    Expected event;
};

// Two captures and two downloads come first, so that a count is not 1 by chance.
TEST_F(Events, OnePerNotificationWithKindCodeCountAndPath) {
    // The count of 3 is the two warm-up notifications plus the one under test. Transfer started
    // and transfer failed are fired with the name "A.JPG" and still expect nullopt, because among
    // the transfer events only a completed one carries its path. A transfer code of 0 comes out as
    // a transfer error, while a warning code of 0 stays an ordinary warning.
    const EventCase cases[] = {
        {"connected", Notice(NoticeKind::Connected, 3), {TESSARIN_EVENT_CONNECTED, kNoCount, 3, std::nullopt}},
        {"lost",
         Notice(NoticeKind::Disconnected, 0x8100),
         {TESSARIN_EVENT_DISCONNECTED, kNoCount, 0x8100, std::nullopt}},
        {"error", Notice(NoticeKind::Error, 0x8200), {TESSARIN_EVENT_SDK_ERROR, kNoCount, 0x8200, std::nullopt}},
        {"captured",
         Notice(NoticeKind::Warning, tsim::kWarnImageCaptured),
         {TESSARIN_EVENT_CAPTURED, 3, tsim::kWarnImageCaptured, std::nullopt}},
        {"warning",
         Notice(NoticeKind::Warning, 0x00020012),
         {TESSARIN_EVENT_WARNING, kNoCount, 0x00020012, std::nullopt}},
        {"warning 0", Notice(NoticeKind::Warning, 0), {TESSARIN_EVENT_WARNING, kNoCount, 0, std::nullopt}},
        {"download",
         FileNotice(NoticeKind::Download, 7, "/photos/TSIM0003.JPG"),
         {TESSARIN_EVENT_DOWNLOAD_COMPLETED, 3, 7, "/photos/TSIM0003.JPG"}},
        {"download, bare non-ASCII name",
         FileNotice(NoticeKind::Download, 0, "Fot\xC3\xB2.JPG"),
         {TESSARIN_EVENT_DOWNLOAD_COMPLETED, 3, 0, "Fot\xC3\xB2.JPG"}},
        {"download, empty name",
         FileNotice(NoticeKind::Download, 0, ""),
         {TESSARIN_EVENT_DOWNLOAD_COMPLETED, 3, 0, ""}},
        {"download, null name",
         FileNotice(NoticeKind::Download, 0, nullptr),
         {TESSARIN_EVENT_DOWNLOAD_COMPLETED, 3, 0, std::nullopt}},
        {"transfer started",
         FileNotice(NoticeKind::Transfer, tsim::kNotifyTransferStarted, "A.JPG"),
         {TESSARIN_EVENT_TRANSFER_STARTED, kNoCount, tsim::kNotifyTransferStarted, std::nullopt}},
        {"transfer completed",
         FileNotice(NoticeKind::Transfer, tsim::kNotifyTransferCompleted, "A.JPG"),
         {TESSARIN_EVENT_TRANSFER_COMPLETED, kNoCount, tsim::kNotifyTransferCompleted, "A.JPG"}},
        {"transfer completed, null name",
         FileNotice(NoticeKind::Transfer, tsim::kNotifyTransferCompleted, nullptr),
         {TESSARIN_EVENT_TRANSFER_COMPLETED, kNoCount, tsim::kNotifyTransferCompleted, std::nullopt}},
        {"transfer failed",
         FileNotice(NoticeKind::Transfer, tsim::kNotifyTransferFailed, "A.JPG"),
         {TESSARIN_EVENT_TRANSFER_ERROR, kNoCount, tsim::kNotifyTransferFailed, std::nullopt}},
        {"transfer, code 0",
         FileNotice(NoticeKind::Transfer, 0, nullptr),
         {TESSARIN_EVENT_TRANSFER_ERROR, kNoCount, 0, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts over on a new connection, or the counters would carry on from the row
        // before and 3 would fit only the first one.
        Reset(tsim::Scenario{});
        // An ASSERT inside ConnectLive returns from ConnectLive alone; this wrapper is what stops
        // the test when connecting fails.
        ASSERT_NO_FATAL_FAILURE(ConnectLive());
        for (int i = 0; i < 2; ++i) {
            tsim::Fire(Notice(NoticeKind::Warning, tsim::kWarnImageCaptured));
            tsim::Fire(Notice(NoticeKind::Download));
        }
        // Attached after the warm-up, so those four notifications are not recorded and exactly one
        // event is left to find. Being local to the loop body, it detaches before the next row
        // resets the library.
        const EventCapture events;
        tsim::Fire(c.notice);
        const auto seen = events.Events();
        ASSERT_EQ(seen.size(), 1U);
        ExpectEvent(seen[0], c.event);
        // With the captured row, the listener read 3 and the counter still reads 3 now. Had the
        // library called the listener before counting, the listener would have read 2.
        EXPECT_EQ(seen[0].capturedInListener, Sony_GetCapturedCount()) << "the counter had moved before the event";
        EXPECT_EQ(seen[0].downloadsInListener, Sony_GetDownloadCount());
    }
}

// Notifications the library does not handle make no event.
TEST_F(Events, NoneForNotificationsNotHandled) {
    ASSERT_NO_FATAL_FAILURE(ConnectLive());
    const EventCapture events;
    // The callbacks are called straight on the library's sink, without the simulator in between,
    // so there is no clock to advance before looking at the result.
    SCRSDK::IDeviceCallback* sink = tessarin::NotificationSink();
    SCRSDK::CrInt32u codes[1] = {tsim::kPropIso};
    sink->OnPropertyChanged();
    sink->OnPropertyChangedCodes(1, codes);
    sink->OnLiveViewChanged();
    sink->OnWarningDetail(1, 2, 3, 4);
    sink->OnBatteryChanged(50);
    sink->OnSessionNotice(1);
    EXPECT_TRUE(events.Events().empty());
}

// One log of trace pieces and events, in the order they reached the host.
class Interleaved {
public:
    Interleaved() {
        Tessarin_SetDebugListener(&Interleaved::OnPiece, this);
        Tessarin_SetEventListener(&Interleaved::OnEvent, this);
    }
    ~Interleaved() {
        // Both must be detached here: each holds this object as its context and would otherwise
        // write into a destroyed log.
        Tessarin_SetEventListener(nullptr, nullptr);
        Tessarin_SetDebugListener(nullptr, nullptr);
    }
    Interleaved(const Interleaved&) = delete;
    Interleaved& operator=(const Interleaved&) = delete;

    std::vector<std::string> Log() const {
        const std::lock_guard lock(mutex_);
        return log_;
    }
    std::vector<SeenEvent> Events() const {
        const std::lock_guard lock(mutex_);
        return events_;
    }

private:
    static void OnPiece(const TessarinChar* piece, void* context) {
        static_cast<Interleaved*>(context)->Add(testsupport::Utf8(piece));
    }
    static void OnEvent(const TessarinEvent* e, void* context) {
        auto* self = static_cast<Interleaved*>(context);
        SeenEvent seen = EventCapture::Seen(e);
        // Add takes the mutex and gives it back before the next line locks it again. The mutex is
        // not recursive, so calling Add with the lock held would hang.
        self->Add("event " + std::to_string(e->kind) + " " + std::to_string(e->count));
        const std::lock_guard lock(self->mutex_);
        self->events_.push_back(std::move(seen));
    }
    void Add(std::string entry) {
        const std::lock_guard lock(mutex_);
        log_.push_back(std::move(entry));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> log_;
    std::vector<SeenEvent> events_;
};

// Has to build the same text as Interleaved::OnEvent, as the two are compared as strings. Without
// a count, the entry ends in " -1".
std::string EventEntry(TessarinEventKind kind, std::int32_t count = kNoCount) {
    return "event " + std::to_string(kind) + " " + std::to_string(count);
}

// A shot as the simulator's thread reports it: each event comes after its
// notification's trace lines, and its count is what the counter reads in the
// listener.
TEST_F(Events, ShotFromTheSimulatorsThreadAfterTheTrace) {
    const TempDir folder;
    ASSERT_NO_FATAL_FAILURE(ConnectLive());
    // Needs the live connection made above; without one the call fails as not connected.
    ASSERT_TRUE(Sony_SetSavePath(folder.Wide().c_str()));
    const Interleaved interleaved;
    ASSERT_TRUE(Sony_Shoot());
    tsim::SleepFor(1000); // the download's notices fall due
    const auto log = interleaved.Log();
    const auto seen = interleaved.Events();
    ASSERT_EQ(seen.size(), 4U) << testing::PrintToString(log);
    const std::string file = tsim::FilesWritten().at(0);
    ExpectEvent(seen[0], {TESSARIN_EVENT_CAPTURED, 1, tsim::kWarnImageCaptured, std::nullopt});
    EXPECT_EQ(seen[1].kind, TESSARIN_EVENT_TRANSFER_STARTED);
    EXPECT_EQ(seen[2].kind, TESSARIN_EVENT_TRANSFER_COMPLETED);
    EXPECT_EQ(seen[3].kind, TESSARIN_EVENT_DOWNLOAD_COMPLETED);
    EXPECT_EQ(seen[3].count, 1);
    ASSERT_TRUE(seen[3].path.has_value());
    // Looks for the reported path inside the written file's name instead of asking for equality,
    // so a bare file name passes as well as a full path.
    EXPECT_NE(file.find(*seen[3].path), std::string::npos) << *seen[3].path << " is not part of " << file;
    for (const auto& e : seen) {
        EXPECT_NE(e.thread, std::this_thread::get_id()) << "kind " << e.kind << " came on the host's thread";
        if (e.kind == TESSARIN_EVENT_CAPTURED) {
            EXPECT_EQ(e.count, e.capturedInListener);
        }
        if (e.kind == TESSARIN_EVENT_DOWNLOAD_COMPLETED) {
            EXPECT_EQ(e.count, e.downloadsInListener);
        }
    }

    // Thirteen entries: nine trace pieces and four events. A line with a file name arrives as
    // heading, name and line end, and its event must follow the last of the three. The names are
    // taken from the events, so this also checks that trace and event report the same text.
    const std::vector<std::string> expected = {
        trace::kImageCaptured,
        EventEntry(TESSARIN_EVENT_CAPTURED, 1),
        trace::kTransferStarted,
        EventEntry(TESSARIN_EVENT_TRANSFER_STARTED),
        trace::kTransferCompleted,
        trace::kFile,
        *seen[2].path,
        trace::kEnd,
        EventEntry(TESSARIN_EVENT_TRANSFER_COMPLETED),
        trace::kDownloadComplete,
        *seen[3].path,
        trace::kEnd,
        EventEntry(TESSARIN_EVENT_DOWNLOAD_COMPLETED, 1),
    };
    EXPECT_EQ(log, expected);
}

// Counts follow resets and reconnections as the counters do.
TEST_F(Events, CountsFollowTheCounters) {
    ASSERT_NO_FATAL_FAILURE(ConnectLive());
    const EventCapture events;
    const auto capture = Notice(NoticeKind::Warning, tsim::kWarnImageCaptured);
    tsim::Post(capture, 10);
    tsim::Post(capture, 20);
    tsim::SleepFor(30);
    Sony_ResetCapturedCount();
    tsim::Post(capture, 10);
    tsim::SleepFor(10);
    Sony_Disconnect();
    ASSERT_TRUE(Sony_ConnectFirstCamera());
    tsim::Post(capture, 10);
    tsim::SleepFor(10);
    std::vector<std::int32_t> counts;
    for (const auto& e : events.Events()) {
        // Disconnecting and reconnecting may add events of their own, so only the captured ones
        // are compared.
        if (e.kind == TESSARIN_EVENT_CAPTURED) {
            counts.push_back(e.count);
            EXPECT_EQ(e.count, e.capturedInListener);
        }
    }
    // 1 and 2 come from the first two posts, the next 1 follows the reset, and the last 1 follows
    // the reconnection.
    EXPECT_EQ(counts, (std::vector<std::int32_t>{1, 2, 1, 1}));
}

// A count at the top of its range wraps as the counter does.
TEST_F(Events, CountWrapsWithTheCounter) {
    ASSERT_NO_FATAL_FAILURE(ConnectLive());
    const EventCapture events;
    // Set directly, as firing two thousand million notifications is out of the question. The next
    // one takes INT32_MAX to INT32_MIN, and the event must report that same negative value.
    tessarin::g_remote.capturedCount.store(INT32_MAX);
    tessarin::g_remote.downloadCount.store(INT32_MAX);
    tsim::Fire(Notice(NoticeKind::Warning, tsim::kWarnImageCaptured));
    tsim::Fire(Notice(NoticeKind::Download));
    const auto seen = events.Events();
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[0].count, INT32_MIN);
    EXPECT_EQ(seen[0].count, Sony_GetCapturedCount());
    EXPECT_EQ(seen[1].count, INT32_MIN);
    EXPECT_EQ(seen[1].count, Sony_GetDownloadCount());
}

void CountCalls(const TessarinEvent*, void* context) {
    ++*static_cast<int*>(context);
}

// A replaced listener is called no more; a detached one neither; the event
// listener and the trace listener are independent of each other.
TEST_F(Events, AttachReplaceDetach) {
    ASSERT_NO_FATAL_FAILURE(ConnectLive());
    const auto capture = Notice(NoticeKind::Warning, tsim::kWarnImageCaptured);
    int first = 0;
    int second = 0;
    Tessarin_SetEventListener(&CountCalls, &first);
    tsim::Fire(capture);
    Tessarin_SetEventListener(&CountCalls, &second);
    tsim::Fire(capture);
    // Removing the trace listener must leave the event listener attached, so the capture that
    // follows still counts towards second.
    Tessarin_SetDebugListener(nullptr, nullptr);
    tsim::Fire(capture);
    Tessarin_SetEventListener(nullptr, nullptr);
    tsim::Fire(capture);
    // Of four captures, the first went to first, the next two to second and the last to nobody.
    // The counter reads 4 because it moves whether or not a listener is attached.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(Sony_GetCapturedCount(), 4);
}

} // namespace
} // namespace unittest
