// Initialise, release and disconnect, observed through the SDK calls they make.
#include "tests/unit/unit_support.h"

namespace unittest {
namespace {

using tsim::Op;

// These tests drive the library through its start, stop and disconnect paths and compare the
// simulator's ordered call record with the exact sequence expected, so an extra, missing or
// misplaced call fails. ConnectLive supplies an open device, and the checks after it count only
// the calls made from then on. Tests that expect a counter to be cleared raise it first, so that a
// 0 proves a reset.
class Lifecycle : public UnitTest {};

TEST_F(Lifecycle, SecondInitializeDoesNotAskTheSdk) {
    EXPECT_TRUE(Sony_Initialize());
    EXPECT_TRUE(Sony_Initialize());
    const auto inits = CallsOf(Op::Init);
    // Both calls reported success but only one reached the SDK, so the second answer came from the
    // library's own state.
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(Args(inits[0])["logType"], 0);
}

TEST_F(Lifecycle, InitializeAfterReleaseInitialisesAgain) {
    ASSERT_TRUE(Sony_Initialize());
    Sony_Release();
    EXPECT_TRUE(Sony_Initialize());
    EXPECT_EQ(Ops(), (std::vector{Op::Init, Op::Release, Op::Init}));
}

TEST_F(Lifecycle, FailedInitializeLeavesTheLibraryUninitialisedAndIsRetried) {
    // The fault is not removed before the retry below, which succeeds, so it affects the first
    // Init only.
    tsim::AddFault({.op = Op::Init, .kind = tsim::FaultKind::False});
    EXPECT_FALSE(Sony_Initialize());
    // Still uninitialised: neither of these reaches the SDK, and Release has nothing to release.
    EXPECT_EQ(Sony_GetCameraCount(), -1);
    Sony_Release();
    // The record still holds the single failed Init: no enumeration was made for the count and no
    // Release was passed on.
    EXPECT_EQ(Ops(), (std::vector{Op::Init}));

    EXPECT_TRUE(Sony_Initialize());
    EXPECT_EQ(tsim::CallCount(Op::Init), 2u);
    EXPECT_EQ(Sony_GetCameraCount(), 1);
}

TEST_F(Lifecycle, ReleaseBeforeInitializeCallsNothing) {
    Sony_Release();
    EXPECT_TRUE(tsim::Calls().empty());
    EXPECT_FALSE(Sony_IsConnected());
    EXPECT_EQ(Sony_GetCapturedCount(), 0);
    EXPECT_EQ(Sony_GetDownloadCount(), 0);
}

TEST_F(Lifecycle, ReleaseWhileLiveClosesTheDeviceBeforeReleasingTheSdk) {
    ASSERT_NO_FATAL_FAILURE(ConnectLive());
    // The handle is saved while the device is open, to be compared with the one used for closing
    // it.
    const std::int64_t handle = LastHandle();
    tsim::Fire(Notice(tsim::NoticeKind::Warning, 0x00020011));
    ASSERT_EQ(Sony_GetCapturedCount(), 1);

    Sony_Release();
    // Teardown runs from the inside out: the device is disconnected, then released, then its
    // camera info goes, and the SDK itself comes last because the other three calls still need it.
    EXPECT_EQ(Ops(), (std::vector{Op::Disconnect, Op::ReleaseDevice, Op::CameraInfoRelease, Op::Release}));
    for (const auto& c : tsim::Calls()) {
        if (c.op == Op::Disconnect || c.op == Op::ReleaseDevice) {
            EXPECT_EQ(c.handle, handle) << tsim::OpName(c.op);
        }
    }
    EXPECT_FALSE(Sony_IsConnected());
    EXPECT_EQ(Sony_GetCapturedCount(), 0);
    EXPECT_EQ(tsim::LiveObjects().devices, 0);
    EXPECT_EQ(tsim::LiveObjects().cameraInfos, 0);
}

TEST_F(Lifecycle, DisconnectWithNothingHeldCallsNothing) {
    ASSERT_TRUE(Sony_Initialize());
    tsim::ClearCalls();
    Sony_Disconnect();
    Sony_Disconnect();
    EXPECT_TRUE(tsim::Calls().empty());
    EXPECT_FALSE(Sony_IsConnected());
    EXPECT_EQ(Sony_GetCapturedCount(), 0);
    EXPECT_EQ(Sony_GetDownloadCount(), 0);
}

// After a loss the handle is still held; Disconnect must close it all the same.
TEST_F(Lifecycle, DisconnectAfterTheConnectionWentDownClosesTheHeldDevice) {
    for (const auto kind : {tsim::NoticeKind::Error, tsim::NoticeKind::Disconnected}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Reset(tsim::Scenario{});
        ASSERT_NO_FATAL_FAILURE(ConnectLive());
        const std::int64_t handle = LastHandle();
        // This brings the download counter to 1, so the 0 expected after Disconnect is a real
        // change.
        tsim::Fire(Notice(tsim::NoticeKind::Download));
        tsim::Fire(Notice(kind));
        ASSERT_FALSE(Sony_IsConnected());

        Sony_Disconnect();
        EXPECT_EQ(Ops(), (std::vector{Op::Disconnect, Op::ReleaseDevice, Op::CameraInfoRelease}));
        EXPECT_EQ(tsim::Calls().at(0).handle, handle);
        EXPECT_EQ(tsim::Calls().at(1).handle, handle);
        EXPECT_EQ(tsim::LiveObjects().devices, 0);
        EXPECT_EQ(tsim::LiveObjects().cameraInfos, 0);
        EXPECT_EQ(Sony_GetDownloadCount(), 0);

        // The first Disconnect gave up the handle, so a second one must find nothing to close;
        // otherwise the device would be released twice.
        tsim::ClearCalls();
        Sony_Disconnect();
        EXPECT_TRUE(tsim::Calls().empty());
    }
}

} // namespace
} // namespace unittest
