// Many runs in one process without a thread per run: delivery on the thread
// that advances the virtual clock, and forgetting what earlier runs were
// handed out.
#include "tests/sim/sim_support.h"

#include <chrono>

namespace simtest {
namespace {

using tsim::Op;

// Answers a warning by waiting and settling inside the callback, then closes
// its own device: none of it may wait for the delivery it is part of.
class Impatient final : public Recorder {
public:
    void OnWarning(SCRSDK::CrInt32u warning) override {
        Recorder::OnWarning(warning);
        const std::uint64_t before = tsim::NowMs();
        tsim::SleepFor(1000);
        tsim::Settle();
        timeStood = tsim::NowMs() == before;
        SCRSDK::Disconnect(handle);
    }
    SCRSDK::CrDeviceHandle handle = 0;
    bool timeStood = false;
};

class InPlace : public SimTest {
protected:
    void TearDown() override {
        tsim::DeliverOnCaller(false);
        SimTest::TearDown();
    }

    struct Session {
        std::vector<tsim::Call> calls;
        std::vector<std::string> seen; // "what:code@t"
        std::size_t onThisThread = 0;
        bool timeStood = false;
    };

    // Connect, a scripted and a posted notice, a property effect, a shot with
    // its capture and download, and a callback that sleeps and closes its device.
    Session Run(bool onCaller) {
        tsim::DeliverOnCaller(onCaller);
        tsim::Scenario s;
        tsim::ScriptedNotice scripted;
        scripted.atMs = 70;
        scripted.notice.kind = tsim::NoticeKind::Error;
        scripted.notice.code = 3;
        s.script = {scripted};
        s.cameras = {tsim::CameraSpec{}, tsim::CameraSpec{}};
        Configure(s);
        for (const auto& f : std::filesystem::directory_iterator(dir_.Path())) {
            std::filesystem::remove(f.path());
        }
        Recorder cb;
        const auto h = Open(0, cb);
        EXPECT_EQ(SCRSDK::SetSaveInfo(h, dir_.Wide().c_str(), Wide("").c_str(), -1), 0U);
        tsim::Notice posted;
        posted.kind = tsim::NoticeKind::Disconnected;
        posted.code = 9;
        tsim::Post(posted, 60);
        tsim::SleepFor(100);
        EXPECT_EQ(Write(h, tsim::kPropIso, 400, SCRSDK::CrDataType_Value32), 0U);
        tsim::SleepFor(50);
        EXPECT_EQ(Read(h, tsim::kPropIso), 400U);
        Shoot(h);
        tsim::SleepFor(1000);

        Impatient impatient;
        impatient.handle = Open(1, impatient);
        EXPECT_NE(impatient.handle, 0);
        tsim::SleepFor(50);
        tsim::Notice warning;
        warning.kind = tsim::NoticeKind::Warning;
        warning.code = 5;
        tsim::Post(warning, 5);
        tsim::Post(warning, 6);
        tsim::SleepFor(10);
        Close(h);
        Close(impatient.handle);

        Session out;
        out.calls = tsim::Calls();
        for (const Recorder* r : {static_cast<const Recorder*>(&cb), static_cast<const Recorder*>(&impatient)}) {
            for (const auto& got : r->All()) {
                out.seen.push_back(got.what + ":" + std::to_string(got.code) + "@" + std::to_string(got.t));
                out.onThisThread += got.thread == std::this_thread::get_id() ? 1U : 0U;
            }
        }
        out.timeStood = impatient.timeStood;
        return out;
    }

    TempDir dir_;
};

TEST_F(InPlace, DeliveryOnTheCallerMatchesTheSimulatorThread) {
    const Session threaded = Run(false);
    const Session caller = Run(true);
    ASSERT_NO_FATAL_FAILURE(ExpectSameCalls(threaded.calls, caller.calls));
    EXPECT_EQ(threaded.seen, caller.seen);
    // The second device closes itself at the first warning; the first gets both.
    const std::vector<std::string> expected = {
        "Connected:1@50",      "Disconnected:9@60",   "Error:3@70",     "Warning:131089@170",
        "Transfer:131109@470", "Transfer:131110@470", "Download:0@470", "Warning:5@1205",
        "Warning:5@1206",      "Connected:1@1200",    "Warning:5@1205",
    };
    EXPECT_EQ(caller.seen, expected);
    EXPECT_EQ(threaded.onThisThread, 0U);
    EXPECT_EQ(caller.onThisThread, caller.seen.size());
    EXPECT_TRUE(threaded.timeStood);
    EXPECT_TRUE(caller.timeStood);
}

TEST_F(InPlace, WhatIsPendingGoesToTheThreadWhenTheRealClockReturns) {
    tsim::DeliverOnCaller(true);
    tsim::Scenario s;
    s.timing.connectMs = 0;
    Configure(s);
    Recorder cb;
    Open(0, cb);
    EXPECT_EQ(cb.Count("Connected"), 0U) << "due, but nothing has advanced the clock";
    tsim::UseVirtualClock(false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (cb.Count("Connected") == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto got = cb.All();
    ASSERT_EQ(got.size(), 1U) << "waited 30 s for the simulator's thread to deliver the pending OnConnected";
    EXPECT_NE(got[0].thread, std::this_thread::get_id());
}

TEST_F(InPlace, ForgettingWhatWasHandedOutLeavesLiveObjectsAlone) {
    Recorder cb;
    const auto h = Open(0, cb);
    ASSERT_NE(h, 0);
    SCRSDK::ICrEnumCameraObjectInfo* live = nullptr;
    ASSERT_EQ(SCRSDK::EnumCameraObjects(&live, 3), 0U);
    SCRSDK::ICrEnumCameraObjectInfo* released = nullptr;
    ASSERT_EQ(SCRSDK::EnumCameraObjects(&released, 3), 0U);
    released->Release();
    std::uint32_t code = tsim::kPropIso;
    SCRSDK::CrDeviceProperty* array = nullptr;
    SCRSDK::CrInt32s n = 0;
    ASSERT_EQ(SCRSDK::GetSelectDeviceProperties(h, 1, &code, &array, &n), 0U);
    ASSERT_EQ(Read(h, tsim::kPropIso), array[0].GetCurrentValue()); // one more array, released

    tsim::ForgetHandedOut();

    EXPECT_EQ(tsim::LiveObjects().cameraLists, 1);
    EXPECT_EQ(tsim::LiveObjects().propertyArrays, 1);
    ASSERT_EQ(live->GetCount(), 1U);
    EXPECT_NE(live->GetCameraObjectInfo(0), nullptr);
    live->Release();
    EXPECT_EQ(array[0].GetCode(), tsim::kPropIso);
    EXPECT_EQ(SCRSDK::ReleaseDeviceProperties(h, array), 0U);
    EXPECT_EQ(tsim::LiveObjects().cameraLists, 0);
    EXPECT_EQ(tsim::LiveObjects().propertyArrays, 0);
    // Released again after the forgetting: still seen, as the fresh tombstone it now is.
    EXPECT_EQ(SCRSDK::ReleaseDeviceProperties(h, array), tsim::kErrInvalidParam);
    ASSERT_EQ(tsim::MisuseCount(), 1U);
    EXPECT_EQ(tsim::Misuses()[0].kind, tsim::MisuseKind::DoubleRelease);
    tsim::ClearMisuses();
}

} // namespace
} // namespace simtest
