// The library's waits, measured on its own objects under the virtual clock,
// are the ones the hosts judge its calls by (tools/host/library_waits.h). A change
// on one side alone fails here.
#include "tools/host/library_waits.h"

#include "tests/support/sim_fixture.h"

#include <tessarin.h>
#include <tessarin_sim/control.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace waits = host::waits;
using testsupport::SimFixture;

// The cast to an unsigned type lets a wait be compared with the simulator's timestamps; it expects
// a wait of zero or more, since a negative count would wrap to a huge number.
std::uint64_t Ms(waits::Ms ms) {
    return static_cast<std::uint64_t>(ms.count());
}

class LibraryWaits : public SimFixture {
protected:
    // Times of the calls of `op` since the log was cleared.
    static std::vector<std::uint64_t> TimesOf(tsim::Op op) {
        // Log order is kept, so the tests can subtract neighbouring entries to get the time
        // between two calls.
        std::vector<std::uint64_t> out;
        for (const auto& call : tsim::Calls()) {
            if (call.op == op) {
                out.push_back(call.timeMs);
            }
        }
        return out;
    }

    // Times of the half-press writes, engaged or released.
    static std::vector<std::uint64_t> HalfPresses() {
        std::vector<std::uint64_t> out;
        for (const auto& call : tsim::Calls()) {
            // The written value is not looked at, so engaging and releasing are told apart by
            // their order alone: entry 0 is the first write, entry 1 the second.
            if (call.op == tsim::Op::SetDeviceProperty && call.code == tsim::kPropHalfPress) {
                out.push_back(call.timeMs);
            }
        }
        return out;
    }
};

TEST_F(LibraryWaits, AWriteIsReadBackAsOftenAndAsFarApartAsTheHostsSay) {
    tsim::Scenario scenario;
    scenario.timing.propertyMs = -1; // never takes effect: the whole wait runs out
    Reset(scenario);
    ConnectLive();
    // Taken after the connect, so the time the connect used is not counted as part of the write's
    // wait.
    const std::uint64_t start = tsim::NowMs();
    ASSERT_FALSE(Sony_SetIso(400));
    const auto reads = TimesOf(tsim::Op::GetSelectDeviceProperties);
    ASSERT_EQ(reads.size(), static_cast<std::size_t>(waits::kConfirmPolls)) << "read-backs of one write";
    for (std::size_t i = 0; i < reads.size(); ++i) {
        // The library waits before each look, so no read falls at offset 0: with a poll of 100 ms
        // the reads would be due 100, 200 and 300 ms after the start.
        EXPECT_EQ(reads[i] - start, (i + 1) * Ms(waits::kConfirmPoll)) << "read-back " << i + 1;
    }
    EXPECT_EQ(tsim::NowMs() - start, Ms(waits::kConfirmWait)) << "the whole wait of an unconfirmed write";
}

TEST_F(LibraryWaits, AConnectWaitsAsLongAsTheHostsSay) {
    tsim::Scenario scenario;
    // Ten times the wait puts the camera's confirmation far beyond the moment the library gives
    // up, so the measured time is the full wait.
    scenario.timing.connectMs = static_cast<std::uint32_t>(10 * Ms(waits::kConnectWait)); // never in time
    Reset(scenario);
    ASSERT_TRUE(Sony_Initialize());
    tsim::ClearCalls();
    const std::uint64_t start = tsim::NowMs();
    ASSERT_FALSE(Sony_ConnectFirstCamera());
    EXPECT_EQ(tsim::NowMs() - start, Ms(waits::kConnectWait)) << "the whole wait of an unconfirmed connect";

    // A camera that confirms between two looks is seen at the next look.
    scenario.timing.connectMs = static_cast<std::uint32_t>(Ms(waits::kConnectPoll) + 1);
    Reset(scenario);
    ASSERT_TRUE(Sony_Initialize());
    const std::uint64_t again = tsim::NowMs();
    ASSERT_TRUE(Sony_ConnectFirstCamera());
    // The confirmation is due 1 ms after the first look. With a poll of 100 ms it comes at 101,
    // the look at 100 misses it and the look at 200 finds it, hence two whole polls.
    EXPECT_EQ(tsim::NowMs() - again, 2 * Ms(waits::kConnectPoll)) << "looks for the camera's word";
}

TEST_F(LibraryWaits, AShotHoldsTheFocusAndTheButtonAsLongAsTheHostsSay) {
    ConnectLive();
    ASSERT_TRUE(Sony_Shoot());
    const auto halfPresses = HalfPresses();
    const auto presses = TimesOf(tsim::Op::SendCommand);
    // These two checks are assertions because the lines below index both entries, and a shorter
    // list would be read out of bounds.
    ASSERT_EQ(halfPresses.size(), 2u) << "engaged, then released";
    ASSERT_EQ(presses.size(), 2u) << "down, then up";
    EXPECT_EQ(presses[0] - halfPresses[0], Ms(waits::kFocus)) << "focus time before the release";
    EXPECT_EQ(presses[1] - presses[0], Ms(waits::kReleaseHold)) << "release held down";
    EXPECT_EQ(halfPresses[1] - presses[1], Ms(waits::kAfterRelease)) << "half-press kept after the release";
}

TEST_F(LibraryWaits, AFocusPulseHoldsAsLongAsTheHostsSay) {
    ConnectLive();
    ASSERT_TRUE(Sony_AutoFocusPulse());
    const auto halfPresses = HalfPresses();
    ASSERT_EQ(halfPresses.size(), 2u) << "engaged, then released";
    EXPECT_EQ(halfPresses[1] - halfPresses[0], Ms(waits::kFocus));
}

#if defined(TESSARIN_SOURCE_DIR)
// The Python binding judges the library's calls by the same waits, in seconds.
TEST(OtherHosts, ThePythonBindingKnowsTheSameWaits) {
    const std::string path = std::string(TESSARIN_SOURCE_DIR) + "/bindings/python/tessarin/_camera.py";
    std::ifstream in(path);
    ASSERT_TRUE(in) << "cannot read " << path;
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    const std::pair<const char*, waits::Ms> expected[] = {{"CONNECT_WAIT", waits::kConnectWait},
                                                          {"WRITE_WAIT", waits::kConfirmWait}};
    for (const auto& [name, wait] : expected) {
        std::smatch m;
        // The newline on both sides demands that the assignment fill a whole line from its first
        // column; an indent or a trailing comment on that line would stop the match.
        ASSERT_TRUE(std::regex_search(source, m, std::regex(std::string("\\n") + name + " = ([0-9.]+)\\n")))
            << name << " in " << path;
        // Python holds seconds and the host constant milliseconds, so a captured 5.0 is compared
        // as 5000.
        EXPECT_EQ(std::stod(m[1].str()) * 1000, static_cast<double>(wait.count())) << name;
    }
}
#endif

} // namespace
