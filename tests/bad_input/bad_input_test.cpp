// Hostile arguments to every exported function that takes any, in the three
// states a host can be in: not initialised, initialised, live. Results as
// documented, no SDK call where none is due, nothing written outside the
// caller's buffer, and nothing the SDK handed out left behind.
#include "tests/support/sim_fixture.h"

#include <climits>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using testsupport::SimFixture;
using testsupport::WString;

// The order matters: Enter compares states with >=, and the values index kStateNames and Case::in.
// StateCount is the size of those tables, not a state.
enum State { NotInitialised, Initialised, Live, StateCount };
const char* const kStateNames[] = {"not initialised", "initialised", "live"};

// Camera 0 is what a live connection talks to; 1 has a name of 10,000
// characters; 2 has unpaired surrogates in its name.
WString LongName() {
    // The two ends differ from the filler, and the cases below change one end at a time, so a
    // comparison that skips the first or last character gives a wrong result.
    WString name(10000, SCRSDK::CrChar{'M'});
    name[0] = 'L';
    name.back() = 'Z';
    return name;
}
// Nine code units. A high surrogate stands before '-', a low one after it, and another high one
// ends the string, so none of them forms a pair.
const WString kLoneSurrogates = {'I', 'L', 'C', 'E', 0xD800, '-', 0xDC00, 'X', 0xDBFF};

tsim::Scenario Cameras() {
    tsim::Scenario s;
    s.cameras.clear();
    // The position here is the camera's index in the SDK's list; the names array in
    // ModelBufferNeverOverrun must keep the same order.
    for (const WString& model : {WString(W("TSRN-1")), LongName(), kLoneSurrogates}) {
        tsim::CameraSpec c;
        c.model = model;
        s.cameras.push_back(c);
    }
    s.timing.propertyMs = 0;
    return s;
}

class BadInput : public SimFixture {
protected:
    // Starts each case from a fresh simulator. A failed ASSERT here leaves just this function, so
    // callers must check HasFatalFailure before going on.
    void Enter(State state) {
        Reset(Cameras());
        if (state >= Initialised) {
            ASSERT_TRUE(Sony_Initialize());
        }
        if (state == Live) {
            ASSERT_TRUE(Sony_ConnectFirstCamera());
        }
        // Drops the set-up's own calls, so that what the log holds afterwards comes from the call
        // under test.
        tsim::ClearCalls();
    }
};

// ---- functions taking strings and numbers ----

enum Sdk : bool { NoCall = false, Calls = true };

// The second field says whether the SDK is called at all, not which calls are made.
struct Expect {
    bool result;
    Sdk sdk;
};

// One call and what it must do in each state; `in` is indexed by State, so its entries run not
// initialised, initialised, live.
struct Case {
    std::string name;
    std::function<bool()> call;
    Expect in[StateCount];
};

WString Changed(WString s, std::size_t at, SCRSDK::CrChar c) {
    s[at] = c;
    return s;
}

// The folder counts only if the SDK got it exactly, every code unit.
std::function<bool()> SavePath(const WString& path) {
    // The path is captured by copy, because the lambda runs after Cases() has returned. Camera 0
    // is the one a live connection holds, and its folder is read just when the call reports
    // success.
    return [path] { return Sony_SetSavePath(path.c_str()) && tsim::SaveFolder(0) == path; };
}

std::function<bool()> ByModel(const WString& model) {
    return [model] { return Sony_ConnectCameraByModel(model.c_str()); };
}

std::vector<Case> Cases() {
    // The four outcomes used below. A refused argument or state must not reach the SDK, while an
    // unknown model is refused after the camera list was read. While live, a connect with a
    // non-empty name returns true without an SDK call, even if no camera has that name.
    const Expect no{false, NoCall};
    const Expect refusedAfterLooking{false, Calls};
    const Expect done{true, Calls};
    const Expect alreadyLive{true, NoCall};
    const WString longName = LongName();

    // For example, "tsrn-1" fails without a call before initialisation, fails after looking once
    // initialised, and succeeds without a call when live. The row that turns 0xD800 into 0xD801
    // needs a comparison by code unit: a conversion that replaces unpaired surrogates with one
    // substitute character would make the two names equal.
    std::vector<Case> cases = {
        {"ConnectCameraByModel(null)", [] { return Sony_ConnectCameraByModel(nullptr); }, {no, no, no}},
        {"ConnectCameraByModel(\"\")", [] { return Sony_ConnectCameraByModel(W("")); }, {no, no, no}},
        {"ConnectCameraByModel(exact)", ByModel(W("TSRN-1")), {no, done, alreadyLive}},
        {"ConnectCameraByModel(other case)", ByModel(W("tsrn-1")), {no, refusedAfterLooking, alreadyLive}},
        {"ConnectCameraByModel(10000 chars)", ByModel(longName), {no, done, alreadyLive}},
        {"ConnectCameraByModel(10000 chars, last differs)",
         ByModel(Changed(longName, longName.size() - 1, 'Y')),
         {no, refusedAfterLooking, alreadyLive}},
        {"ConnectCameraByModel(10000 chars, first differs)",
         ByModel(Changed(longName, 0, 'K')),
         {no, refusedAfterLooking, alreadyLive}},
        {"ConnectCameraByModel(9999-char prefix)",
         ByModel(longName.substr(0, longName.size() - 1)),
         {no, refusedAfterLooking, alreadyLive}},
        {"ConnectCameraByModel(10001 chars)", ByModel(longName + W("Z")), {no, refusedAfterLooking, alreadyLive}},
        {"ConnectCameraByModel(lone surrogates, exact)", ByModel(kLoneSurrogates), {no, done, alreadyLive}},
        {"ConnectCameraByModel(lone surrogates, one unit off)",
         ByModel(Changed(kLoneSurrogates, 4, 0xD801)),
         {no, refusedAfterLooking, alreadyLive}},
        {"ConnectCameraByModel(lone high surrogate)",
         ByModel(WString(1, SCRSDK::CrChar(0xD800))),
         {no, refusedAfterLooking, alreadyLive}},

        {"SetSavePath(null)", [] { return Sony_SetSavePath(nullptr); }, {no, no, no}},
        {"SetSavePath(\"\")", [] { return Sony_SetSavePath(W("")); }, {no, no, no}},
        {"SetSavePath(folder)", SavePath(W("D:\\Shots")), {no, no, done}},
        {"SetSavePath(10000 chars)", SavePath(WString(W("D:\\")) + longName), {no, no, done}},
        {"SetSavePath(lone surrogates)", SavePath(WString(W("D:\\")) + kLoneSurrogates), {no, no, done}},
    };

    struct IsoValue {
        std::uint32_t iso;
        bool accepted;
    };
    // The accepted range is 1 to 0xFFFFFE, tested on both sides of each end. INT32_MIN becomes
    // 2147483648 as an unsigned value and is refused like the other large ones.
    for (const IsoValue v : {IsoValue{0, false},
                             {1, true},
                             {0xFFFFFE, true},
                             {0xFFFFFF, false},
                             {0x1000000, false},
                             {static_cast<std::uint32_t>(INT32_MAX), false},
                             {static_cast<std::uint32_t>(INT32_MIN), false},
                             {UINT32_MAX, false}}) {
        // The value matters in the live state alone: without a connection even a good one is
        // refused with no SDK call.
        cases.push_back({"SetIso(" + std::to_string(v.iso) + ")",
                         [iso = v.iso] { return Sony_SetIso(iso); },
                         {no, no, v.accepted ? done : no}});
    }
    for (const std::int32_t mode : {INT32_MIN, -1, 0, 1, 2, INT32_MAX}) {
        const bool accepted = mode == 0 || mode == 1;
        cases.push_back({"SetFocusMode(" + std::to_string(mode) + ")",
                         [mode] { return Sony_SetFocusMode(mode); },
                         {no, no, accepted ? done : no}});
    }
    return cases;
}

TEST_F(BadInput, StringAndNumberArguments) {
    for (const Case& c : Cases()) {
        for (int s = 0; s < StateCount; ++s) {
            SCOPED_TRACE(c.name + ", " + kStateNames[s]);
            Enter(static_cast<State>(s));
            // Without the intended state the expectations below would say nothing about the call.
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(c.call(), c.in[s].result);
            EXPECT_EQ(!tsim::Calls().empty(), c.in[s].sdk);
            ExpectNoTransientObjects();
        }
    }
}

// ---- Sony_GetCameraModelAt and the caller's buffer ----

constexpr SCRSDK::CrChar kSentinel = 0xBEEF;
// Sentinel characters kept on each side of the buffer, so a stray write near either edge shows up.
constexpr std::size_t kGuard = 64;
// The most the call may write: the longest name and its NUL, well inside.
constexpr std::size_t kRoom = 10016;

// `length` is what the call is told, which may be more than the memory behind it: for INT32_MAX
// the test provides kRoom characters.
struct ModelCase {
    std::int32_t index;
    std::int32_t length;
    bool nullBuffer = false;
};

TEST_F(BadInput, ModelBufferNeverOverrun) {
    const WString names[] = {W("TSRN-1"), LongName(), kLoneSurrogates};
    const std::int32_t count = 3;
    std::vector<ModelCase> cases;
    for (const std::int32_t index : {INT32_MIN, -1, 0, 1, 2, count, INT32_MAX}) {
        // The names have 6, 9 and 10000 characters, so 6, 9 and 10000 cut the last character off,
        // while 7, 10 and 10001 just fit the name with its NUL.
        for (const std::int32_t length : {INT32_MIN, -1, 0, 1, 2, 6, 7, 9, 10, 64, 9999, 10000, 10001, INT32_MAX}) {
            cases.push_back({index, length});
        }
    }
    // Index and length are good here, so the null pointer is the sole reason to refuse.
    cases.push_back({0, 64, true});
    cases.push_back({0, INT32_MAX, true});

    std::vector<SCRSDK::CrChar> memory;
    for (const ModelCase& c : cases) {
        // The buffer really holds min(length, kRoom) characters, between two guard zones.
        const std::size_t real = c.length > 0 ? std::min<std::size_t>(static_cast<std::size_t>(c.length), kRoom) : 0;
        // For a length of 0 or less `real` is 0 and the buffer pointer is the start of the rear
        // guard, so a write of even one character is caught.
        memory.assign(kGuard + real + kGuard, kSentinel);
        SCRSDK::CrChar* buffer = c.nullBuffer ? nullptr : memory.data() + kGuard;
        for (int s = 0; s < StateCount; ++s) {
            SCOPED_TRACE("index " + std::to_string(c.index) + ", length " + std::to_string(c.length) +
                         (c.nullBuffer ? ", null buffer, " : ", ") + kStateNames[s]);
            Enter(static_cast<State>(s));
            ASSERT_FALSE(HasFatalFailure());
            // The call in the previous state may have written here, so the sentinels are laid
            // again.
            std::fill(memory.begin(), memory.end(), kSentinel);

            const bool ok = Sony_GetCameraModelAt(c.index, buffer, c.length);

            // These must be refused before the SDK is asked. An index past the end is not among
            // them: the library has to read the list to know its size, so that failure comes with
            // SDK calls.
            const bool refusedAtOnce = s == NotInitialised || c.nullBuffer || c.length <= 0 || c.index < 0;
            const bool found = !refusedAtOnce && c.index < count;
            EXPECT_EQ(ok, found);
            EXPECT_EQ(tsim::Calls().empty(), refusedAtOnce);
            // Characters the call may have written: the cut name and its NUL, or just the NUL.
            std::size_t written = 0;
            if (found) {
                const WString& name = names[c.index];
                // "TSRN-1" with length 6 gives n = 5: "TSRN-" and a NUL at position 5. Length 1
                // gives n = 0, so just the NUL is written, and the call still succeeds.
                const std::size_t n = std::min(name.size(), static_cast<std::size_t>(c.length) - 1);
                EXPECT_TRUE(std::equal(buffer, buffer + n, name.begin())) << "not the name's first " << n << " units";
                EXPECT_EQ(buffer[n], 0);
                written = n + 1;
            } else if (!refusedAtOnce) {
                EXPECT_EQ(buffer[0], 0) << "a failure leaves an empty string";
                written = 1;
            }
            // From here to the end, rear guard included, the sentinels must be intact. "TSRN-1"
            // with length 64 writes 7 characters, leaving 57 in the buffer and 64 in the guard to
            // check. After an immediate refusal `written` is 0 and the whole buffer must be
            // untouched.
            const auto first = memory.begin() + static_cast<std::ptrdiff_t>(kGuard + written);
            EXPECT_TRUE(std::all_of(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(kGuard),
                                    [](SCRSDK::CrChar ch) { return ch == kSentinel; }))
                << "written before the buffer";
            EXPECT_TRUE(std::all_of(first, memory.end(), [](SCRSDK::CrChar ch) { return ch == kSentinel; }))
                << "written past the name's end";
            ExpectNoTransientObjects();
        }
    }
}

// Holes in the SDK's list: a null record or a null name fails only its own
// position, and a by-model connect walks past it to the camera it names.
TEST_F(BadInput, NullRecordsAndNamesAtEveryPosition) {
    for (const tsim::FaultKind kind : {tsim::FaultKind::NullElement, tsim::FaultKind::NullModel}) {
        for (std::int32_t at = 0; at < 3; ++at) {
            SCOPED_TRACE(std::string(tsim::FaultKindName(kind)) + " at " + std::to_string(at));
            Enter(Initialised);
            ASSERT_FALSE(HasFatalFailure());
            // Sticky, because each call below reads the list anew and must meet the same hole.
            tsim::AddFault({.op = tsim::Op::EnumCameraObjects, .kind = kind, .nth = 1, .sticky = true, .index = at});
            for (std::int32_t index = 0; index < 3; ++index) {
                // The second sentinel shows that a failed call writes the NUL and nothing after
                // it.
                SCRSDK::CrChar buffer[16] = {kSentinel, kSentinel};
                EXPECT_EQ(Sony_GetCameraModelAt(index, buffer, 16), index != at) << "index " << index;
                if (index == at) {
                    EXPECT_EQ(buffer[0], 0);
                    EXPECT_EQ(buffer[1], kSentinel);
                }
            }
            // The named camera is at position 2, so a hole at 0 or 1 must be passed over, and one
            // at 2 hides the camera itself.
            EXPECT_EQ(Sony_ConnectCameraByModel(kLoneSurrogates.c_str()), at != 2);
            Sony_Disconnect();
            ExpectNoTransientObjects();
            // Holds for the failed connect too: whatever it had opened or copied must be gone
            // after Sony_Disconnect.
            EXPECT_EQ(tsim::LiveObjects().devices, 0);
            EXPECT_EQ(tsim::LiveObjects().cameraInfos, 0);
        }
    }
}

} // namespace
