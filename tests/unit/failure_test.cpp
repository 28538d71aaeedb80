// Why a call failed: every reason each exported function can give, with the
// SDK's code beside a refusal; per thread.
#include "tests/unit/unit_support.h"

#include <functional>
#include <thread>

namespace unittest {
namespace {

using tsim::FaultKind;
using tsim::Op;

// Checks, for one exported call at a time, the failure reason and SDK code that the calling thread
// reads afterwards. The main test is a table: each row names a starting state, the simulator
// faults to arm, the call, and the expected answer, reason and code. The loop brings the library
// to that state, arms the faults, plants a different reason and only then makes the call, so a
// call that leaves the reason untouched is caught. The smaller tests cover real readings of -1,
// repeated reading, the reasons' names, and the separation between threads.
class Failures : public UnitTest {};

// How far the loop takes the library before the call: not initialised, initialised only,
// connected, or connected and then told by a notification that the link is gone.
enum class Start { Fresh, Initialised, Live, Lost };

struct ReasonCase {
    const char* name;
    Start start;
    std::vector<tsim::Fault> faults; // nth counts from the call under test on
    // Functions that answer with a number are wrapped in a comparison, such as a reading that must
    // differ from -1, so that success has one meaning across the table.
    std::function<bool()> call;      // true: the call answered success
    bool succeeds;
    TessarinFailure reason;
    // Stays 0 unless the SDK gave a code. A refusal can have 0 too, for instance when the SDK
    // hands back no list or a null record instead of an error.
    std::uint32_t sdkCode = 0;
    tsim::Timing timing = {};
};

// Rows that only need some refusal take the default code. Rows that pass their own can tell which
// of several SDK calls the reported code came from.
tsim::Fault Refuse(Op op, std::uint32_t nth = 1, std::uint32_t code = 0x8411) {
    return tsim::Fault{.op = op, .kind = FaultKind::Code, .nth = nth, .code = code};
}
// For failures that show in what the SDK hands back, not in an error code. Every row armed only
// through this helper therefore expects an SDK code of 0, even where the reason is a refusal.
tsim::Fault Kind(Op op, FaultKind kind, std::int32_t index = -1) {
    return tsim::Fault{.op = op, .kind = kind, .index = index};
}

tsim::Timing PropertiesNeverChange() {
    tsim::Timing t;
    // With a negative time the simulated camera accepts a new value but never shows it, so a
    // setter that reads back for confirmation gives up with kNotConfirmed.
    t.propertyMs = -1;
    return t;
}
tsim::Timing NoConnectionNotice() {
    tsim::Timing t;
    // Puts the connection notice 60000 ms away, longer than the connect functions wait, so they
    // end with kNoNotice although the SDK accepted the connection.
    t.connectMs = 60000;
    return t;
}

// A length of 0 also makes the buffer null, so ModelAt(0, 0) covers the missing buffer. The length
// must not exceed 32, the size of the local buffer the library writes into.
bool ModelAt(std::int32_t index, std::int32_t length = 32) {
    TessarinChar buffer[32];
    return Sony_GetCameraModelAt(index, length > 0 ? buffer : nullptr, length);
}
bool SerialAt(std::int32_t index) {
    TessarinChar buffer[32];
    return Tessarin_GetCameraSerialAt(index, buffer, 32);
}
// Gives functions without a result the bool the table needs. It answers true whatever happened, so
// for these rows the real check is the reason read afterwards.
bool Done(void (*f)()) {
    f();
    return true;
}
void Ignore(const TessarinChar*, void*) {}
void IgnoreEvent(const TessarinEvent*, void*) {}

constexpr auto kNone = TESSARIN_FAILURE_NONE;
constexpr auto kNotInitialised = TESSARIN_FAILURE_NOT_INITIALISED;
constexpr auto kNotConnected = TESSARIN_FAILURE_NOT_CONNECTED;
constexpr auto kBadArgument = TESSARIN_FAILURE_BAD_ARGUMENT;
constexpr auto kNoSuchCamera = TESSARIN_FAILURE_NO_SUCH_CAMERA;
constexpr auto kRefused = TESSARIN_FAILURE_SDK_REFUSED;
constexpr auto kNotConfirmed = TESSARIN_FAILURE_NOT_CONFIRMED;
constexpr auto kNoNotice = TESSARIN_FAILURE_NO_CONNECTION_NOTICE;

// Arguments are judged before state: a negative index or an empty model name on a fresh library,
// and an empty save path without a connection, give kBadArgument and not the state's own reason.
// After that comes the state, then what the SDK answered.
TEST_F(Failures, EveryReasonOfEveryFunction) {
    // -1 is what the getter answers on failure. The camera could report the same value, which is
    // why the reason is checked separately.
    const auto iso = [] { return Sony_GetIsoRaw() != -1; };
    const auto first = [] { return Sony_ConnectFirstCamera(); };
    // The model must be the one given to Cameras in the loop below, or the success rows would end
    // in kNoSuchCamera.
    const auto byModel = [] { return Sony_ConnectCameraByModel(W("TSRN-1")); };
    // This serial has to belong to the camera that Cameras sets up, as the first row using it
    // expects to connect.
    const auto bySerial = [] { return Tessarin_ConnectCameraBySerial(W("SN692581")); };
    // In the Shoot rows the first SetDeviceProperty is the half-press, SendCommand 1 and 2 are
    // press and lift, and the second SetDeviceProperty is the final release. With the press
    // refused as 0x8102 and the release as 0x8109, the call reports 0x8102: the clean-up must not
    // overwrite the cause. SetIso tolerates one refused read while confirming, and when every read
    // is refused it reports kNotConfirmed, not a refusal. Null records are a refusal when
    // connecting to the first camera, but simply no match when searching by model.
    const ReasonCase cases[] = {
        {"Initialize", Start::Fresh, {}, Sony_Initialize, true, kNone},
        {"Initialize, again", Start::Initialised, {}, Sony_Initialize, true, kNone},
        {"Initialize, refused", Start::Fresh, {Kind(Op::Init, FaultKind::False)}, Sony_Initialize, false, kRefused, 0},
        {"Release", Start::Live, {}, [] { return Done(Sony_Release); }, true, kNone},
        {"Release, fresh", Start::Fresh, {}, [] { return Done(Sony_Release); }, true, kNone},
        {"Disconnect", Start::Live, {}, [] { return Done(Sony_Disconnect); }, true, kNone},
        {"Disconnect, refused by the SDK", Start::Live, {Refuse(Op::Disconnect)}, [] { return Done(Sony_Disconnect); },
         true, kNone},

        {"GetCameraCount", Start::Initialised, {}, [] { return Sony_GetCameraCount() == 1; }, true, kNone},
        {"GetCameraCount, none attached", Start::Initialised, {Kind(Op::EnumCameraObjects, FaultKind::ZeroCount)},
         [] { return Sony_GetCameraCount() == 0; }, true, kNone},
        {"GetCameraCount, fresh", Start::Fresh, {}, [] { return Sony_GetCameraCount() != -1; }, false,
         kNotInitialised},
        {"GetCameraCount, refused", Start::Initialised, {Refuse(Op::EnumCameraObjects, 1, 0x8123)},
         [] { return Sony_GetCameraCount() != -1; }, false, kRefused, 0x8123},
        {"GetCameraCount, no list", Start::Initialised, {Kind(Op::EnumCameraObjects, FaultKind::NullOut)},
         [] { return Sony_GetCameraCount() != -1; }, false, kRefused, 0},

        {"GetCameraModelAt", Start::Initialised, {}, [] { return ModelAt(0); }, true, kNone},
        {"GetCameraModelAt, null buffer", Start::Initialised, {}, [] { return ModelAt(0, 0); }, false, kBadArgument},
        {"GetCameraModelAt, index -1", Start::Initialised, {}, [] { return ModelAt(-1); }, false, kBadArgument},
        {"GetCameraModelAt, bad argument before not initialised", Start::Fresh, {}, [] { return ModelAt(-1); },
         false, kBadArgument},
        {"GetCameraModelAt, fresh", Start::Fresh, {}, [] { return ModelAt(0); }, false, kNotInitialised},
        {"GetCameraModelAt, past the last", Start::Initialised, {}, [] { return ModelAt(1); }, false, kNoSuchCamera},
        {"GetCameraModelAt, refused", Start::Initialised, {Refuse(Op::EnumCameraObjects)}, [] { return ModelAt(0); },
         false, kRefused, 0x8411},
        {"GetCameraModelAt, null record", Start::Initialised, {Kind(Op::EnumCameraObjects, FaultKind::NullElement)},
         [] { return ModelAt(0); }, false, kRefused, 0},
        {"GetCameraModelAt, null model", Start::Initialised, {Kind(Op::EnumCameraObjects, FaultKind::NullModel)},
         [] { return ModelAt(0); }, false, kRefused, 0},
        {"GetCameraSerialAt", Start::Initialised, {}, [] { return SerialAt(0); }, true, kNone},
        {"GetCameraSerialAt, fresh", Start::Fresh, {}, [] { return SerialAt(0); }, false, kNotInitialised},
        {"GetCameraSerialAt, past the last", Start::Initialised, {}, [] { return SerialAt(3); }, false,
         kNoSuchCamera},
        {"GetCameraSerialAt, refused", Start::Initialised, {Refuse(Op::EnumCameraObjects)},
         [] { return SerialAt(0); }, false, kRefused, 0x8411},

        {"ConnectFirstCamera", Start::Initialised, {}, first, true, kNone},
        {"ConnectFirstCamera, live", Start::Live, {}, first, true, kNone},
        {"ConnectFirstCamera, fresh", Start::Fresh, {}, first, false, kNotInitialised},
        {"ConnectFirstCamera, none attached", Start::Initialised, {Kind(Op::EnumCameraObjects, FaultKind::ZeroCount)},
         first, false, kNoSuchCamera},
        {"ConnectFirstCamera, enumeration refused", Start::Initialised, {Refuse(Op::EnumCameraObjects, 1, 0x8124)},
         first, false, kRefused, 0x8124},
        {"ConnectFirstCamera, no list", Start::Initialised, {Kind(Op::EnumCameraObjects, FaultKind::NullOut)}, first,
         false, kRefused, 0},
        {"ConnectFirstCamera, null record", Start::Initialised,
         {Kind(Op::EnumCameraObjects, FaultKind::NullElement)}, first, false, kRefused, 0},
        {"ConnectFirstCamera, no copy", Start::Initialised, {Kind(Op::CreateCameraObjectInfo, FaultKind::NullOut)},
         first, false, kRefused, 0},
        {"ConnectFirstCamera, Connect refused", Start::Initialised, {Refuse(Op::Connect, 1, 0x8125)}, first, false,
         kRefused, 0x8125},
        {"ConnectFirstCamera, save folder refused", Start::Initialised, {Refuse(Op::SetSaveInfo, 1, 0x8126)}, first,
         false, kRefused, 0x8126},
        {"ConnectFirstCamera, no notice", Start::Initialised, {}, first, false, kNoNotice, 0, NoConnectionNotice()},
        {"ConnectFirstCamera, after a lost link", Start::Lost, {}, first, true, kNone},
        {"ConnectCameraByModel", Start::Initialised, {}, byModel, true, kNone},
        {"ConnectCameraByModel, null", Start::Live, {}, [] { return Sony_ConnectCameraByModel(nullptr); }, false,
         kBadArgument},
        {"ConnectCameraByModel, empty, fresh", Start::Fresh, {}, [] { return Sony_ConnectCameraByModel(W("")); },
         false, kBadArgument},
        {"ConnectCameraByModel, fresh", Start::Fresh, {}, byModel, false, kNotInitialised},
        {"ConnectCameraByModel, unknown model", Start::Initialised, {},
         [] { return Sony_ConnectCameraByModel(W("QX-B1")); }, false, kNoSuchCamera},
        {"ConnectCameraByModel, only null records", Start::Initialised,
         {Kind(Op::EnumCameraObjects, FaultKind::NullElement)}, byModel, false, kNoSuchCamera},
        {"ConnectCameraByModel, Connect refused", Start::Initialised, {Refuse(Op::Connect)}, byModel, false, kRefused,
         0x8411},
        {"ConnectCameraByModel, no notice", Start::Initialised, {}, byModel, false, kNoNotice, 0,
         NoConnectionNotice()},
        {"ConnectCameraBySerial", Start::Initialised, {}, bySerial, true, kNone},
        {"ConnectCameraBySerial, null", Start::Fresh, {}, [] { return Tessarin_ConnectCameraBySerial(nullptr); },
         false, kBadArgument},
        {"ConnectCameraBySerial, fresh", Start::Fresh, {}, bySerial, false, kNotInitialised},
        {"ConnectCameraBySerial, unknown serial", Start::Initialised, {},
         [] { return Tessarin_ConnectCameraBySerial(W("SN000000")); }, false, kNoSuchCamera},
        {"ConnectCameraBySerial, enumeration refused", Start::Initialised, {Refuse(Op::EnumCameraObjects)}, bySerial,
         false, kRefused, 0x8411},
        {"ConnectCameraBySerial, no copy", Start::Initialised, {Kind(Op::CreateCameraObjectInfo, FaultKind::NullOut)},
         bySerial, false, kRefused, 0},
        {"ConnectCameraBySerial, Connect refused", Start::Initialised, {Refuse(Op::Connect, 1, 0x8005)}, bySerial,
         false, kRefused, 0x8005},
        {"ConnectCameraBySerial, save folder refused", Start::Initialised, {Refuse(Op::SetSaveInfo)}, bySerial, false,
         kRefused, 0x8411},
        {"ConnectCameraBySerial, no notice", Start::Initialised, {}, bySerial, false, kNoNotice, 0,
         NoConnectionNotice()},

        {"IsConnected", Start::Live, {}, Sony_IsConnected, true, kNone},
        {"IsConnected, initialised", Start::Initialised, {}, Sony_IsConnected, false, kNotConnected},
        {"IsConnected, lost", Start::Lost, {}, Sony_IsConnected, false, kNotConnected},
        {"SetSavePath", Start::Live, {}, [] { return Sony_SetSavePath(W("/photos")); }, true, kNone},
        {"SetSavePath, null", Start::Live, {}, [] { return Sony_SetSavePath(nullptr); }, false, kBadArgument},
        {"SetSavePath, empty, not live", Start::Initialised, {}, [] { return Sony_SetSavePath(W("")); }, false,
         kBadArgument},
        {"SetSavePath, not live", Start::Initialised, {}, [] { return Sony_SetSavePath(W("/photos")); }, false,
         kNotConnected},
        {"SetSavePath, lost", Start::Lost, {}, [] { return Sony_SetSavePath(W("/photos")); }, false, kNotConnected},
        {"SetSavePath, refused", Start::Live, {Refuse(Op::SetSaveInfo, 1, 0x8002)},
         [] { return Sony_SetSavePath(W("/photos")); }, false, kRefused, 0x8002},

        {"GetIsoRaw", Start::Live, {}, iso, true, kNone},
        {"GetIsoRaw, fresh", Start::Fresh, {}, iso, false, kNotConnected},
        {"GetIsoRaw, lost", Start::Lost, {}, iso, false, kNotConnected},
        {"GetIsoRaw, refused", Start::Live, {Refuse(Op::GetSelectDeviceProperties, 1, 0x8006)}, iso, false, kRefused,
         0x8006},
        {"GetIsoRaw, no array", Start::Live, {Kind(Op::GetSelectDeviceProperties, FaultKind::NullOut)}, iso, false,
         kRefused, 0},
        {"GetIsoRaw, empty array", Start::Live, {Kind(Op::GetSelectDeviceProperties, FaultKind::ZeroCount)}, iso,
         false, kRefused, 0},
        {"GetApertureRaw, refused", Start::Live, {Refuse(Op::GetSelectDeviceProperties)},
         [] { return Sony_GetApertureRaw() != -1; }, false, kRefused, 0x8411},
        {"GetShutterSpeedRaw, lost", Start::Lost, {}, [] { return Sony_GetShutterSpeedRaw() != -1; }, false,
         kNotConnected},
        {"GetFocusMode", Start::Live, {}, [] { return Sony_GetFocusMode() == 1; }, true, kNone},
        {"GetFocusMode, refused", Start::Live, {Refuse(Op::GetSelectDeviceProperties)},
         [] { return Sony_GetFocusMode() != -1; }, false, kRefused, 0x8411},

        {"SetIso", Start::Live, {}, [] { return Sony_SetIso(400); }, true, kNone},
        {"SetIso, a read refused while confirming", Start::Live, {Refuse(Op::GetSelectDeviceProperties)},
         [] { return Sony_SetIso(400); }, true, kNone},
        {"SetIso, 0", Start::Live, {}, [] { return Sony_SetIso(0); }, false, kBadArgument},
        {"SetIso, past the mask, not live", Start::Fresh, {}, [] { return Sony_SetIso(0xFFFFFF); }, false,
         kBadArgument},
        {"SetIso, not live", Start::Initialised, {}, [] { return Sony_SetIso(400); }, false, kNotConnected},
        {"SetIso, refused", Start::Live, {Refuse(Op::SetDeviceProperty, 1, 0x8002)}, [] { return Sony_SetIso(400); },
         false, kRefused, 0x8002},
        {"SetIso, never confirmed", Start::Live, {}, [] { return Sony_SetIso(400); }, false, kNotConfirmed, 0,
         PropertiesNeverChange()},
        {"SetIso, every read refused", Start::Live,
         {tsim::Fault{.op = Op::GetSelectDeviceProperties, .sticky = true}}, [] { return Sony_SetIso(400); }, false,
         kNotConfirmed},
        {"SetFocusMode", Start::Live, {}, [] { return Sony_SetFocusMode(0); }, true, kNone},
        {"SetFocusMode, 2", Start::Live, {}, [] { return Sony_SetFocusMode(2); }, false, kBadArgument},
        {"SetFocusMode, -1, not live", Start::Initialised, {}, [] { return Sony_SetFocusMode(-1); }, false,
         kBadArgument},
        {"SetFocusMode, lost", Start::Lost, {}, [] { return Sony_SetFocusMode(0); }, false, kNotConnected},
        {"SetFocusMode, refused", Start::Live, {Refuse(Op::SetDeviceProperty)}, [] { return Sony_SetFocusMode(0); },
         false, kRefused, 0x8411},
        {"SetFocusMode, never confirmed", Start::Live, {}, [] { return Sony_SetFocusMode(0); }, false, kNotConfirmed,
         0, PropertiesNeverChange()},

        {"Shoot", Start::Live, {}, Sony_Shoot, true, kNone},
        {"Shoot, not live", Start::Initialised, {}, Sony_Shoot, false, kNotConnected},
        {"Shoot, half-press refused", Start::Live, {Refuse(Op::SetDeviceProperty, 1, 0x8101)}, Sony_Shoot, false,
         kRefused, 0x8101},
        {"Shoot, press refused: its code, not the release's", Start::Live,
         {Refuse(Op::SendCommand, 1, 0x8102), Refuse(Op::SetDeviceProperty, 2, 0x8109)}, Sony_Shoot, false, kRefused,
         0x8102},
        {"Shoot, lift refused", Start::Live, {Refuse(Op::SendCommand, 2, 0x8103)}, Sony_Shoot, false, kRefused,
         0x8103},
        {"Shoot, last release refused: ignored", Start::Live, {Refuse(Op::SetDeviceProperty, 2)}, Sony_Shoot, true,
         kNone},
        {"ShootMF", Start::Live, {}, Sony_ShootMF, true, kNone},
        {"ShootMF, lost", Start::Lost, {}, Sony_ShootMF, false, kNotConnected},
        {"ShootMF, press refused", Start::Live, {Refuse(Op::SendCommand, 1, 0x8104)}, Sony_ShootMF, false, kRefused,
         0x8104},
        {"ShootMF, lift refused", Start::Live, {Refuse(Op::SendCommand, 2, 0x8105)}, Sony_ShootMF, false, kRefused,
         0x8105},
        {"AutoFocusPulse", Start::Live, {}, Sony_AutoFocusPulse, true, kNone},
        {"AutoFocusPulse, fresh", Start::Fresh, {}, Sony_AutoFocusPulse, false, kNotConnected},
        {"AutoFocusPulse, half-press refused", Start::Live, {Refuse(Op::SetDeviceProperty, 1, 0x8106)},
         Sony_AutoFocusPulse, false, kRefused, 0x8106},
        {"AutoFocusPulse, release refused", Start::Live, {Refuse(Op::SetDeviceProperty, 2, 0x8107)},
         Sony_AutoFocusPulse, false, kRefused, 0x8107},

        {"GetCapturedCount", Start::Fresh, {}, [] { return Sony_GetCapturedCount() == 0; }, true, kNone},
        {"ResetCapturedCount", Start::Fresh, {}, [] { return Done(Sony_ResetCapturedCount); }, true, kNone},
        {"GetDownloadCount", Start::Lost, {}, [] { return Sony_GetDownloadCount() == 0; }, true, kNone},
        {"ResetDownloadCount", Start::Fresh, {}, [] { return Done(Sony_ResetDownloadCount); }, true, kNone},
        {"SetDebugListener", Start::Fresh, {},
         [] {
             // Attaches a real function first, so the row covers both setting and clearing, and
             // leaves no listener behind for the rows after it.
             Tessarin_SetDebugListener(&Ignore, nullptr);
             Tessarin_SetDebugListener(nullptr, nullptr);
             return true;
         },
         true, kNone},
        {"SetEventListener", Start::Fresh, {},
         [] {
             Tessarin_SetEventListener(&IgnoreEvent, nullptr);
             Tessarin_SetEventListener(nullptr, nullptr);
             return true;
         },
         true, kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One camera is attached, which makes index 0 the only valid one: ModelAt(1) and
        // SerialAt(3) are past the end, and the expected camera count is 1.
        tsim::Scenario s = Cameras({"TSRN-1"});
        // The timing already applies while the row is being set up. A row using NoConnectionNotice
        // must therefore start at Initialised, since the connection needed for Live or Lost would
        // itself fail.
        s.timing = c.timing;
        Reset(s);
        if (c.start != Start::Fresh) {
            // ASSERT in the set-up ends the whole test, rows still to come included, whereas the
            // EXPECTs on the result below let the loop go on.
            ASSERT_TRUE(Sony_Initialize());
        }
        if (c.start == Start::Live || c.start == Start::Lost) {
            ASSERT_TRUE(Sony_ConnectFirstCamera());
        }
        if (c.start == Start::Lost) {
            // Fired after a successful connection, so the library has been live and learns of the
            // loss only from the notification, without any call to Sony_Disconnect.
            tsim::Fire(Notice(tsim::NoticeKind::Disconnected, 0x8100));
        }
        for (tsim::Fault f : c.faults) {
            // A row counts from the call under test, the simulator from its own call count, so
            // calls made during set-up are added. If connecting has already called SetSaveInfo
            // once, a row's nth of 1 becomes 2. The loop variable is a copy, so the table itself
            // stays as written.
            f.nth += static_cast<std::uint32_t>(tsim::CallCount(f.op));
            tsim::AddFault(f);
        }
        // A reason left by an earlier call (no SDK call), other than the one
        // expected, so that a call leaving it alone shows.
        if (c.reason == kBadArgument) {
            (void)Sony_IsConnected();
            // Sony_IsConnected leaves kNone on a live library and kNotConnected otherwise; either
            // differs from the kBadArgument the row expects.
            ASSERT_NE(Tessarin_GetLastFailure(), kBadArgument);
        } else {
            // An ISO of 0 is rejected for its value in any starting state, and no SDK call is
            // made, so it does not use up a fault armed just above.
            EXPECT_FALSE(Sony_SetIso(0));
            ASSERT_EQ(Tessarin_GetLastFailure(), kBadArgument);
        }
        // No other library call may come between this and the two reads below, because a
        // successful call such as Sony_IsConnected replaces the reason.
        EXPECT_EQ(c.call(), c.succeeds);
        EXPECT_EQ(Tessarin_GetLastFailure(), c.reason) << Tessarin_FailureName(Tessarin_GetLastFailure());
        EXPECT_EQ(Tessarin_GetLastSdkError(), c.sdkCode);
        // Has to come after the reads: releasing succeeds and so sets the reason back to kNone.
        Sony_Release();
    }
}

// A value of -1 the camera really reports is no failure.
TEST_F(Failures, AReadingOfMinusOneIsNotAFailure) {
    tsim::Scenario s = Cameras({"TSRN-1"});
    // As a signed 32-bit number 0xFFFFFFFF is -1. The shutter value 0x1FFFFFFFF is wider, but its
    // low 32 bits are again 0xFFFFFFFF, so it reads as -1 too.
    s.cameras[0].properties = {{tsim::kPropIso, 0xFFFFFFFFULL}, {tsim::kPropShutterSpeed, 0x1FFFFFFFFULL}};
    ASSERT_NO_FATAL_FAILURE(ConnectLiveOn(s));
    EXPECT_EQ(Sony_GetIsoRaw(), -1);
    EXPECT_EQ(Tessarin_GetLastFailure(), kNone);
    EXPECT_EQ(Sony_GetShutterSpeedRaw(), -1);
    EXPECT_EQ(Tessarin_GetLastFailure(), kNone);
    // With the link gone the getter answers the same -1, and now only the reason tells the failure
    // from the reading before.
    tsim::Fire(Notice(tsim::NoticeKind::Disconnected, 0));
    EXPECT_EQ(Sony_GetIsoRaw(), -1);
    EXPECT_EQ(Tessarin_GetLastFailure(), kNotConnected);
}

// Reading the reason does not change it.
TEST_F(Failures, ReadingTheReasonLeavesIt) {
    // No earlier enumeration has been made, so an nth of 1 needs no adjusting here.
    // Sony_Initialize does not enumerate, which leaves the fault for Sony_GetCameraCount.
    tsim::AddFault(tsim::Fault{.op = Op::EnumCameraObjects, .nth = 1, .code = 0x8777});
    ASSERT_TRUE(Sony_Initialize());
    EXPECT_EQ(Sony_GetCameraCount(), -1);
    // Two rounds, because a getter that cleared what it returned would still pass the first one.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Tessarin_GetLastFailure(), kRefused);
        EXPECT_EQ(Tessarin_GetLastSdkError(), 0x8777U);
        EXPECT_STREQ(Tessarin_FailureName(Tessarin_GetLastFailure()), "sdk_refused");
    }
}

TEST_F(Failures, Names) {
    // The last three values lie outside the enumeration, just past its end and below zero. They
    // must give a printable text, not a null pointer or a read outside a table.
    const std::pair<std::int32_t, const char*> names[] = {
        {kNone, "none"},
        {kNotInitialised, "not_initialised"},
        {kNotConnected, "not_connected"},
        {kBadArgument, "bad_argument"},
        {kNoSuchCamera, "no_such_camera"},
        {kRefused, "sdk_refused"},
        {kNotConfirmed, "not_confirmed"},
        {kNoNotice, "no_connection_notice"},
        {8, "unknown"},
        {-1, "unknown"},
        {INT32_MIN, "unknown"},
    };
    for (const auto& [reason, name] : names) {
        EXPECT_STREQ(Tessarin_FailureName(reason), name) << reason;
    }
}

// Another thread's failure does not show on this one, nor this one's there;
// a thread that has made no call sees none.
TEST_F(Failures, PerThread) {
    // Plants a reason on this thread that differs from both values the other thread should see, so
    // a shared variable would show in either direction.
    EXPECT_FALSE(Sony_SetIso(0));
    ASSERT_EQ(Tessarin_GetLastFailure(), kBadArgument);
    // The starting values are all different from the expected ones, so a variable the thread
    // failed to write cannot pass.
    std::int32_t before = -1;
    std::int32_t after = -1;
    std::uint32_t code = 1;
    std::thread other([&] {
        before = Tessarin_GetLastFailure();
        // The library has not been initialised yet, so the count fails with kNotInitialised and
        // there is no SDK code to go with it.
        EXPECT_EQ(Sony_GetCameraCount(), -1);
        after = Tessarin_GetLastFailure();
        code = Tessarin_GetLastSdkError();
    });
    // The thread writes these locals by reference; joining first makes its writes visible and
    // keeps them from being read too early.
    other.join();
    EXPECT_EQ(before, kNone);
    EXPECT_EQ(after, kNotInitialised);
    EXPECT_EQ(code, 0U);
    EXPECT_EQ(Tessarin_GetLastFailure(), kBadArgument);

    // And the SDK's threads: a listener's calls there leave the host's reason.
    ASSERT_NO_FATAL_FAILURE(ConnectLive());
    std::int32_t inListener = -1;
    // The listener makes a library call of its own, which sets a reason on the thread it runs on,
    // and hands that reason back through the context pointer.
    Tessarin_SetEventListener(
        [](const TessarinEvent*, void* context) {
            (void)Sony_IsConnected();
            *static_cast<std::int32_t*>(context) = Tessarin_GetLastFailure();
        },
        &inListener);
    // Planted after connecting, since a successful connection would have cleared it. Only 0 and 1
    // are accepted as focus modes, so 5 fails on its argument.
    EXPECT_FALSE(Sony_SetFocusMode(5));
    // Posted and then waited for, so that the notification arrives on the simulator's thread. If
    // the listener ran on this thread, its Sony_IsConnected would replace the kBadArgument that
    // the last check expects.
    tsim::Post(Notice(tsim::NoticeKind::Disconnected, 0), 10);
    tsim::SleepFor(10);
    EXPECT_EQ(inListener, kNotConnected);
    EXPECT_EQ(Tessarin_GetLastFailure(), kBadArgument);
    // The context points at a local of this test, so the listener is detached before that variable
    // goes out of scope.
    Tessarin_SetEventListener(nullptr, nullptr);
}

} // namespace
} // namespace unittest
