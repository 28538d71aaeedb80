// Connections, notifications, the virtual clock, shots and files.
#include "tests/sim/sim_support.h"

#include <atomic>
#include <fstream>

namespace simtest {
namespace {

using tsim::Op;

// Connection and clock tests that need nothing beyond the shared fixture.
class Flow : public SimTest {};

TEST_F(Flow, ConnectedArrivesOnTheSimulatorThreadAfterConnectMs) {
    Recorder cb;
    const auto h = Open(0, cb);
    ASSERT_NE(h, 0);
    // 49 ms plus 1 ms brackets the default delay of 50: nothing one millisecond early, and exactly
    // one notice on time.
    tsim::SleepFor(49);
    EXPECT_EQ(cb.Count("Connected"), 0U);
    tsim::SleepFor(1);
    const auto got = cb.All();
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].what, "Connected");
    EXPECT_EQ(got[0].t, 50U);
    // Callbacks run on another thread than the one that calls SleepFor, so whatever a callback
    // touches needs its own synchronization.
    EXPECT_NE(got[0].thread, std::this_thread::get_id());
    EXPECT_EQ(tsim::NowMs(), 50U);

    const auto connect = CallsOf(Op::Connect);
    ASSERT_EQ(connect.size(), 1U);
    // The whole text is compared, so the order of the keys counts too. The camera and the handle
    // come last, after the arguments, and the handle is filled in from this run.
    EXPECT_EQ(connect[0].args, R"({"controlMode":0,"reconnect":1,"userId":null,"password":null,"fingerprint":null,)"
                               R"("fingerprintSize":0,"reserved":0,"camera":0,"handle":)" +
                                   std::to_string(h) + "}");
}

TEST_F(Flow, SettleDeliversWhatIsDueWithoutAdvancing) {
    tsim::Scenario s;
    // A delay of 0 makes Connected due at once, at virtual time 0. It still waits for Settle or
    // SleepFor, and a test that forgets both sees nothing.
    s.timing.connectMs = 0;
    Configure(s);
    Recorder cb;
    Open(0, cb);
    tsim::Notice later;
    later.kind = tsim::NoticeKind::Error;
    // Due 1 ms from now, so Settle must leave it pending; the SleepFor(1) at the end delivers it.
    tsim::Post(later, 1);
    EXPECT_EQ(cb.Count("Connected"), 0U) << "due, but virtual time has not moved";
    tsim::Settle();
    EXPECT_EQ(cb.Whats(), std::vector<std::string>{"Connected"});
    EXPECT_EQ(tsim::NowMs(), 0U);
    tsim::SleepFor(1);
    EXPECT_EQ(cb.Count("Error"), 1U);
}

TEST_F(Flow, NothingOpensBeforeInitOrAfterRelease) {
    Recorder cb;
    const auto h = Open(0, cb);
    // Release closes open devices but does not free them. Afterwards the old handle is refused for
    // work, accepted by Disconnect, and still counted as a live device.
    ASSERT_TRUE(SCRSDK::Release());
    SCRSDK::ICrEnumCameraObjectInfo* list = nullptr;
    EXPECT_EQ(SCRSDK::EnumCameraObjects(&list, 3), tsim::kErrNotInitialized);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(SCRSDK::SetSaveInfo(h, Wide("x").c_str(), Wide("").c_str(), -1), tsim::kErrInvalidHandle)
        << "Release closed the device";
    EXPECT_EQ(SCRSDK::Disconnect(h), 0U) << "but its handle is still known";
    EXPECT_EQ(tsim::LiveObjects().devices, 1);
}

TEST_F(Flow, HandlesAreDistinctAndNeverReused) {
    Recorder cb;
    std::vector<SCRSDK::CrDeviceHandle> seen;
    for (int i = 0; i < 3; ++i) {
        const auto h = Open(0, cb);
        ASSERT_NE(h, 0);
        // Each new handle is compared with all earlier ones, not just the last, so a number that
        // came back after a gap would be caught as well.
        for (const auto s : seen) {
            EXPECT_NE(h, s);
        }
        seen.push_back(h);
        Close(h);
        // Unlike a device closed by the SDK's Release, one closed through Close has lost its
        // handle, and Disconnect no longer accepts it.
        EXPECT_NE(SCRSDK::Disconnect(h), 0U) << "a released handle is unknown";
    }
}

TEST_F(Flow, ASecondConnectionToAnOpenCameraIsRefused) {
    Recorder a;
    Recorder b;
    ASSERT_NE(Open(0, a), 0);
    // Open reports a refusal only as handle 0; the reason, kErrBusy, has to be read from the log.
    EXPECT_EQ(Open(0, b), 0);
    EXPECT_EQ(CallsOf(Op::Connect).back().result, tsim::kErrBusy);
}

// One session of calls; the log and what the callback saw must be identical every time.
class Determinism : public SimTest {
protected:
    // Returns the full call log together with each notice as "what:code" and its virtual time.
    // Each run must start from the same state, or the two could differ for reasons that have
    // nothing to do with the simulator.
    std::pair<std::vector<tsim::Call>, std::vector<std::pair<std::string, std::uint64_t>>> Run() {
        Configure(tsim::Scenario{});
        // A leftover TSIM0001.JPG would be skipped by the next run, which would then write under
        // another number.
        for (const auto& f : std::filesystem::directory_iterator(dir_.Path())) {
            std::filesystem::remove(f.path());
        }
        Recorder cb;
        const auto h = Open(0, cb);
        EXPECT_EQ(SCRSDK::SetSaveInfo(h, dir_.Wide().c_str(), Wide("").c_str(), -1), 0U);
        // Passes the connect delay of 50 ms. With the 10 ms after the write, the shutter goes down
        // at 110.
        tsim::SleepFor(100);
        EXPECT_EQ(Write(h, tsim::kPropIso, 400, SCRSDK::CrDataType_Value32), 0U);
        tsim::SleepFor(10);
        Shoot(h);
        tsim::SleepFor(1000);
        Close(h);
        std::vector<std::pair<std::string, std::uint64_t>> seen;
        // Only the kind, code and time go into the comparison; the thread and the file name of a
        // record are left out.
        for (const auto& r : cb.All()) {
            seen.emplace_back(r.what + ":" + std::to_string(r.code), r.t);
        }
        return {tsim::Calls(), seen};
    }
    TempDir dir_;
};

TEST_F(Determinism, SameCallsGiveTheSameLogAndTimes) {
    const auto first = Run();
    const auto second = Run();
    // A fatal assertion inside a helper only returns from that helper. The macro makes it end the
    // test too, before the notices are compared.
    ASSERT_NO_FATAL_FAILURE(ExpectSameCalls(first.first, second.first));
    EXPECT_EQ(first.second, second.second);
    // Press at 110: capture 20 ms later, transfer 300 ms after that.
    const std::vector<std::pair<std::string, std::uint64_t>> expected = {
        {"Connected:1", 50},      {"Warning:131089", 130}, {"Transfer:131109", 430},
        {"Transfer:131110", 430}, {"Download:0", 430},
    };
    // Three notices share the time 430, so this also fixes the order in which notices due at the
    // same moment arrive: started, completed, then the download.
    EXPECT_EQ(first.second, expected);
    EXPECT_EQ(CallsOf(Op::SendCommand).front().timeMs, 110U);
}

// Starts each test with camera 0 open but no save folder, so a test that wants files must call
// SaveTo before it shoots.
class Shots : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        h_ = Open(0, cb_);
        ASSERT_NE(h_, 0);
    }
    // The assertion is fatal only to this helper: if it fails, the test is marked failed but
    // carries on after the call.
    void SaveTo(const CrString& folder) {
        ASSERT_EQ(SCRSDK::SetSaveInfo(h_, folder.c_str(), Wide("").c_str(), -1), 0U);
    }

    Recorder cb_;
    SCRSDK::CrDeviceHandle h_ = 0;
    TempDir dir_;
};

// Checks the start marker FF D8 and the end marker FF D9, so a file cut short is rejected. The
// size test comes first because the indexes counted from the end are invalid on an empty vector.
bool IsJpeg(const std::vector<std::uint8_t>& b) {
    return b.size() > 4 && b[0] == 0xFF && b[1] == 0xD8 && b[b.size() - 2] == 0xFF && b[b.size() - 1] == 0xD9;
}

TEST_F(Shots, EachShotWritesADistinctJpegUnderARunningNumber) {
    SaveTo(dir_.Wide());
    Shoot(h_);
    // A shot takes 20 ms to capture and 300 ms to transfer, 320 in all, so 400 lets it finish
    // before the next one starts.
    tsim::SleepFor(400);
    Shoot(h_);
    tsim::SleepFor(400);

    const auto first = dir_.Path() / "TSIM0001.JPG";
    const auto second = dir_.Path() / "TSIM0002.JPG";
    const auto a = ReadFile(first);
    const auto b = ReadFile(second);
    EXPECT_TRUE(IsJpeg(a));
    EXPECT_TRUE(IsJpeg(b));
    EXPECT_EQ(JpegSize(a), std::make_pair(64, 48));
    EXPECT_EQ(JpegSize(b), std::make_pair(64, 48));
    // The pictures have the same dimensions but different bytes, so mixing up two shots can be
    // noticed.
    EXPECT_NE(a, b);
    EXPECT_EQ(tsim::FilesWritten(), (std::vector<std::string>{first.string(), second.string()}));

    std::vector<std::string> order;
    for (const auto& r : cb_.All()) {
        // Connected is due at 50 ms, between the first shot's capture at 20 and its transfer at
        // 320, because the test shoots without waiting for it. Leaving it out keeps the four
        // notices of a shot together.
        if (r.what != "Connected") {
            order.push_back(r.what + ":" + std::to_string(r.code) + ":" + r.file);
        }
    }
    const std::string f1 = first.string();
    const std::vector<std::string> expectedFirst = {
        "Warning:" + std::to_string(tsim::kWarnImageCaptured) + ":",
        "Transfer:" + std::to_string(tsim::kNotifyTransferStarted) + ":" + f1,
        "Transfer:" + std::to_string(tsim::kNotifyTransferCompleted) + ":" + f1,
        "Download:0:" + f1,
    };
    // Two shots with four notices each. The size is asserted before begin() + 4 is formed, which
    // would be out of range on a shorter vector.
    ASSERT_EQ(order.size(), 8U);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4), expectedFirst);
}

TEST_F(Shots, ExistingFilesAreSkippedNeverOverwritten) {
    {
        // The inner scope closes the stream, so the text is on disk before the simulator looks for
        // a free name.
        std::ofstream keep(dir_.Path() / "TSIM0001.JPG", std::ios::binary);
        keep << "keep";
    }
    SaveTo(dir_.Wide());
    Shoot(h_);
    tsim::SleepFor(400);
    const auto kept = ReadFile(dir_.Path() / "TSIM0001.JPG");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
    EXPECT_TRUE(IsJpeg(ReadFile(dir_.Path() / "TSIM0002.JPG")));
    // The skipped number gives no notice of its own; one shot still means one download.
    EXPECT_EQ(cb_.Count("Download"), 1U);
}

TEST_F(Shots, UnwritableFolderFailsTheTransferWithoutDownload) {
    struct Case {
        const char* name;
        bool set;
    };
    // The order matters: the device from SetUp is used for the missing folder, and the one opened
    // at the end of the loop has never had a folder set.
    for (const Case c : {Case{"missing folder", true}, Case{"no folder set", false}}) {
        SCOPED_TRACE(c.name);
        const auto missing = dir_.Path() / "not-there";
        if (c.set) {
            SaveTo(Wide(missing.string()));
        }
        Shoot(h_);
        tsim::SleepFor(400);
        const auto got = cb_.All();
        ASSERT_FALSE(got.empty());
        // cb_ serves both cases and keeps its records. In the second, Connected of the new device
        // comes after the first case's failure, so the last record is a Transfer again only if the
        // second shot failed as well.
        EXPECT_EQ(got.back().what, "Transfer");
        EXPECT_EQ(got.back().code, tsim::kNotifyTransferFailed);
        EXPECT_EQ(cb_.Count("Download"), 0U);
        // The simulator must not create the folder on its own.
        EXPECT_FALSE(std::filesystem::exists(missing));
        EXPECT_TRUE(tsim::FilesWritten().empty());
        // Next case on a fresh device without a folder.
        Close(h_);
        h_ = Open(0, cb_);
    }
}

TEST_F(Shots, PressingAgainWhileHeldTakesNoSecondPicture) {
    SaveTo(dir_.Wide());
    ASSERT_EQ(SCRSDK::SendCommand(h_, 0, 1), 0U);
    // The parameter 1 presses and 0 lets go. This press follows another with no release between
    // them, so it is accepted with result 0 but starts no new picture.
    ASSERT_EQ(SCRSDK::SendCommand(h_, 0, 1), 0U);
    ASSERT_EQ(SCRSDK::SendCommand(h_, 0, 0), 0U);
    tsim::SleepFor(400);
    EXPECT_EQ(cb_.Count("Warning"), 1U);
    EXPECT_EQ(tsim::FilesWritten().size(), 1U);
}

TEST_F(Shots, DisconnectCancelsAPendingShot) {
    SaveTo(dir_.Wide());
    Shoot(h_);
    tsim::SleepFor(30); // captured, transfer still due
    // At 30 ms the capture at 20 is over and the transfer is due at 320. Closing must drop it, and
    // the long sleep after it gives a transfer that was kept the time to show up.
    Close(h_);
    tsim::SleepFor(1000);
    EXPECT_EQ(cb_.Count("Transfer"), 0U);
    EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
}

class Properties : public SimTest {};

TEST_F(Properties, AWriteTakesEffectPropertyMsLater) {
    // atOnce is the reading 39 ms after the write and after40 the one a millisecond later.
    struct Case {
        std::int32_t propertyMs;
        std::uint64_t atOnce;
        std::uint64_t after40;
    };
    // ISO starts at 100. A delay of 40 shows the old value at 39 ms and 400 at 40; a delay of 0
    // shows 400 from the start; -1 means the write never takes effect, although the call still
    // returns 0.
    for (const Case c : {Case{40, 100, 400}, Case{0, 400, 400}, Case{-1, 100, 100}}) {
        SCOPED_TRACE(c.propertyMs);
        tsim::Scenario s;
        s.timing.propertyMs = c.propertyMs;
        Configure(s);
        Recorder cb;
        const auto h = Open(0, cb);
        ASSERT_EQ(Write(h, tsim::kPropIso, 400, SCRSDK::CrDataType_Value32), 0U);
        tsim::SleepFor(39);
        EXPECT_EQ(Read(h, tsim::kPropIso), c.atOnce);
        tsim::SleepFor(1);
        EXPECT_EQ(Read(h, tsim::kPropIso), c.after40);
        // The next round configures the simulator anew and opens the same camera.
        Close(h);
    }
}

TEST_F(Properties, ReadsReportOverridesWithReportBitsOnTop) {
    tsim::Scenario s;
    s.cameras[0].properties = {{tsim::kPropIso, 200}, {tsim::kPropAperture, 0x12340}};
    // Report bits are combined with the value only when it is read through the SDK: 0x01000000
    // with 200 reads as 0x010000C8, while tsim::Property still shows the bare 200.
    s.cameras[0].reportBits = {{tsim::kPropIso, 0x01000000}};
    Configure(s);
    Recorder cb;
    const auto h = Open(0, cb);
    EXPECT_EQ(Read(h, tsim::kPropIso), 0x01000000U | 200U);
    EXPECT_EQ(tsim::Property(0, tsim::kPropIso), 200U);
    EXPECT_EQ(Read(h, tsim::kPropAperture), 0x12340U);
    // Properties without an override keep the simulator's defaults.
    EXPECT_EQ(Read(h, tsim::kPropShutterSpeed), 0x000100FAU);
    EXPECT_EQ(Read(h, tsim::kPropFocusMode), 1U);
    // Set from the test's side, the value is there at the next read with no time passing, unlike a
    // write through the SDK.
    tsim::SetProperty(0, tsim::kPropFocusMode, 3);
    EXPECT_EQ(Read(h, tsim::kPropFocusMode), 3U);
}

TEST_F(Properties, WritesOfTheWrongShapeAreRefused) {
    // expected is the immediate result of the write. Whether the value later takes effect is not
    // looked at here.
    struct Case {
        const char* name;
        std::uint32_t code;
        std::uint64_t value;
        SCRSDK::CrDataType type;
        SCRSDK::CrError expected;
    };
    // Each code accepts one data type, and half-press also limits its values: 2 passes and 3 does
    // not. An unknown code is told apart from a bad value by its own error, kErrNotSupported.
    const Case cases[] = {
        {"half-press engage", tsim::kPropHalfPress, 2, SCRSDK::CrDataType_Button, 0},
        {"half-press value 3", tsim::kPropHalfPress, 3, SCRSDK::CrDataType_Button, tsim::kErrInvalidParam},
        {"half-press as 32-bit", tsim::kPropHalfPress, 2, SCRSDK::CrDataType_Value32, tsim::kErrInvalidParam},
        {"iso", tsim::kPropIso, 800, SCRSDK::CrDataType_Value32, 0},
        {"iso as mode", tsim::kPropIso, 800, SCRSDK::CrDataType_Mode16, tsim::kErrInvalidParam},
        {"focus manual", tsim::kPropFocusMode, 2, SCRSDK::CrDataType_Mode16, 0},
        {"focus as button", tsim::kPropFocusMode, 2, SCRSDK::CrDataType_Button, tsim::kErrInvalidParam},
        {"unknown code", 0x7777, 1, SCRSDK::CrDataType_Value32, tsim::kErrNotSupported},
    };
    Recorder cb;
    const auto h = Open(0, cb);
    for (const auto& c : cases) {
        EXPECT_EQ(Write(h, c.code, c.value, c.type), c.expected) << c.name;
    }
}

// These tests are about when callbacks may run, and in what order, around the closing of a device.
class Delivery : public SimTest {};

// Several threads fire while the device closes; once the close has returned,
// the callback must never run again for that device.
TEST_F(Delivery, NothingArrivesAfterDisconnectOrReleaseDeviceReturns) {
    tsim::UseVirtualClock(false); // posted notices go out at once, racing the close
    for (const Op closer : {Op::Disconnect, Op::ReleaseDevice}) {
        SCOPED_TRACE(tsim::OpName(closer));
        // The recorder lives for one round only, so a callback after the close could also reach an
        // object that is already gone.
        Recorder cb;
        const auto h = Open(0, cb);
        ASSERT_NE(h, 0);
        std::vector<std::thread> firing;
        for (int i = 0; i < 4; ++i) {
            // Each thread sends 3000 notices directly and 3000 through the queue, 24000 over the
            // four, so both ways of delivery are busy while the device closes.
            firing.emplace_back([] {
                tsim::Notice n;
                n.kind = tsim::NoticeKind::Warning;
                n.code = 7;
                for (int k = 0; k < 3000; ++k) {
                    tsim::Fire(n);
                    tsim::Post(n, 0);
                }
            });
        }
        // Closing before any notice had arrived would prove little; after 100 the threads are
        // known to be in full swing.
        while (cb.Count("Warning") < 100) {
            std::this_thread::yield();
        }
        closer == Op::Disconnect ? SCRSDK::Disconnect(h) : SCRSDK::ReleaseDevice(h);
        // Read as soon as the close returns, while the threads may still be sending. Whatever they
        // send from here on must not change it.
        const std::size_t atClose = cb.All().size();
        for (auto& t : firing) {
            t.join();
        }
        // Joining ends the senders, but posted notices may still be queued; Settle lets these go
        // through before the final count.
        tsim::Settle();
        EXPECT_EQ(cb.All().size(), atClose);
        Close(h);
    }
}

// The callback closes its own device: no deadlock, and nothing more arrives.
class SelfClosing final : public Recorder {
public:
    // Records first, then closes from inside the callback, on the thread that delivers notices.
    // Disconnect therefore must not wait for the running callback to end, as it would be waiting
    // for itself.
    void OnWarning(SCRSDK::CrInt32u warning) override {
        Recorder::OnWarning(warning);
        SCRSDK::Disconnect(handle);
    }
    // Must be set before the first warning arrives, or the callback would try to close handle 0.
    SCRSDK::CrDeviceHandle handle = 0;
};

TEST_F(Delivery, ACallbackMayCloseItsOwnDevice) {
    SelfClosing cb;
    // Assigning after Open is early enough: under the virtual clock nothing is delivered until
    // SleepFor.
    cb.handle = Open(0, cb);
    tsim::Notice n;
    n.kind = tsim::NoticeKind::Warning;
    tsim::Post(n, 5);
    // Both notices fall within the same SleepFor(10). The one at 5 ms closes the device, so the
    // one at 6 must be dropped although it was already queued.
    tsim::Post(n, 6);
    tsim::SleepFor(10);
    // A notice sent directly must find the device closed as well.
    tsim::Fire(n);
    EXPECT_EQ(cb.Count("Warning"), 1U);
}

TEST_F(Delivery, ScriptedAndPostedNoticesArriveInDueOrder) {
    tsim::Scenario s;
    tsim::ScriptedNotice lost;
    lost.atMs = 200;
    lost.notice.kind = tsim::NoticeKind::Disconnected;
    lost.notice.code = 0x8210;
    tsim::ScriptedNotice nameless;
    nameless.atMs = 120;
    nameless.notice.kind = tsim::NoticeKind::Download;
    nameless.notice.nullFile = true;
    // Listed out of order on purpose: 200 before 120. Delivery must go by time, not by position in
    // the script.
    s.script = {lost, nameless};
    Configure(s);
    Recorder cb;
    Open(0, cb);
    tsim::Notice error;
    error.kind = tsim::NoticeKind::Error;
    error.code = 9;
    // Posted at virtual time 0, so its delay of 150 is also its due time. It has to slot in
    // between the scripted notices, giving 50, 120, 150 and 200 with the connection first.
    tsim::Post(error, 150);
    tsim::SleepFor(500);
    const auto got = cb.All();
    ASSERT_EQ(got.size(), 4U);
    EXPECT_EQ(got[0].what, "Connected");
    EXPECT_EQ(got[1].what, "Download");
    // A download notice may carry a null file name, which the recorder keeps apart from an empty
    // one.
    EXPECT_TRUE(got[1].nullFile);
    EXPECT_EQ(got[1].t, 120U);
    EXPECT_EQ(got[2].what, "Error");
    EXPECT_EQ(got[2].t, 150U);
    EXPECT_EQ(got[3].what, "Disconnected");
    EXPECT_EQ(got[3].code, 0x8210U);
    EXPECT_EQ(got[3].t, 200U);
}

TEST_F(Delivery, ReleaseStopsDeliveryAndInitWorksAgain) {
    Recorder cb;
    Open(0, cb);
    ASSERT_TRUE(SCRSDK::Release());
    // Connected was due at 50 ms but the SDK was released before that, so it must not arrive even
    // when the time has passed.
    tsim::SleepFor(100);
    EXPECT_EQ(cb.Count("Connected"), 0U);
    ASSERT_TRUE(SCRSDK::Init(0));
    Recorder again;
    // The old device still holds the handle but is closed, so the camera is free.
    EXPECT_NE(Open(0, again), 0);
    // The new connection counts its 50 ms from its own start, not from that of the old one.
    tsim::SleepFor(50);
    EXPECT_EQ(again.Count("Connected"), 1U);
}

// Uses no fixture, so it has to end any earlier session, choose the clock and start the SDK
// itself, and undo all of that at the end.
TEST(RealClock, NotificationsArriveWithoutSleepFor) {
    SCRSDK::Release();
    tsim::UseVirtualClock(false);
    tsim::Scenario s;
    s.timing.connectMs = 1;
    tsim::Configure(s);
    ASSERT_TRUE(SCRSDK::Init(0));
    SCRSDK::ICrEnumCameraObjectInfo* list = nullptr;
    ASSERT_EQ(SCRSDK::EnumCameraObjects(&list, 3), 0U);
    Recorder cb;
    SCRSDK::CrDeviceHandle h = 0;
    // The list's own record is passed directly, without a copy from CreateCameraObjectInfo.
    // Connect takes a non-const pointer, hence the cast. The list can be released right after, as
    // the connection does not depend on it.
    ASSERT_EQ(SCRSDK::Connect(const_cast<SCRSDK::ICrCameraObjectInfo*>(list->GetCameraObjectInfo(0)), &cb, &h), 0U);
    list->Release();
    // Under the real clock there is no SleepFor to bring the notice; the test waits until the
    // simulator's thread delivers it.
    while (cb.Count("Connected") == 0) {
        std::this_thread::yield();
    }
    EXPECT_NE(cb.All()[0].thread, std::this_thread::get_id());
    // Comes before cb goes out of scope, since the device holds a pointer to it.
    SCRSDK::ReleaseDevice(h);
    SCRSDK::Release();
    tsim::Reset();
}

class Objects : public SimTest {};

TEST_F(Objects, LiveCountsFollowWhatIsHandedOutAndReturned) {
    // All later counts are relative to this one, so the test does not depend on what already
    // exists.
    const tsim::Live start = tsim::LiveObjects();
    SCRSDK::ICrEnumCameraObjectInfo* list = nullptr;
    ASSERT_EQ(SCRSDK::EnumCameraObjects(&list, 3), 0U);
    EXPECT_EQ(tsim::LiveObjects().cameraLists, start.cameraLists + 1);
    const auto* r = list->GetCameraObjectInfo(0);
    auto* info = SCRSDK::CreateCameraObjectInfo(
        r->GetMakerName(), r->GetModel(), r->GetProductCode(), r->GetTransport(), r->GetSerialNumberLength(),
        r->GetSerialNumber(), r->GetPortPath(), r->GetNetAddress(), r->GetFingerprint(), r->GetPairingFlags());
    // The info outlives the list it was copied from: one count drops while the other stays.
    list->Release();
    EXPECT_EQ(tsim::LiveObjects().cameraLists, start.cameraLists);
    EXPECT_EQ(tsim::LiveObjects().cameraInfos, start.cameraInfos + 1);

    Recorder cb;
    SCRSDK::CrDeviceHandle h = 0;
    ASSERT_EQ(SCRSDK::Connect(info, &cb, &h), 0U);
    // Connect does not keep the caller's info alive, and the device goes on without it.
    info->Release();
    EXPECT_EQ(tsim::LiveObjects().cameraInfos, start.cameraInfos);
    EXPECT_EQ(tsim::LiveObjects().devices, start.devices + 1);

    std::uint32_t code = tsim::kPropIso;
    SCRSDK::CrDeviceProperty* props = nullptr;
    SCRSDK::CrInt32s n = 0;
    ASSERT_EQ(SCRSDK::GetSelectDeviceProperties(h, 1, &code, &props, &n), 0U);
    EXPECT_EQ(tsim::LiveObjects().propertyArrays, start.propertyArrays + 1);
    EXPECT_EQ(tsim::LiveObjects().propertyObjects, start.propertyObjects) << "array elements are not caller objects";
    {
        // A copy and a default-made object each count as one, hence plus 2; both are destroyed at
        // the end of the block.
        const SCRSDK::CrDeviceProperty copy = props[0];
        SCRSDK::CrDeviceProperty made;
        EXPECT_EQ(tsim::LiveObjects().propertyObjects, start.propertyObjects + 2);
    }
    EXPECT_EQ(tsim::LiveObjects().propertyObjects, start.propertyObjects);
    // A release under the wrong handle is refused, counted as misuse, and leaves the array alive
    // for the proper release further down.
    EXPECT_NE(SCRSDK::ReleaseDeviceProperties(h + 1, props), 0U) << "another device's array";
    EXPECT_EQ(tsim::MisuseCount(), 1U);
    // The misuse was deliberate, so it is cleared and does not weigh on later checks.
    tsim::ClearMisuses();
    EXPECT_EQ(SCRSDK::ReleaseDeviceProperties(h, props), 0U);
    EXPECT_EQ(tsim::LiveObjects().propertyArrays, start.propertyArrays);

    EXPECT_EQ(SCRSDK::Disconnect(h), 0U);
    EXPECT_EQ(tsim::LiveObjects().devices, start.devices + 1) << "Disconnect closes, ReleaseDevice frees";
    EXPECT_EQ(SCRSDK::ReleaseDevice(h), 0U);
    EXPECT_EQ(tsim::LiveObjects().devices, start.devices);
    // The first release used up the handle, so a second one must fail.
    EXPECT_NE(SCRSDK::ReleaseDevice(h), 0U);
}

// Every argument of CreateCameraObjectInfo must come from the right field of
// the right camera; anything else makes an info that connects to nothing.
TEST_F(Objects, CameraInfoMustMatchOneCameraInEveryField) {
    tsim::Scenario s;
    s.cameras.resize(2);
    Configure(s);
    SCRSDK::ICrEnumCameraObjectInfo* list = nullptr;
    ASSERT_EQ(SCRSDK::EnumCameraObjects(&list, 3), 0U);
    const auto* a = list->GetCameraObjectInfo(0);
    const auto* b = list->GetCameraObjectInfo(1);
    EXPECT_EQ(Narrow(a->GetModel()), "Tessarin Sim A");
    EXPECT_EQ(Narrow(b->GetModel()), "Tessarin Sim B");

    // Holds the ten arguments in the order of the call, so a case can alter them before an info is
    // made from them.
    struct Args {
        const CrChar* maker;
        const CrChar* model;
        SCRSDK::CrInt16u product;
        SCRSDK::CrInt32u transport;
        SCRSDK::CrInt32u serialLength;
        const SCRSDK::CrInt8u* serial;
        const CrChar* port;
        const SCRSDK::CrInt8u* net;
        const SCRSDK::CrInt8u* fingerprint;
        SCRSDK::CrInt32u pairing;
    };
    // The pointers still belong to the list's records, which is why the list is released only
    // after the last case.
    const auto of = [](const SCRSDK::ICrCameraObjectInfo* r) {
        return Args{r->GetMakerName(),          r->GetModel(),        r->GetProductCode(), r->GetTransport(),
                    r->GetSerialNumberLength(), r->GetSerialNumber(), r->GetPortPath(),    r->GetNetAddress(),
                    r->GetFingerprint(),        r->GetPairingFlags()};
    };
    struct Case {
        const char* name;
        Args args;
        int camera;
    };
    const Args ga = of(a);
    const Args gb = of(b);
    // The two unchanged rows show that correct arguments do match; without them a simulator that
    // refused everything would pass.
    std::vector<Case> cases = {{"camera A", ga, 0}, {"camera B", gb, 1}};
    // Starts from camera A's arguments, applies one change, and expects no camera, written as -1.
    const auto with = [&](const char* name, auto change) {
        Args x = ga;
        change(x);
        cases.push_back({name, x, -1});
    };
    with("maker of B", [&](Args& x) { x.maker = gb.maker; });
    with("model of B", [&](Args& x) { x.model = gb.model; });
    // The swaps exchange arguments of the same type, a mistake the compiler would accept.
    with("maker and model swapped", [&](Args& x) { std::swap(x.maker, x.model); });
    with("product code of B", [&](Args& x) { x.product = gb.product; });
    with("transport and serial length swapped", [&](Args& x) { std::swap(x.transport, x.serialLength); });
    with("serial of B", [&](Args& x) { x.serial = gb.serial; });
    with("serial length of B", [&](Args& x) { x.serialLength = gb.serialLength; });
    with("port path of B", [&](Args& x) { x.port = gb.port; });
    with("net address and fingerprint swapped", [&](Args& x) { std::swap(x.net, x.fingerprint); });
    with("serial and net address swapped", [&](Args& x) { std::swap(x.serial, x.net); });
    with("pairing flags of B", [&](Args& x) { x.pairing = gb.pairing; });
    with("pairing flags as transport", [&](Args& x) { x.pairing = ga.transport; });
    // A null pointer has to count as a mismatch like any wrong value.
    with("null fingerprint", [&](Args& x) { x.fingerprint = nullptr; });

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the log so that index 0 below means this case's call.
        tsim::ClearCalls();
        const Args& x = c.args;
        auto* info = SCRSDK::CreateCameraObjectInfo(x.maker, x.model, x.product, x.transport, x.serialLength, x.serial,
                                                    x.port, x.net, x.fingerprint, x.pairing);
        // Mismatched arguments still give an info; the refusal comes only from Connect, with
        // kErrNoSuchCamera.
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(CallsOf(Op::CreateCameraObjectInfo)[0].camera, c.camera);
        Recorder cb;
        SCRSDK::CrDeviceHandle h = 0;
        const SCRSDK::CrError err = SCRSDK::Connect(info, &cb, &h);
        info->Release();
        if (c.camera < 0) {
            EXPECT_EQ(err, tsim::kErrNoSuchCamera);
            EXPECT_EQ(h, 0);
            EXPECT_EQ(CallsOf(Op::Connect)[0].camera, -1);
        } else {
            EXPECT_EQ(err, 0U);
            // Frees the device, which still points to this round's cb.
            SCRSDK::ReleaseDevice(h);
        }
    }
    list->Release();
}

} // namespace
} // namespace simtest
