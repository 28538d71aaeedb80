// Shutter and autofocus actions: their exact SDK sequences on the virtual
// clock, their failure paths, and what the camera reports afterwards.
#include "tests/support/trace_lines.h"
#include "tests/unit/unit_support.h"

#include <fstream>
#include <functional>
#include <iterator>

namespace unittest {
namespace {

namespace trace = testsupport::trace;

using tsim::Op;
using Steps = std::vector<std::string>;

class Actions : public UnitTest {};

// Sequences as Brief() writes them: "+<ms> SetDeviceProperty code,value,type" / "+<ms> SendCommand id,param".
const char* const kEngage = "SetDeviceProperty 1,2,2";
// Writes the same property as kEngage, with value 1 in place of 2.
const char* const kDisengage = "SetDeviceProperty 1,1,2";
const char* const kPress = "SendCommand 0,1";
const char* const kLift = "SendCommand 0,0";

// Builds one expected log entry: At(535, kLift) gives "+535 SendCommand 0,0".
std::string At(std::uint64_t ms, const char* step) {
    return "+" + std::to_string(ms) + " " + step;
}

// An empty fault means that nothing is refused. The steps are the whole log of the action, so an
// extra SDK call fails the case just as a missing one does.
struct ActionCase {
    const char* name;
    bool (*action)();
    std::optional<tsim::Fault> fault;
    bool result;
    Steps steps;
};

TEST_F(Actions, SequencesAndFailurePaths) {
    // Times count from the start of the action, not from the step before. For a full shot, 500 ms
    // pass before the press, 35 more before the lift and 1000 more before the release, which gives
    // 0, 500, 535 and 1535. A refused call is logged too, so it still stands in the steps; after a
    // refused press or lift the release follows with no further wait.
    const ActionCase cases[] = {
        {"shoot", Sony_Shoot, {}, true, {At(0, kEngage), At(500, kPress), At(535, kLift), At(1535, kDisengage)}},
        {"shoot, half-press refused", Sony_Shoot, tsim::Fault{.op = Op::SetDeviceProperty}, false, {At(0, kEngage)}},
        // Not left half-pressed when the shot fails.
        {"shoot, press refused",
         Sony_Shoot,
         tsim::Fault{.op = Op::SendCommand},
         false,
         {At(0, kEngage), At(500, kPress), At(500, kDisengage)}},
        {"shoot, lift refused",
         Sony_Shoot,
         tsim::Fault{.op = Op::SendCommand, .nth = 2},
         false,
         {At(0, kEngage), At(500, kPress), At(535, kLift), At(535, kDisengage)}},
        {"shoot, final release refused",
         Sony_Shoot,
         tsim::Fault{.op = Op::SetDeviceProperty, .nth = 2},
         true,
         {At(0, kEngage), At(500, kPress), At(535, kLift), At(1535, kDisengage)}},
        {"shoot MF", Sony_ShootMF, {}, true, {At(0, kPress), At(35, kLift)}},
        {"shoot MF, press refused", Sony_ShootMF, tsim::Fault{.op = Op::SendCommand}, false, {At(0, kPress)}},
        {"shoot MF, lift refused",
         Sony_ShootMF,
         tsim::Fault{.op = Op::SendCommand, .nth = 2},
         false,
         {At(0, kPress), At(35, kLift)}},
        {"autofocus pulse", Sony_AutoFocusPulse, {}, true, {At(0, kEngage), At(500, kDisengage)}},
        {"autofocus pulse, half-press refused",
         Sony_AutoFocusPulse,
         tsim::Fault{.op = Op::SetDeviceProperty},
         false,
         {At(0, kEngage)}},
        {"autofocus pulse, release refused",
         Sony_AutoFocusPulse,
         tsim::Fault{.op = Op::SetDeviceProperty, .nth = 2},
         false,
         {At(0, kEngage), At(500, kDisengage)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(tsim::Scenario{});
        ASSERT_NO_FATAL_FAILURE(ConnectLive());
        // Connecting sends no command and sets no property, so the first or second call that a
        // fault counts is the action's own.
        if (c.fault) {
            tsim::AddFault(*c.fault);
        }
        const std::int64_t handle = LastHandle();
        // Read after connecting, because the wait for the camera has already moved the virtual
        // clock.
        const std::uint64_t t0 = tsim::NowMs();
        EXPECT_EQ(c.action(), c.result);
        EXPECT_EQ(BriefLog(t0), c.steps);
        // Each step must go to the device of the current connection; every case connects anew, so
        // a handle kept from an earlier one would show here.
        for (const auto& call : tsim::Calls()) {
            EXPECT_EQ(call.handle, handle);
        }
        ExpectNoTransientObjects();
    }
}

// Binary mode keeps Windows from translating line ends. A file that cannot be opened gives an
// empty vector, which the caller's size check catches.
std::vector<unsigned char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The capture and the download arrive later as notifications and are counted.
TEST_F(Actions, ShotIsCountedAndDownloadedIntoTheSaveFolder) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(ConnectLive());
    ASSERT_TRUE(Sony_SetSavePath(dir.Wide().c_str()));
    // Starts after the connect, so the trace of connecting is not among the pieces compared below.
    testsupport::TraceCapture trace;
    ASSERT_TRUE(Sony_ShootMF());
    EXPECT_EQ(Sony_GetCapturedCount(), 1);
    // The call returns 35 ms after the press: the capture has been reported by then, the transfer
    // has not.
    EXPECT_EQ(Sony_GetDownloadCount(), 0);

    // Moves the virtual clock on, which lets the pending transfer notifications arrive.
    tsim::SleepFor(1000);
    EXPECT_EQ(Sony_GetCapturedCount(), 1);
    EXPECT_EQ(Sony_GetDownloadCount(), 1);
    const auto files = tsim::FilesWritten();
    ASSERT_EQ(files.size(), 1u);
    const auto bytes = ReadAll(files[0]);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    // Nine pieces: three single lines, then two lines of heading, name and line end. The name
    // traced is the full path of the file written.
    EXPECT_EQ(trace.Pieces(), (std::vector<std::string>{trace::kImageCaptured, trace::kTransferStarted,
                                                        trace::kTransferCompleted, trace::kFile, files[0], trace::kEnd,
                                                        trace::kDownloadComplete, files[0], trace::kEnd}));

    // A full shot waits long enough for both to arrive before it returns.
    ASSERT_TRUE(Sony_Shoot());
    // The 1000 ms between the lift and the last release leave room for both notifications.
    EXPECT_EQ(Sony_GetCapturedCount(), 2);
    EXPECT_EQ(Sony_GetDownloadCount(), 2);

    Sony_Disconnect();
    EXPECT_EQ(Sony_GetCapturedCount(), 0);
    EXPECT_EQ(Sony_GetDownloadCount(), 0);
}

} // namespace
} // namespace unittest
