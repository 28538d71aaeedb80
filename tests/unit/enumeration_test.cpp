// Counting cameras and reading their model names; every list the SDK hands
// out is released before the call returns.
#include "tests/unit/unit_support.h"

#include <optional>

namespace unittest {
namespace {

using tsim::FaultKind;
using tsim::Op;

// The tests set up simulated cameras, initialise the library and compare what the exported
// functions return with the calls the simulator recorded. Faults injected into the enumeration
// separate a list that is really empty from one that could not be obtained. Buffers pre-filled
// with 'x' show whether a call left them alone, wrote only a terminator or ran past its capacity.
// ClearCalls follows Sony_Initialize so that the record starts with the call under test.
class Enumeration : public UnitTest {
protected:
    // One enumeration per call, asked with a 3 s timeout, and nothing left over.
    static void ExpectOneFreshListReleased() {
        // Callers must clear the record before each call they check, since two calls without a
        // clear would give a size of 2. The size is asserted because enums[0] is read next; a
        // failure leaves only this helper, and the calling test goes on.
        const auto enums = CallsOf(Op::EnumCameraObjects);
        ASSERT_EQ(enums.size(), 1u);
        EXPECT_EQ(Args(enums[0])["timeout"], 3);
        EXPECT_EQ(tsim::LiveObjects().cameraLists, 0);
    }
};

// The scenario says what is attached, which need not match the expected count: with ZeroCount one
// camera is attached and the answer is still 0. Without an enumFault the simulated SDK answers
// normally.
struct CountCase {
    const char* name;
    tsim::Scenario scenario;
    std::optional<FaultKind> enumFault;
    std::int32_t expected;
};

TEST_F(Enumeration, Count) {
    const CountCase cases[] = {
        {"none attached", Cameras({}), {}, 0},
        {"one", Cameras({"TSRN-1"}), {}, 1},
        {"three", Cameras({"TSRN-1", "TSRN-7M4", "TSRN-1"}), {}, 3},
        {"empty list from the SDK", Cameras({"TSRN-1"}), FaultKind::ZeroCount, 0},
        // An enumeration failure is never a count of 0.
        {"error code", Cameras({"TSRN-1"}), FaultKind::Code, -1},
        {"success without a list", Cameras({"TSRN-1"}), FaultKind::NullOut, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(c.scenario);
        // The fault is tied to the enumeration alone, so the initialisation below still has to
        // succeed.
        if (c.enumFault) {
            tsim::AddFault({.op = Op::EnumCameraObjects, .kind = *c.enumFault});
        }
        ASSERT_TRUE(Sony_Initialize());
        tsim::ClearCalls();
        EXPECT_EQ(Sony_GetCameraCount(), c.expected);
        // Failing rows are held to the same rule: the SDK is asked once, with no retry, and no
        // list stays alive.
        ExpectOneFreshListReleased();
    }
}

TEST_F(Enumeration, ModelNamesByPosition) {
    Reset(Cameras({"TSRN-1", "TSRN-7M4", "QX-B1"}));
    ASSERT_TRUE(Sony_Initialize());
    const char* expected[] = {"TSRN-1", "TSRN-7M4", "QX-B1"};
    for (std::int32_t i = 0; i < 3; ++i) {
        tsim::ClearCalls();
        // A new zeroed buffer on each pass keeps a name from the previous position from passing as
        // this one.
        SCRSDK::CrChar buffer[32] = {};
        EXPECT_TRUE(Sony_GetCameraModelAt(i, buffer, 32));
        EXPECT_EQ(testsupport::Utf8(buffer), expected[i]);
        ExpectOneFreshListReleased();
    }
}

// Failures before the enumeration do not touch the buffer.
TEST_F(Enumeration, ModelAtRejectsBadArgumentsWithoutTouchingTheBuffer) {
    struct Case {
        const char* name;
        std::int32_t index;
        bool nullBuffer;
        std::int32_t length;
    };
    const Case cases[] = {
        {"null buffer", 0, true, 8},
        {"length 0", 0, false, 0},
        {"negative length", 0, false, -1},
        {"index -1", -1, false, 8},
        {"most negative index", INT32_MIN, false, 8},
    };
    Reset(Cameras({"TSRN-1"}));
    ASSERT_TRUE(Sony_Initialize());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tsim::ClearCalls();
        // The buffer has room for 8 characters in every row, whatever length is passed. In the
        // null row it is not handed over, and the result and the empty call record carry the
        // check.
        WString buffer(8, W('x'));
        EXPECT_FALSE(Sony_GetCameraModelAt(c.index, c.nullBuffer ? nullptr : buffer.data(), c.length));
        EXPECT_EQ(buffer, WString(8, W('x')));
        // No recorded call means the arguments were turned down before the SDK was asked, not
        // after a lookup had failed.
        EXPECT_TRUE(tsim::Calls().empty());
    }
}

// Failures once the call is under way leave an empty string behind.
TEST_F(Enumeration, ModelAtFailuresLeaveAnEmptyBuffer) {
    // A row without a fault fails through its index alone: two cameras are attached, so 0 and 1
    // are valid and 2 is the first position outside. The index inside a fault picks the list
    // element that is spoiled.
    struct Case {
        const char* name;
        std::int32_t index;
        std::optional<tsim::Fault> fault;
    };
    const Case cases[] = {
        {"enumeration error", 0, tsim::Fault{.op = Op::EnumCameraObjects, .kind = FaultKind::Code}},
        {"enumeration without a list", 0, tsim::Fault{.op = Op::EnumCameraObjects, .kind = FaultKind::NullOut}},
        {"empty list", 0, tsim::Fault{.op = Op::EnumCameraObjects, .kind = FaultKind::ZeroCount}},
        {"index equal to the count", 2, {}},
        {"index past the count", 7, {}},
        {"null element", 1, tsim::Fault{.op = Op::EnumCameraObjects, .kind = FaultKind::NullElement, .index = 1}},
        {"null model name", 1, tsim::Fault{.op = Op::EnumCameraObjects, .kind = FaultKind::NullModel, .index = 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(Cameras({"TSRN-1", "TSRN-7M4"}));
        if (c.fault) {
            tsim::AddFault(*c.fault);
        }
        ASSERT_TRUE(Sony_Initialize());
        tsim::ClearCalls();
        WString buffer(8, W('x'));
        EXPECT_FALSE(Sony_GetCameraModelAt(c.index, buffer.data(), 8));
        // Exactly one character may change: the 8 characters must end up as a terminator followed
        // by seven 'x'. Clearing the whole buffer would fail the next check.
        EXPECT_EQ(buffer[0], 0);
        EXPECT_EQ(buffer.substr(1), WString(7, W('x'))) << "wrote past the terminator";
        ExpectOneFreshListReleased();
    }
}

TEST_F(Enumeration, ModelAtCutsALongNameToTheBuffer) {
    struct Case {
        std::int32_t length;
        const char* expected;
    };
    // The length includes the terminator. "TSRN-7M4" has 8 characters and needs 9, so a length of
    // 8 yields "TSRN-7M" and a length of 1 yields an empty string. A cut name still counts as
    // success.
    const Case cases[] = {{1, ""}, {2, "T"}, {5, "TSRN"}, {8, "TSRN-7M"}, {9, "TSRN-7M4"}, {12, "TSRN-7M4"}};
    Reset(Cameras({"TSRN-7M4"}));
    ASSERT_TRUE(Sony_Initialize());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        tsim::ClearCalls();
        // The real buffer is longer than the largest length passed, 12, so at least four 'x'
        // remain to reveal an overrun.
        WString buffer(16, W('x'));
        EXPECT_TRUE(Sony_GetCameraModelAt(0, buffer.data(), c.length));
        EXPECT_EQ(testsupport::Utf8(buffer.c_str()), c.expected);
        // Nothing beyond the capacity is written.
        EXPECT_EQ(buffer.substr(static_cast<std::size_t>(c.length)),
                  WString(16 - static_cast<std::size_t>(c.length), W('x')));
        ExpectOneFreshListReleased();
    }
}

TEST_F(Enumeration, ModelNamesKeepNonAsciiCharacters) {
    // The name holds UTF-8 sequences of two, three and four bytes. The four-byte one needs a
    // surrogate pair wherever CrChar is 16 bits wide, so converting one unit at a time would
    // damage it.
    Reset(Cameras({"Kamera \xC3\xA8 \xE2\x82\xAC \xF0\x9F\x93\xB7"}));
    ASSERT_TRUE(Sony_Initialize());
    SCRSDK::CrChar buffer[32] = {};
    ASSERT_TRUE(Sony_GetCameraModelAt(0, buffer, 32));
    EXPECT_EQ(testsupport::Utf8(buffer), "Kamera \xC3\xA8 \xE2\x82\xAC \xF0\x9F\x93\xB7");
}

// Positions come from a fresh enumeration each time, never from a cache.
TEST_F(Enumeration, EveryCallEnumeratesAfresh) {
    Reset(Cameras({"TSRN-1", "TSRN-7M4"}));
    ASSERT_TRUE(Sony_Initialize());
    tsim::ClearCalls();
    SCRSDK::CrChar buffer[16] = {};
    EXPECT_EQ(Sony_GetCameraCount(), 2);
    EXPECT_TRUE(Sony_GetCameraModelAt(0, buffer, 16));
    EXPECT_TRUE(Sony_GetCameraModelAt(1, buffer, 16));
    // One enumeration for the count and one for each of the two names make 3; a list kept between
    // calls would give fewer.
    EXPECT_EQ(tsim::CallCount(Op::EnumCameraObjects), 3u);
    EXPECT_EQ(tsim::LiveObjects().cameraLists, 0);
}

} // namespace
} // namespace unittest
