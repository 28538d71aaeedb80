// Connecting (first camera or by model), the wait for the camera, the save
// folder, and what a connect does with a device held from an earlier one.
#include "tests/unit/unit_support.h"

#include <functional>
#include <optional>

namespace unittest {
namespace {

using tsim::FaultKind;
using tsim::NoticeKind;
using tsim::Op;

// The folder a connect sets by itself, before any Sony_SetSavePath.
const WString kDefaultFolder = W("C:\\SonyA1\\Foto");

class Connect : public UnitTest {
protected:
    // The position of the camera the library connected to, as the simulator matched it.
    static int ConnectedCamera() {
        // Takes the latest Connect. -2 stands for no Connect at all or one that matched no camera,
        // and so differs from every position and from the -1 used in the case tables.
        const auto connects = CallsOf(Op::Connect);
        return connects.empty() ? -2 : connects.back().camera.value_or(-2);
    }
    // The enumeration, and the release of its list when it handed one out.
    static std::vector<Op> Enumerated() {
        // Expected log of a connect that stops at selection. Whether a release belongs in it is
        // read from the logged enumeration: without a "list" argument there was nothing to
        // release. The at(0) throws, and so fails the test, if no enumeration was made.
        std::vector ops{Op::EnumCameraObjects};
        if (Args(CallsOf(Op::EnumCameraObjects).at(0)).contains("list")) {
            ops.push_back(Op::CameraListRelease);
        }
        return ops;
    }
};

TEST_F(Connect, FirstCameraCallSequenceAndArguments) {
    // Two cameras, so that taking the wrong one would show in the position and model checked
    // below.
    Reset(Cameras({"TSRN-1", "TSRN-7M4"}));
    ASSERT_TRUE(Sony_Initialize());
    // Drops the calls of the initialisation, so the log compared below is the connect's alone.
    tsim::ClearCalls();
    const std::uint64_t t0 = tsim::NowMs();
    ASSERT_TRUE(Sony_ConnectFirstCamera());
    EXPECT_TRUE(Sony_IsConnected());

    EXPECT_EQ(Ops(), (std::vector{Op::EnumCameraObjects, Op::CreateCameraObjectInfo, Op::CameraListRelease, Op::Connect,
                                  Op::SetSaveInfo}));
    // The copy carries the ten values of the first record in their places: the
    // simulator matches it to a camera only then.
    const auto info = Args(CallsOf(Op::CreateCameraObjectInfo).at(0));
    EXPECT_EQ(info["camera"], 0) << info.dump();
    EXPECT_EQ(info["model"], "TSRN-1");

    const auto connect = Args(CallsOf(Op::Connect).at(0));
    EXPECT_EQ(connect["camera"], 0);
    EXPECT_EQ(connect["controlMode"], 0);
    EXPECT_EQ(connect["reconnect"], 1);
    EXPECT_TRUE(connect["userId"].is_null());
    EXPECT_TRUE(connect["password"].is_null());
    EXPECT_TRUE(connect["fingerprint"].is_null());
    EXPECT_EQ(connect["fingerprintSize"], 0);
    EXPECT_EQ(connect["reserved"], 0);

    const auto save = Args(CallsOf(Op::SetSaveInfo).at(0));
    // The save folder is set on the handle that Connect has just handed out, so this call cannot
    // come before it.
    EXPECT_EQ(save["handle"], LastHandle());
    EXPECT_EQ(save["folder"], "C:\\SonyA1\\Foto");
    EXPECT_EQ(save["prefix"], "");
    EXPECT_EQ(save["start"], -1);
    // Asks the simulated camera itself, in wide characters; the check above compares the logged
    // argument as UTF-8.
    EXPECT_EQ(tsim::SaveFolder(0), kDefaultFolder);

    // The camera confirms 50 ms after Connect; the first poll after it sees it.
    EXPECT_EQ(tsim::NowMs() - t0, 100u);
    // A live connection holds exactly one device and one camera info; both stay until it is
    // closed.
    EXPECT_EQ(tsim::LiveObjects().devices, 1);
    EXPECT_EQ(tsim::LiveObjects().cameraInfos, 1);
    ExpectNoTransientObjects();
}

// The list lives only while its record is read: it goes right after the copy
// is made, before Connect, not through the connect and its wait. The copy is
// what the library holds until Sony_Disconnect.
TEST_F(Connect, TheCameraListIsReleasedBeforeConnect) {
    // Holds the connect as a function, so both entry points go through the same checks.
    struct Case {
        const char* name;
        std::function<bool()> connect;
    };
    const Case cases[] = {
        {"first camera", [] { return Sony_ConnectFirstCamera(); }},
        {"by model", [] { return Sony_ConnectCameraByModel(W("TSRN-7M4")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(Cameras({"TSRN-1", "TSRN-7M4"}));
        ASSERT_TRUE(Sony_Initialize());
        tsim::ClearCalls();
        ASSERT_TRUE(c.connect());
        const auto calls = tsim::Calls();
        // An ASSERT, since the lines below index into the calls and need all of them to be there.
        ASSERT_EQ(Ops(), (std::vector{Op::EnumCameraObjects, Op::CreateCameraObjectInfo, Op::CameraListRelease,
                                      Op::Connect, Op::SetSaveInfo}));
        // The list released must be the very one the enumeration handed out.
        EXPECT_EQ(Args(calls[2])["list"], Args(calls[0])["list"]);
        // Equal times mean that no sleep lies between enumeration and release, so the list is not
        // held through the polling.
        EXPECT_EQ(calls[2].timeMs, calls[0].timeMs);
        EXPECT_EQ(tsim::LiveObjects().cameraLists, 0);

        tsim::ClearCalls();
        Sony_Disconnect();
        // The device is disconnected and released first, the camera info last.
        ASSERT_EQ(Ops(), (std::vector{Op::Disconnect, Op::ReleaseDevice, Op::CameraInfoRelease}));
        // calls[1] made the copy, so this ties the info released now to the one created during the
        // connect.
        EXPECT_EQ(Args(tsim::Calls()[2])["info"], Args(calls[1])["info"]);
    }
}

TEST_F(Connect, ByModelSelectsTheLowestExactMatch) {
    struct Case {
        const char* name;
        std::vector<const char*> models;
        std::optional<tsim::Fault> fault;
        const char* wanted;
        int camera; // -1: no match
    };
    // Where several cameras match, the lowest position wins: with TSRN-7M4 at 1 and 2, camera 1 is
    // taken. With two equal models and element 0 made null, the search goes on to 1 instead of
    // failing. The name must match in full: "TSRN" does not find "TSRN-1", nor does "TSRN-1 II",
    // and case and trailing spaces count.
    const Case cases[] = {
        {"only camera", {"TSRN-1"}, {}, "TSRN-1", 0},
        {"later position", {"TSRN-1", "TSRN-7M4", "QX-B1"}, {}, "QX-B1", 2},
        {"two of one model", {"TSRN-1", "TSRN-7M4", "TSRN-7M4"}, {}, "TSRN-7M4", 1},
        {"null element skipped",
         {"TSRN-7M4", "TSRN-7M4"},
         tsim::Fault{.op = Op::EnumCameraObjects, .kind = FaultKind::NullElement, .index = 0},
         "TSRN-7M4",
         1},
        {"null model skipped",
         {"TSRN-7M4", "TSRN-7M4"},
         tsim::Fault{.op = Op::EnumCameraObjects, .kind = FaultKind::NullModel, .index = 0},
         "TSRN-7M4",
         1},
        {"letter case differs", {"TSRN-1"}, {}, "tsrn-1", -1},
        {"prefix of the name", {"TSRN-1"}, {}, "TSRN", -1},
        {"name is a prefix", {"TSRN-1"}, {}, "TSRN-1 II", -1},
        {"trailing space", {"TSRN-1"}, {}, "TSRN-1 ", -1},
        {"no camera attached", {}, {}, "TSRN-1", -1},
        {"only null elements",
         {"TSRN-1"},
         tsim::Fault{.op = Op::EnumCameraObjects, .kind = FaultKind::NullElement},
         "TSRN-1",
         -1},
        {"enumeration fails", {"TSRN-1"}, tsim::Fault{.op = Op::EnumCameraObjects}, "TSRN-1", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(Cameras(c.models));
        if (c.fault) {
            tsim::AddFault(*c.fault);
        }
        ASSERT_TRUE(Sony_Initialize());
        tsim::ClearCalls();
        // The temporary wide string lives until the end of this full expression, so its pointer
        // stays valid for the whole call.
        EXPECT_EQ(Sony_ConnectCameraByModel(testsupport::Wide(c.wanted).c_str()), c.camera >= 0);
        // One enumeration whatever the outcome: neither a failure nor a missing match makes the
        // library look again.
        EXPECT_EQ(tsim::CallCount(Op::EnumCameraObjects), 1u);
        if (c.camera >= 0) {
            // The copied record and the device opened must both belong to the matched camera.
            EXPECT_EQ(CallsOf(Op::CreateCameraObjectInfo).at(0).camera, c.camera);
            EXPECT_EQ(ConnectedCamera(), c.camera);
        } else {
            // Without a match the log ends with the enumeration and, if there was a list, its
            // release; no copy is made and nothing is opened.
            EXPECT_EQ(Ops(), Enumerated());
            EXPECT_EQ(tsim::LiveObjects().cameraInfos, 0);
        }
        ExpectNoTransientObjects();
    }
}

TEST_F(Connect, FirstCameraSelectionFailures) {
    struct Case {
        const char* name;
        std::vector<const char*> models;
        std::optional<tsim::Fault> fault;
    };
    // With the first element null the call fails although a usable camera stands at position 1.
    // Unlike the search by model, it does not skip to the next element.
    const Case cases[] = {
        {"no camera", {}, {}},
        {"empty list", {"TSRN-1"}, tsim::Fault{.op = Op::EnumCameraObjects, .kind = FaultKind::ZeroCount}},
        {"first element null",
         {"TSRN-1", "TSRN-7M4"},
         tsim::Fault{.op = Op::EnumCameraObjects, .kind = FaultKind::NullElement, .index = 0}},
        {"enumeration error", {"TSRN-1"}, tsim::Fault{.op = Op::EnumCameraObjects}},
        {"enumeration without a list",
         {"TSRN-1"},
         tsim::Fault{.op = Op::EnumCameraObjects, .kind = FaultKind::NullOut}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(Cameras(c.models));
        if (c.fault) {
            tsim::AddFault(*c.fault);
        }
        ASSERT_TRUE(Sony_Initialize());
        tsim::ClearCalls();
        EXPECT_FALSE(Sony_ConnectFirstCamera());
        // A list that was handed out must be released even when nothing in it could be used.
        EXPECT_EQ(Ops(), Enumerated());
        ExpectNoTransientObjects();
    }
}

// A null or empty model is refused before anything else, even while live.
TEST_F(Connect, ByModelRefusesNullOrEmptyWithoutAnSdkCall) {
    Reset(Cameras({"TSRN-1"}));
    ASSERT_TRUE(Sony_Initialize());
    tsim::ClearCalls();
    EXPECT_FALSE(Sony_ConnectCameraByModel(nullptr));
    EXPECT_FALSE(Sony_ConnectCameraByModel(W("")));
    EXPECT_TRUE(tsim::Calls().empty());

    // Repeated while live, where a connect otherwise returns true at once: the argument has to be
    // checked before that shortcut, or these calls would report success.
    ASSERT_TRUE(Sony_ConnectFirstCamera());
    tsim::ClearCalls();
    EXPECT_FALSE(Sony_ConnectCameraByModel(nullptr));
    EXPECT_FALSE(Sony_ConnectCameraByModel(W("")));
    EXPECT_TRUE(tsim::Calls().empty());
    EXPECT_TRUE(Sony_IsConnected());
}

TEST_F(Connect, WhileLiveReturnsTrueAndTouchesNothing) {
    Reset(Cameras({"TSRN-1", "TSRN-7M4"}));
    ASSERT_NO_FATAL_FAILURE(ConnectLive());
    // The warning raises the captured count and the download notice the download count, so a
    // connect that reset them would show below.
    tsim::Fire(Notice(NoticeKind::Warning, 0x00020011));
    tsim::Fire(Notice(NoticeKind::Download));
    const std::uint64_t t0 = tsim::NowMs();

    EXPECT_TRUE(Sony_ConnectFirstCamera());
    // Not the connected model, and not attached at all: still true, nothing checked.
    EXPECT_TRUE(Sony_ConnectCameraByModel(W("TSRN-7M4")));
    EXPECT_TRUE(Sony_ConnectCameraByModel(W("no such camera")));
    EXPECT_TRUE(tsim::Calls().empty());
    EXPECT_EQ(tsim::NowMs(), t0);
    // Both counts survive, because a connect while live ends before the reset that a real attempt
    // makes.
    EXPECT_EQ(Sony_GetCapturedCount(), 1);
    EXPECT_EQ(Sony_GetDownloadCount(), 1);
}

// Sony_Disconnect forgets the handle even when the SDK refused to close the
// device; a late confirmation from that device then raises the flag with no
// handle held. That is not live: a connect must go ahead, not report success.
TEST_F(Connect, FlagWithoutADeviceIsNotLive) {
    struct Case {
        const char* name;
        std::function<bool()> connect;
        bool connects; // the first camera is still taken by the stray device
    };
    // The stray device still occupies camera 0, so connecting to the first camera is refused,
    // while TSRN-7M4 at position 1 is free.
    const Case cases[] = {
        {"first camera", [] { return Sony_ConnectFirstCamera(); }, false},
        {"by model", [] { return Sony_ConnectCameraByModel(W("TSRN-7M4")); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(Cameras({"TSRN-1", "TSRN-7M4"}));
        ASSERT_NO_FATAL_FAILURE(ConnectLive());
        const std::int64_t stray = LastHandle();
        // With both closing calls refused, the device stays open in the simulator although the
        // library forgets its handle.
        tsim::AddFault({.op = Op::Disconnect});
        tsim::AddFault({.op = Op::ReleaseDevice});
        Sony_Disconnect();
        // Leaves no fault behind for the connect and the final release below.
        tsim::ClearFaults();
        tsim::Fire(Notice(NoticeKind::Connected));
        ASSERT_TRUE(Sony_IsConnected()) << "the flag is the notice's, whatever is held";
        EXPECT_EQ(Sony_GetIsoRaw(), -1) << "not live";

        tsim::ClearCalls();
        EXPECT_EQ(c.connect(), c.connects);
        std::vector ops{Op::EnumCameraObjects, Op::CreateCameraObjectInfo, Op::CameraListRelease, Op::Connect};
        // A successful attempt goes on to set the save folder; a refused one gives back the camera
        // info it had just copied.
        ops.push_back(c.connects ? Op::SetSaveInfo : Op::CameraInfoRelease);
        EXPECT_EQ(Ops(), ops) << "the connect went ahead";
        // The stray notice had raised the flag, so the refused attempt must have lowered it again.
        EXPECT_EQ(Sony_IsConnected(), c.connects);
        EXPECT_EQ(Sony_GetIsoRaw() != -1, c.connects);

        // Closes only what the library holds. The stray handle is unknown to it by now, so the
        // test releases that device through the SDK itself.
        Sony_Disconnect();
        EXPECT_EQ(SCRSDK::ReleaseDevice(stray), SCRSDK::CrError_None);
    }
}

TEST_F(Connect, RefusedConnectUndoesTheAttempt) {
    tsim::Scenario s = Cameras({"TSRN-1"});
    // The fault hits the first Connect only, so the second attempt at the end of the test
    // succeeds.
    s.faults = {{.op = Op::Connect, .kind = FaultKind::Code}};
    Reset(s);
    ASSERT_TRUE(Sony_Initialize());
    tsim::ClearCalls();
    const std::uint64_t t0 = tsim::NowMs();
    EXPECT_FALSE(Sony_ConnectFirstCamera());
    // No save folder is set after a refused Connect, and the copied info is released, since no
    // device goes with it.
    EXPECT_EQ(Ops(), (std::vector{Op::EnumCameraObjects, Op::CreateCameraObjectInfo, Op::CameraListRelease, Op::Connect,
                                  Op::CameraInfoRelease}));
    // The refusal returns at once, without entering the wait for the camera.
    EXPECT_EQ(tsim::NowMs(), t0);
    EXPECT_EQ(tsim::LiveObjects().cameraInfos, 0);
    EXPECT_FALSE(Sony_IsConnected());

    // Nothing is held, so there is nothing to close.
    tsim::ClearCalls();
    Sony_Disconnect();
    EXPECT_TRUE(tsim::Calls().empty());

    // The next attempt starts clean.
    EXPECT_TRUE(Sony_ConnectFirstCamera());
}

TEST_F(Connect, FailedCopyOfTheCameraInfo) {
    tsim::Scenario s = Cameras({"TSRN-1"});
    s.faults = {{.op = Op::CreateCameraObjectInfo, .kind = FaultKind::NullOut}};
    Reset(s);
    ASSERT_TRUE(Sony_Initialize());
    tsim::ClearCalls();
    EXPECT_FALSE(Sony_ConnectFirstCamera());
    // The list is released although the copy failed. No info release follows, as no info was
    // handed out.
    EXPECT_EQ(Ops(), (std::vector{Op::EnumCameraObjects, Op::CreateCameraObjectInfo, Op::CameraListRelease}));
    ExpectNoTransientObjects();
    EXPECT_TRUE(Sony_ConnectFirstCamera());
}

// The device opened is left open: not waited for, not closed.
TEST_F(Connect, RefusedSaveFolderReturnsAtOnceAndLeavesTheDeviceOpen) {
    tsim::Scenario s = Cameras({"TSRN-1"});
    s.faults = {{.op = Op::SetSaveInfo, .kind = FaultKind::Code}};
    Reset(s);
    ASSERT_TRUE(Sony_Initialize());
    tsim::ClearCalls();
    const std::uint64_t t0 = tsim::NowMs();
    EXPECT_FALSE(Sony_ConnectFirstCamera());
    EXPECT_EQ(tsim::NowMs(), t0) << "no sleep after the refusal";
    EXPECT_EQ(Ops(), (std::vector{Op::EnumCameraObjects, Op::CreateCameraObjectInfo, Op::CameraListRelease, Op::Connect,
                                  Op::SetSaveInfo}));
    // Connect itself succeeded, so there is a handle; it is kept to check that Sony_Disconnect
    // later closes this same device.
    const std::int64_t handle = LastHandle();
    EXPECT_EQ(tsim::LiveObjects().devices, 1);
    EXPECT_EQ(tsim::LiveObjects().cameraInfos, 1);
    EXPECT_FALSE(Sony_IsConnected());

    // The camera's confirmation, when it comes, makes the library live.
    tsim::SleepFor(50);
    // No time has passed since Connect, so the 50 ms just slept reach the camera's confirmation
    // exactly.
    EXPECT_TRUE(Sony_IsConnected());
    // Reading a property needs the handle as well as the flag, which shows that the library kept
    // the device despite returning false.
    EXPECT_EQ(Sony_GetIsoRaw(), 100);

    tsim::ClearCalls();
    Sony_Disconnect();
    EXPECT_EQ(Ops(), (std::vector{Op::Disconnect, Op::ReleaseDevice, Op::CameraInfoRelease}));
    EXPECT_EQ(tsim::Calls().at(0).handle, handle);
    EXPECT_EQ(tsim::LiveObjects().devices, 0);
    EXPECT_EQ(tsim::LiveObjects().cameraInfos, 0);
}

// The wait polls 50 times, 100 ms apart, then reads the flag once more.
TEST_F(Connect, WaitForTheCamera) {
    // waitedMs is the virtual time the whole connect takes, always a multiple of the 100 ms poll.
    struct Case {
        std::uint32_t confirmAfterMs;
        bool connected;
        std::uint64_t waitedMs;
    };
    // Even a confirmation after 0 ms costs one sleep, as the flag is still down at the first read.
    // One after 101 ms is missed at 100 and seen at 200. The fiftieth sleep ends at 5000, where
    // the last read still finds a confirmation due at 5000; one due at 5001 comes too late.
    const Case cases[] = {
        {0, true, 100},     {1, true, 100},     {100, true, 100},    {101, true, 200},
        {4999, true, 5000}, {5000, true, 5000}, {5001, false, 5000}, {60000, false, 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.confirmAfterMs);
        tsim::Scenario s = Cameras({"TSRN-1"});
        s.timing.connectMs = c.confirmAfterMs;
        Reset(s);
        ASSERT_TRUE(Sony_Initialize());
        tsim::ClearCalls();
        const std::uint64_t t0 = tsim::NowMs();
        EXPECT_EQ(Sony_ConnectFirstCamera(), c.connected);
        EXPECT_EQ(tsim::NowMs() - t0, c.waitedMs);
        // One attempt only: nothing is retried while waiting.
        EXPECT_EQ(Ops(), (std::vector{Op::EnumCameraObjects, Op::CreateCameraObjectInfo, Op::CameraListRelease,
                                      Op::Connect, Op::SetSaveInfo}));
        // The device stays open after a timeout too; the library does not close it when the wait
        // runs out.
        EXPECT_EQ(tsim::LiveObjects().devices, 1);
        if (!c.connected) {
            // A late confirmation still makes the library live.
            tsim::SleepFor(c.confirmAfterMs);
            // The 5000 ms already waited come on top of this sleep, so the confirmation is surely
            // past.
            EXPECT_TRUE(Sony_IsConnected());
            // The property can be read, so the handle was kept through the failed connect.
            EXPECT_EQ(Sony_GetFocusMode(), 1);
        }
    }
}

TEST_F(Connect, CameraAlreadyUpWhenTheWaitStartsCostsNoSleep) {
    tsim::Scenario s = Cameras({"TSRN-1"});
    // The confirmation arrives while Connect is still running. A library that lowered its flag
    // after the call returned would lose it and wait in vain.
    s.timing.connectBeforeReturn = true;
    Reset(s);
    ASSERT_TRUE(Sony_Initialize());
    const std::uint64_t t0 = tsim::NowMs();
    EXPECT_TRUE(Sony_ConnectFirstCamera());
    // Zero, because the flag is read before the first sleep.
    EXPECT_EQ(tsim::NowMs() - t0, 0u);
}

TEST_F(Connect, ConnectResetsTheCounters) {
    Reset(Cameras({"TSRN-1"}));
    ASSERT_NO_FATAL_FAILURE(ConnectLive());
    tsim::Fire(Notice(NoticeKind::Warning, 0x00020011));
    tsim::Fire(Notice(NoticeKind::Download));
    // Takes the connection down. Without this the next connect would find the library live and
    // return true with the counts untouched.
    tsim::Fire(Notice(NoticeKind::Error));
    // The error alone does not clear the count, so the zeros below come from the connect.
    ASSERT_EQ(Sony_GetCapturedCount(), 1);
    ASSERT_TRUE(Sony_ConnectFirstCamera());
    EXPECT_EQ(Sony_GetCapturedCount(), 0);
    EXPECT_EQ(Sony_GetDownloadCount(), 0);
}

// A device still held (down, or never confirmed) is closed before the new
// Connect: overwriting its handle would leak it, and the camera would stay busy.
TEST_F(Connect, HeldDeviceIsClosedBeforeTheNextConnect) {
    // leaveHeld brings the connection down without closing its device.
    struct Case {
        const char* name;
        std::function<void()> leaveHeld;
    };
    const Case cases[] = {
        {"after an SDK error", [] { tsim::Fire(Notice(NoticeKind::Error)); }},
        {"after the connection was lost", [] { tsim::Fire(Notice(NoticeKind::Disconnected)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(Cameras({"TSRN-1"}));
        ASSERT_NO_FATAL_FAILURE(ConnectLive());
        const std::int64_t old = LastHandle();
        c.leaveHeld();
        ASSERT_FALSE(Sony_IsConnected());

        tsim::ClearCalls();
        ASSERT_TRUE(Sony_ConnectCameraByModel(W("TSRN-1")));
        // The old info is released only once the enumeration has found a camera, and before the
        // new copy is made. The old device is closed after the list is gone and just before the
        // new Connect, so the camera is free by then.
        EXPECT_EQ(Ops(), (std::vector{Op::EnumCameraObjects, Op::CameraInfoRelease, Op::CreateCameraObjectInfo,
                                      Op::CameraListRelease, Op::Disconnect, Op::ReleaseDevice, Op::Connect,
                                      Op::SetSaveInfo}));
        EXPECT_EQ(CallsOf(Op::Disconnect).at(0).handle, old);
        EXPECT_EQ(CallsOf(Op::ReleaseDevice).at(0).handle, old);
        // The new connection has a handle of its own, so the checks on the old one cannot pass by
        // coincidence.
        EXPECT_NE(LastHandle(), old);
        EXPECT_EQ(CallsOf(Op::SetSaveInfo).at(0).handle, LastHandle());
        // One device, not two: the old one was really closed and not merely forgotten.
        EXPECT_EQ(tsim::LiveObjects().devices, 1);
        EXPECT_EQ(tsim::LiveObjects().cameraInfos, 1);
    }
}

TEST_F(Connect, NeverConfirmedDeviceIsClosedBeforeTheNextConnect) {
    tsim::Scenario s = Cameras({"TSRN-1"});
    // Far beyond the 5000 ms wait, so both attempts in this test time out and return false.
    s.timing.connectMs = 60'000;
    Reset(s);
    ASSERT_TRUE(Sony_Initialize());
    ASSERT_FALSE(Sony_ConnectFirstCamera());
    const std::int64_t old = LastHandle();
    tsim::ClearCalls();
    EXPECT_FALSE(Sony_ConnectFirstCamera());
    // The first device never came up, yet its handle was kept and is closed here.
    EXPECT_EQ(CallsOf(Op::Disconnect).at(0).handle, old);
    EXPECT_EQ(CallsOf(Op::ReleaseDevice).at(0).handle, old);
    // What is left is the device of the second attempt, itself unconfirmed but still held.
    EXPECT_EQ(tsim::LiveObjects().devices, 1);
    EXPECT_EQ(tsim::LiveObjects().cameraInfos, 1);
}

// A connect that fails at selection leaves the earlier connection as it was.
TEST_F(Connect, FailedSelectionKeepsTheHeldConnection) {
    Reset(Cameras({"TSRN-1", "TSRN-7M4"}));
    ASSERT_NO_FATAL_FAILURE(ConnectLive());
    const std::int64_t handle = LastHandle();
    // Lowers the flag while the device stays held, so the next connect makes a real attempt.
    tsim::Fire(Notice(NoticeKind::Error));

    tsim::ClearCalls();
    EXPECT_FALSE(Sony_ConnectCameraByModel(W("QX-B1")));
    // No info release, disconnect or device release: the held connection is not touched until a
    // camera has been selected.
    EXPECT_EQ(Ops(), (std::vector{Op::EnumCameraObjects, Op::CameraListRelease}));
    EXPECT_EQ(tsim::LiveObjects().cameraInfos, 1);
    EXPECT_EQ(tsim::LiveObjects().devices, 1);

    // Still the same device: it comes back, and Disconnect closes that one.
    tsim::Fire(Notice(NoticeKind::Connected));
    EXPECT_EQ(Sony_GetIsoRaw(), 100);
    // The property was read through the old handle, so the failed attempt has not replaced it.
    EXPECT_EQ(CallsOf(Op::GetSelectDeviceProperties).at(0).handle, handle);
    tsim::ClearCalls();
    Sony_Disconnect();
    EXPECT_EQ(CallsOf(Op::Disconnect).at(0).handle, handle);
}

TEST_F(Connect, SetSavePath) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(ConnectLive());
    const std::int64_t handle = LastHandle();
    EXPECT_TRUE(Sony_SetSavePath(dir.Wide().c_str()));
    const auto calls = tsim::Calls();
    // Checked before calls[0] is used; it also shows that the path is set with a single SDK call.
    ASSERT_EQ(calls.size(), 1u);
    const auto a = Args(calls[0]);
    EXPECT_EQ(calls[0].op, Op::SetSaveInfo);
    EXPECT_EQ(a["handle"], handle);
    EXPECT_EQ(a["folder"], testsupport::Utf8(dir.Wide()));
    // Prefix and start number are the same as those a connect passes; only the folder differs.
    EXPECT_EQ(a["prefix"], "");
    EXPECT_EQ(a["start"], -1);
    EXPECT_EQ(tsim::SaveFolder(0), dir.Wide());

    tsim::ClearCalls();
    // Refused without an SDK call, so the folder set before stays in force.
    EXPECT_FALSE(Sony_SetSavePath(nullptr));
    EXPECT_FALSE(Sony_SetSavePath(W("")));
    EXPECT_TRUE(tsim::Calls().empty());
    EXPECT_EQ(tsim::SaveFolder(0), dir.Wide());

    // The folder is not remembered: a new connection starts at the default.
    Sony_Disconnect();
    ASSERT_TRUE(Sony_ConnectFirstCamera());
    EXPECT_EQ(tsim::SaveFolder(0), kDefaultFolder);
}

TEST_F(Connect, SetSavePathRefusedBySdk) {
    ASSERT_NO_FATAL_FAILURE(ConnectLive());
    // The count includes calls made before the fault was added: the connect's own SetSaveInfo was
    // the first, so the second is the one from Sony_SetSavePath.
    tsim::AddFault({.op = Op::SetSaveInfo, .nth = 2});
    EXPECT_FALSE(Sony_SetSavePath(W("/somewhere")));
    // ConnectLive cleared the log, so this one call is the refused one and it was not retried.
    EXPECT_EQ(tsim::CallCount(Op::SetSaveInfo), 1u);
    // A refused folder does not bring the connection down.
    EXPECT_TRUE(Sony_IsConnected());
}

} // namespace
} // namespace unittest
