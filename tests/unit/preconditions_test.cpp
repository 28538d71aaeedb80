// Every function with a precondition fails without touching the SDK when it
// does not hold, in each state where it does not hold.
#include "tests/unit/unit_support.h"

#include <functional>
#include <ostream>

namespace unittest {
namespace {

// Ordered from weakest to strongest, since a live connection implies an initialised SDK. The same
// values say what a function requires and, in State, what a state provides. No entry of kStates
// provides Live, so the functions that need it are checked in every state.
enum class Needs { Nothing, Initialised, Live };

struct Guarded {
    const char* name;
    Needs needs;
    std::function<bool()> failedQuietly; // called with the call log empty
};

// The buffer is filled with x beforehand, so even an empty string written on failure would show:
// its terminator would replace buffer[0].
bool ModelAtFailsUntouched() {
    SCRSDK::CrChar buffer[8] = {W('x'), W('x'), W('x'), W('x'), W('x'), W('x'), W('x'), 0};
    return !Sony_GetCameraModelAt(0, buffer, 8) && buffer[0] == W('x');
}

// Built once and kept for the whole run. Each entry returns true when its function gave the
// failure value, -1 or false. The Nothing entries instead check the answer expected without a
// connection, such as a count of 0, as no state takes a picture.
const std::vector<Guarded>& AllFunctions() {
    static const std::vector<Guarded> all = {
        {"GetCameraCount", Needs::Initialised, [] { return Sony_GetCameraCount() == -1; }},
        {"GetCameraModelAt", Needs::Initialised, ModelAtFailsUntouched},
        {"ConnectFirstCamera", Needs::Initialised, [] { return !Sony_ConnectFirstCamera(); }},
        {"ConnectCameraByModel", Needs::Initialised, [] { return !Sony_ConnectCameraByModel(W("TSRN-1")); }},
        {"SetSavePath", Needs::Live, [] { return !Sony_SetSavePath(W("/tmp")); }},
        {"GetApertureRaw", Needs::Live, [] { return Sony_GetApertureRaw() == -1; }},
        {"GetShutterSpeedRaw", Needs::Live, [] { return Sony_GetShutterSpeedRaw() == -1; }},
        {"GetIsoRaw", Needs::Live, [] { return Sony_GetIsoRaw() == -1; }},
        {"GetFocusMode", Needs::Live, [] { return Sony_GetFocusMode() == -1; }},
        {"SetIso", Needs::Live, [] { return !Sony_SetIso(200); }},
        {"SetFocusMode", Needs::Live, [] { return !Sony_SetFocusMode(0); }},
        {"Shoot", Needs::Live, [] { return !Sony_Shoot(); }},
        {"ShootMF", Needs::Live, [] { return !Sony_ShootMF(); }},
        {"AutoFocusPulse", Needs::Live, [] { return !Sony_AutoFocusPulse(); }},
        // No precondition, and never an SDK call.
        {"IsConnected", Needs::Nothing, [] { return !Sony_IsConnected(); }},
        {"GetCapturedCount", Needs::Nothing, [] { return Sony_GetCapturedCount() == 0; }},
        {"GetDownloadCount", Needs::Nothing, [] { return Sony_GetDownloadCount() == 0; }},
        {"ResetCapturedCount", Needs::Nothing,
         [] {
             // Nothing is returned to check, so for the two resets the empty call log is the whole
             // test.
             Sony_ResetCapturedCount();
             return true;
         }},
        {"ResetDownloadCount", Needs::Nothing,
         [] {
             Sony_ResetDownloadCount();
             return true;
         }},
    };
    return all;
}

struct State {
    const char* name;
    Needs holds; // the strongest precondition that holds in this state
    std::function<void()> enter;
};

// ctest's list shows the state by name, not as raw bytes.
void PrintTo(const State& state, std::ostream* os) {
    *os << state.name;
}

// A failed ASSERT returns from this helper only and its caller runs on, which is why the test
// looks at HasFatalFailure after enter().
void Connect() {
    ASSERT_TRUE(Sony_Initialize());
    ASSERT_TRUE(Sony_ConnectFirstCamera());
}

const State kStates[] = {
    {"Uninitialised", Needs::Nothing, [] {}},
    {"ReleasedAfterUse", Needs::Nothing,
     [] {
         Connect();
         Sony_Release();
     }},
    {"InitialisedNeverConnected", Needs::Initialised, [] { ASSERT_TRUE(Sony_Initialize()); }},
    {"Disconnected", Needs::Initialised,
     [] {
         Connect();
         Sony_Disconnect();
     }},
    {"AfterSdkError", Needs::Initialised,
     [] {
         Connect();
         tsim::Fire(Notice(tsim::NoticeKind::Error));
     }},
    {"AfterConnectionLost", Needs::Initialised,
     [] {
         Connect();
         tsim::Fire(Notice(tsim::NoticeKind::Disconnected));
     }},
    // The device is open but the camera never confirmed it.
    {"ConnectTimedOut", Needs::Initialised,
     [] {
         // Replaces the scenario the test had set. The confirmation would take 60,000 ms, longer
         // than ConnectFirstCamera waits, so the call gives up and returns false.
         tsim::Scenario s = Cameras({"TSRN-1"});
         s.timing.connectMs = 60'000;
         tsim::Configure(s);
         ASSERT_TRUE(Sony_Initialize());
         ASSERT_FALSE(Sony_ConnectFirstCamera());
     }},
};

class Preconditions : public UnitTest, public ::testing::WithParamInterface<State> {};

TEST_P(Preconditions, FailWithoutAnSdkCall) {
    Reset(Cameras({"TSRN-1"}));
    GetParam().enter();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(Sony_IsConnected());
    for (const Guarded& f : AllFunctions()) {
        // SetIso needs Live, so it is tried in Disconnected, which holds Initialised;
        // GetCameraCount needs only Initialised and is skipped there. In Uninitialised all 19
        // entries run, in the initialised states 15.
        const bool applies = f.needs == Needs::Nothing ||
                             (f.needs == Needs::Initialised && GetParam().holds == Needs::Nothing) ||
                             (f.needs == Needs::Live && GetParam().holds != Needs::Live);
        if (!applies) {
            continue;
        }
        // Drops the calls made by enter() and by the entry before, so whatever is logged belongs
        // to this function.
        tsim::ClearCalls();
        EXPECT_TRUE(f.failedQuietly()) << f.name;
        // Comparing the whole log rather than its size makes a failure print the calls that were
        // made.
        EXPECT_EQ(BriefLog(0), std::vector<std::string>{}) << f.name;
    }
}

// The state name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(States, Preconditions, ::testing::ValuesIn(kStates),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace unittest
