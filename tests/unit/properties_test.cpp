// Property reads with their narrowing, and writes confirmed by reading back.
#include "tests/unit/unit_support.h"

#include <functional>

namespace unittest {
namespace {

using tsim::FaultKind;
using tsim::Op;

struct Reader {
    const char* name;
    std::uint32_t code;
    std::int32_t (*read)();
};

// The cases of the first test index this table by position, from 0 for aperture to 3 for focus
// mode, so a change of order changes what they check.
const Reader kReaders[] = {
    {"aperture", tsim::kPropAperture, Sony_GetApertureRaw},
    {"shutter speed", tsim::kPropShutterSpeed, Sony_GetShutterSpeedRaw},
    {"ISO", tsim::kPropIso, Sony_GetIsoRaw},
    {"focus mode", tsim::kPropFocusMode, Sony_GetFocusMode},
};

class Properties : public UnitTest {};

TEST_F(Properties, ReadsNarrowTheDeviceValue) {
    struct Case {
        std::size_t reader; // into kReaders
        std::uint64_t value;
        std::int32_t expected;
    };
    // ISO and shutter speed keep the low 32 bits as a signed number: 0x1'0000'0064 gives 0x64,
    // which is 100. Focus mode is translated: 1 stays 1, 2 becomes 0, and the other values tried
    // here become 2.
    const Case cases[] = {
        {0, 560, 560},
        {0, 0xFFFF, 0xFFFF},
        {0, 0x0012'3456'7890'ABCD, 0xABCD}, // low 16 bits only, zero-extended
        {0, 0xFFFF'FFFF'FFFF'FFFF, 0xFFFF}, // never negative
        {0, 0x1'0000, 0},
        {1, 0x000100FA, 0x000100FA},
        {1, 0xFFFF'FFFF, -1}, // the same as a failure
        {1, 0x8000'0000, INT32_MIN},
        {1, 0xABCD'0000'0000'0005, 5},
        {2, 100, 100},
        {2, 0xFFFF'FFFF, -1},
        {2, 0x1'0000'0064, 100},
        {2, 0x7FFF'FFFF, INT32_MAX},
        {3, 1, 1},
        {3, 2, 0},
        {3, 3, 2},
        {3, 0, 2},
        {3, 0x1'0000'0001, 2}, // the whole value is mapped, not its low bits
        {3, 0x1'0000'0002, 2},
    };
    ASSERT_NO_FATAL_FAILURE(ConnectLive());
    // ConnectLive has cleared the log by now, so this is the handle it saved first.
    const std::int64_t handle = LastHandle();
    for (const auto& c : cases) {
        const Reader& r = kReaders[c.reader];
        SCOPED_TRACE(std::string(r.name) + " " + std::to_string(c.value));
        tsim::SetProperty(0, r.code, c.value);
        tsim::ClearCalls();
        EXPECT_EQ(r.read(), c.expected);
        // The whole sequence is compared, so a second read or a missing release fails as well.
        EXPECT_EQ(Ops(), (std::vector{Op::GetSelectDeviceProperties, Op::ReleaseDeviceProperties}));
        const auto get = Args(tsim::Calls().at(0));
        EXPECT_EQ(get["handle"], handle);
        EXPECT_EQ(get["numCodes"], 1);
        // Only the wanted property is asked for, not the camera's full list.
        EXPECT_EQ(get["codes"], nlohmann::json::array({r.code}));
        EXPECT_EQ(tsim::Calls().at(1).handle, handle);
        ExpectNoTransientObjects();
    }
}

TEST_F(Properties, EveryReadFailureIsMinusOneAndReleasesWhatCameBack) {
    struct Case {
        const char* name;
        FaultKind kind;
        // Whether the SDK handed out an array. If it did, even an empty one must be released
        // exactly once; if not, there must be no release call.
        bool arrayReturned;
    };
    const Case cases[] = {
        {"error code", FaultKind::Code, false},
        {"success without an array", FaultKind::NullOut, false},
        {"array with count 0", FaultKind::ZeroCount, true},
    };
    for (const auto& c : cases) {
        for (const Reader& r : kReaders) {
            SCOPED_TRACE(std::string(c.name) + ", " + r.name);
            // Each of the 12 pairs of fault and reader starts from a new connection, so nothing
            // carries over from the pair before.
            Reset(tsim::Scenario{});
            ASSERT_NO_FATAL_FAILURE(ConnectLive());
            // Not sticky, so it spoils a single read and the second read below gets through.
            tsim::AddFault({.op = Op::GetSelectDeviceProperties, .kind = c.kind});
            EXPECT_EQ(r.read(), -1);
            EXPECT_EQ(tsim::CallCount(Op::ReleaseDeviceProperties), c.arrayReturned ? 1u : 0u);
            ExpectNoTransientObjects();
            // The next read works again.
            EXPECT_NE(r.read(), -1);
        }
    }
}

class Writes : public UnitTest {
protected:
    // propertyMs is how long the camera takes to adopt a written value, with -1 for never.
    // reportBits maps a property code to extra bits in what the camera reports. t0_ is taken after
    // the connection is up, so the times in the tests count from just before the write.
    void ConnectWith(std::int32_t propertyMs, std::map<std::uint32_t, std::uint64_t> reportBits = {}) {
        tsim::Scenario s;
        s.timing.propertyMs = propertyMs;
        s.cameras[0].reportBits = std::move(reportBits);
        ASSERT_NO_FATAL_FAILURE(ConnectLiveOn(s));
        t0_ = tsim::NowMs();
    }
    std::uint64_t Elapsed() const { return tsim::NowMs() - t0_; }
    // Counts from the connect, which cleared the log, and includes reads that reached the SDK but
    // failed.
    static std::size_t Reads() { return tsim::CallCount(Op::GetSelectDeviceProperties); }

    std::uint64_t t0_ = 0;
};

TEST_F(Writes, OutOfRangeArgumentsAreRefusedWithoutAnSdkCall) {
    ASSERT_NO_FATAL_FAILURE(ConnectWith(40));
    // The accepted range is 1 to 0xFFFFFE. 0x1000064 has 100 in its low 24 bits and must be
    // refused, not cut down to 100.
    for (const std::uint32_t iso : {0u, 0xFFFFFFu, 0x1000000u, 0x1000064u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(Sony_SetIso(iso)) << iso;
    }
    // Only 0 and 1 can be set. 2 is a value that GetFocusMode may return, but it is no valid
    // argument.
    for (const std::int32_t mode : {2, -1, 3, INT32_MIN, INT32_MAX}) {
        EXPECT_FALSE(Sony_SetFocusMode(mode)) << mode;
    }
    EXPECT_TRUE(tsim::Calls().empty());
}

struct WriteCase {
    const char* name;
    std::function<bool()> write;
    std::uint32_t code;
    // The value sent to the camera, which can differ from the argument: focus mode 0 is sent as 2.
    std::uint64_t written;
    std::uint32_t type;
    std::uint64_t storedAfter;
};

// Each accepted value is written once, with its code and type, and confirmed
// on the first read-back after the camera took it.
TEST_F(Writes, WrittenAndConfirmedOnTheFirstMatchingReadBack) {
    const WriteCase cases[] = {
        {"ISO 200", [] { return Sony_SetIso(200); }, tsim::kPropIso, 200, 0x2003, 200},
        {"ISO 1", [] { return Sony_SetIso(1); }, tsim::kPropIso, 1, 0x2003, 1},
        {"ISO 0xFFFFFE", [] { return Sony_SetIso(0xFFFFFE); }, tsim::kPropIso, 0xFFFFFE, 0x2003, 0xFFFFFE},
        {"focus 0 (manual)", [] { return Sony_SetFocusMode(0); }, tsim::kPropFocusMode, 2, 0x2002, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(ConnectWith(40));
        EXPECT_TRUE(c.write());
        const auto sets = CallsOf(Op::SetDeviceProperty);
        ASSERT_EQ(sets.size(), 1u);
        const auto a = Args(sets[0]);
        EXPECT_EQ(a["handle"], LastHandle());
        EXPECT_EQ(a["code"], c.code);
        EXPECT_EQ(a["value"], c.written);
        EXPECT_EQ(a["type"], c.type);
        // The write goes out at once; the waiting comes after it.
        EXPECT_EQ(sets[0].timeMs, t0_);
        EXPECT_EQ(Reads(), 1u);
        // The camera adopts the value after 40 ms and the first look is at 100 ms, so one read is
        // enough and the call returns without a further wait.
        EXPECT_EQ(CallsOf(Op::GetSelectDeviceProperties).at(0).timeMs, t0_ + 100);
        EXPECT_EQ(Elapsed(), 100u);
        EXPECT_EQ(tsim::Property(0, c.code), c.storedAfter);
        ExpectNoTransientObjects();
    }
}

TEST_F(Writes, FocusModeAutofocusFromManual) {
    ASSERT_NO_FATAL_FAILURE(ConnectWith(40));
    // Starts the camera in manual, so that the 1 found at the end comes from the write and not
    // from the starting value.
    tsim::SetProperty(0, tsim::kPropFocusMode, 2);
    EXPECT_TRUE(Sony_SetFocusMode(1));
    EXPECT_EQ(Args(CallsOf(Op::SetDeviceProperty).at(0))["value"], 1);
    EXPECT_EQ(tsim::Property(0, tsim::kPropFocusMode), 1u);
}

// The camera's upper 8 bits of ISO are not compared.
TEST_F(Writes, IsoUpperBitsOfTheReadingAreIgnored) {
    // ISO 100 is 0x64 and comes back as 0xAB000064. Its low 24 bits are 0x64 again, so the first
    // read-back matches.
    ASSERT_NO_FATAL_FAILURE(ConnectWith(40, {{tsim::kPropIso, 0xAB00'0000}}));
    EXPECT_TRUE(Sony_SetIso(100));
    EXPECT_EQ(Reads(), 1u);
    // ...but the low 24 bits are.
    ASSERT_NO_FATAL_FAILURE(ConnectWith(-1, {{tsim::kPropIso, 0x0000'0100}}));
    EXPECT_FALSE(Sony_SetIso(100));
}

TEST_F(Writes, PollingUntilTheCameraTakesTheValue) {
    struct Case {
        const char* name;
        std::int32_t propertyMs;
        std::optional<tsim::Fault> readFault;
        bool confirmed;
        std::size_t reads;
    };
    // Read n happens at n * 100 ms and there are at most 20. A value adopted at 250 ms is seen by
    // read 3, at 300 ms. One adopted at exactly 2000 ms is still seen by read 20, while 2001 ms is
    // too late.
    const Case cases[] = {
        {"takes effect after 250 ms", 250, {}, true, 3},
        {"takes effect after 1900 ms", 1900, {}, true, 19},
        {"takes effect after 2000 ms", 2000, {}, true, 20},
        {"takes effect after 2001 ms", 2001, {}, false, 20},
        {"never takes effect", -1, {}, false, 20},
        // A failed read counts as an attempt and is not a match.
        {"first read fails", 40, tsim::Fault{.op = Op::GetSelectDeviceProperties}, true, 2},
        {"every read fails", 40, tsim::Fault{.op = Op::GetSelectDeviceProperties, .sticky = true}, false, 20},
    };
    for (const auto& c : cases) {
        // ISO and focus mode must follow the same schedule, so each case runs with both.
        for (const bool iso : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (iso ? ", ISO" : ", focus mode"));
            ASSERT_NO_FATAL_FAILURE(ConnectWith(c.propertyMs));
            // Added once the connection is up, so that it strikes the read-backs of the write
            // under test.
            if (c.readFault) {
                tsim::AddFault(*c.readFault);
            }
            EXPECT_EQ(iso ? Sony_SetIso(400) : Sony_SetFocusMode(0), c.confirmed);
            EXPECT_EQ(Reads(), c.reads);
            // Holds for failures too: after the twentieth read the call returns at 2000 ms without
            // waiting again.
            EXPECT_EQ(Elapsed(), 100 * c.reads);
            // Read-backs are 100 ms apart, the first 100 ms after the write.
            const auto reads = CallsOf(Op::GetSelectDeviceProperties);
            for (std::size_t i = 0; i < reads.size(); ++i) {
                EXPECT_EQ(reads[i].timeMs, t0_ + 100 * (i + 1)) << i;
            }
            // Polling repeats only the read; the value is never sent a second time.
            EXPECT_EQ(tsim::CallCount(Op::SetDeviceProperty), 1u);
            ExpectNoTransientObjects();
        }
    }
}

TEST_F(Writes, RefusedWriteIsNotPolled) {
    for (const bool iso : {true, false}) {
        SCOPED_TRACE(iso ? "ISO" : "focus mode");
        ASSERT_NO_FATAL_FAILURE(ConnectWith(40));
        tsim::AddFault({.op = Op::SetDeviceProperty});
        EXPECT_FALSE(iso ? Sony_SetIso(400) : Sony_SetFocusMode(0));
        EXPECT_EQ(Ops(), std::vector{Op::SetDeviceProperty});
        // With the write refused there is nothing to confirm, so the call fails without the first
        // 100 ms wait.
        EXPECT_EQ(Elapsed(), 0u);
        ExpectNoTransientObjects();
    }
}

// A connection lost while polling makes the remaining read-backs fail without
// reaching the SDK; the write still ends after its 20 attempts.
TEST_F(Writes, ConnectionLostWhilePolling) {
    for (const bool iso : {true, false}) {
        SCOPED_TRACE(iso ? "ISO" : "focus mode");
        ASSERT_NO_FATAL_FAILURE(ConnectWith(-1));
        // The reads at 100 and 200 ms reach the SDK. The notice comes at 250 ms, so the 18
        // attempts from 300 to 2000 ms do not, which leaves 2 reads in the log but the full 2000
        // ms elapsed.
        tsim::Post(Notice(tsim::NoticeKind::Error), 250);
        EXPECT_FALSE(iso ? Sony_SetIso(400) : Sony_SetFocusMode(0));
        EXPECT_EQ(Elapsed(), 2000u);
        EXPECT_EQ(Reads(), 2u);
        ExpectNoTransientObjects();
    }
}

} // namespace
} // namespace unittest
