// Misuses of what the simulator hands out: each is seen, counted once, named,
// and marked in the call log where it happens in a logged call; the object
// misused answers with nothing rather than with freed memory.
#include "tests/sim/sim_support.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <optional>

namespace simtest {
namespace {

using tsim::FaultKind;
using tsim::MisuseKind;
using tsim::Op;

// The tests here break the ownership and bounds rules of camera lists, camera infos and property
// arrays on purpose, then compare the answer, the misuse record and the call log with what is
// expected. Helpers make the objects, and a table of lambdas commits one misuse each between
// clearing both records and checking them. Those records are shared by the whole process, so a
// test clears what it provoked before it ends. The values 0 and 1 let lambdas that end in a
// pointer share one integer answer with those that end in a count or an error code.
constexpr std::int64_t kNull = 0;
constexpr std::int64_t kSomething = 1;

// A live pointer's value differs from run to run, so the table can only compare whether there was
// one.
std::int64_t NullOr(const void* p) {
    return p == nullptr ? kNull : kSomething;
}

// The caller owns the list and must Release it, which also ends the records inside it. The check
// is an EXPECT because a fatal assertion cannot be used in a function that returns a value.
SCRSDK::ICrEnumCameraObjectInfo* List() {
    SCRSDK::ICrEnumCameraObjectInfo* list = nullptr;
    EXPECT_EQ(SCRSDK::EnumCameraObjects(&list, 3), 0U);
    return list;
}

// Rebuilds an info from the getters of a record, so the record's list must still be live when this
// is called. The result no longer depends on that list and needs a Release of its own.
SCRSDK::ICrCameraObjectInfo* Copy(const SCRSDK::ICrCameraObjectInfo* r) {
    return SCRSDK::CreateCameraObjectInfo(r->GetMakerName(), r->GetModel(), r->GetProductCode(), r->GetTransport(),
                                          r->GetSerialNumberLength(), r->GetSerialNumber(), r->GetPortPath(),
                                          r->GetNetAddress(), r->GetFingerprint(), r->GetPairingFlags());
}

// A copy of the first camera's record, its list already given back.
SCRSDK::ICrCameraObjectInfo* CopyOfFirst() {
    // The copy has to be made before the list goes back: reading a record of a released list is
    // itself a misuse, and the table allows one per case.
    auto* list = List();
    auto* info = Copy(list->GetCameraObjectInfo(0));
    list->Release();
    return info;
}

// One code is asked for, so element 0 is the only one a caller may read. The array must go back
// through ReleaseDeviceProperties with the same handle. The count is not passed on, so a ZeroCount
// fault is not visible in the return value.
SCRSDK::CrDeviceProperty* ReadIso(SCRSDK::CrDeviceHandle h) {
    std::uint32_t code = tsim::kPropIso;
    SCRSDK::CrDeviceProperty* props = nullptr;
    SCRSDK::CrInt32s n = 0;
    EXPECT_EQ(SCRSDK::GetSelectDeviceProperties(h, 1, &code, &props, &n), 0U);
    return props;
}

// A camera info the simulator never made; counts what is asked of it.
class ForeignInfo final : public SCRSDK::ICrCameraObjectInfo {
public:
    // Counts instead of deleting, since the object lives on a test's stack.
    void Release() override { ++touched; }
    const CrChar* GetMakerName() const override { return Touch<const CrChar*>(); }
    SCRSDK::CrInt32u GetMakerNameLength() const override { return Touch<SCRSDK::CrInt32u>(); }
    const CrChar* GetModel() const override { return Touch<const CrChar*>(); }
    SCRSDK::CrInt32u GetModelLength() const override { return Touch<SCRSDK::CrInt32u>(); }
    SCRSDK::CrInt16u GetProductCode() const override { return Touch<SCRSDK::CrInt16u>(); }
    const SCRSDK::CrInt8u* GetSerialNumber() const override { return Touch<const SCRSDK::CrInt8u*>(); }
    SCRSDK::CrInt32u GetSerialNumberLength() const override { return Touch<SCRSDK::CrInt32u>(); }
    SCRSDK::CrInt32u GetTransport() const override { return Touch<SCRSDK::CrInt32u>(); }
    const CrChar* GetTransportName() const override { return Touch<const CrChar*>(); }
    const CrChar* GetPortPath() const override { return Touch<const CrChar*>(); }
    const SCRSDK::CrInt8u* GetNetAddress() const override { return Touch<const SCRSDK::CrInt8u*>(); }
    SCRSDK::CrInt32u GetNetAddressLength() const override { return Touch<SCRSDK::CrInt32u>(); }
    const SCRSDK::CrInt8u* GetFingerprint() const override { return Touch<const SCRSDK::CrInt8u*>(); }
    SCRSDK::CrInt32u GetFingerprintLength() const override { return Touch<SCRSDK::CrInt32u>(); }
    SCRSDK::CrInt32u GetPairingFlags() const override { return Touch<SCRSDK::CrInt32u>(); }

    // Mutable because the getters are const and still have to count.
    mutable int touched = 0;

private:
    // Gives null or 0 for whatever type the getter returns, so a touch shows in the counter and
    // not as a crash in the test.
    template <typename T> T Touch() const {
        ++touched;
        return T{};
    }
};

class Misuse : public SimTest {
protected:
    // Two cameras are needed: the wrong-handle case wants a second open device, and the index
    // checks below rely on a count of 2. The assertions are fatal so that no test body runs with a
    // handle of 0.
    void SetUp() override {
        tsim::ClearMisuses();
        tsim::Scenario s;
        s.cameras.resize(2);
        Configure(s);
        device_ = Open(0, cb_);
        other_ = Open(1, cbOther_);
        ASSERT_NE(device_, 0);
        ASSERT_NE(other_, 0);
    }

    // Members rather than locals, so they are still there for callbacks while the devices stay
    // open during a test body.
    Recorder cb_;
    Recorder cbOther_;
    SCRSDK::CrDeviceHandle device_ = 0;
    SCRSDK::CrDeviceHandle other_ = 0;
};

TEST_F(Misuse, EachIsSeenOnceAndMarkedWhereItHappens) {
    struct Case {
        const char* name;
        std::function<std::int64_t()> misuse;
        std::int64_t answer; // what the misused call gave back
        MisuseKind kind;
        std::optional<Op> logged; // the logged call it happened in
    };
    // The lambdas run later, in the loop below. Those that need an open device capture the
    // fixture; the others make all they use themselves.
    const Case cases[] = {
        {"camera list element at the count",
         [] {
             auto* list = List();
             // With two cameras the valid indexes are 0 and 1, so this asks for 2, the first one
             // past the end.
             const std::int64_t r = NullOr(list->GetCameraObjectInfo(list->GetCount()));
             list->Release();
             return r;
         },
         kNull, MisuseKind::OutOfRange, std::nullopt},
        {"camera list element far past the count",
         [] {
             auto* list = List();
             // The largest 32-bit index reads as -1 when taken as signed, and a signed comparison
             // with the count would let it through.
             const std::int64_t r = NullOr(list->GetCameraObjectInfo(0xFFFFFFFF));
             list->Release();
             return r;
         },
         kNull, MisuseKind::OutOfRange, std::nullopt},
        {"count of a released list",
         [] {
             auto* list = List();
             list->Release();
             // The list held two cameras, yet it must answer 0 now, so that a loop over a released
             // list does nothing.
             return std::int64_t{list->GetCount()};
         },
         0, MisuseKind::AfterRelease, std::nullopt},
        {"element of a released list",
         [] {
             auto* list = List();
             list->Release();
             return NullOr(list->GetCameraObjectInfo(0));
         },
         kNull, MisuseKind::AfterRelease, std::nullopt},
        {"record of a released list",
         [] {
             auto* list = List();
             // Taking the pointer is allowed here because the list is live. The misuse is the read
             // after Release, which ends the records along with their list.
             const auto* record = list->GetCameraObjectInfo(0);
             list->Release();
             return NullOr(record->GetModel());
         },
         kNull, MisuseKind::AfterRelease, std::nullopt},
        {"list released twice",
         [] {
             auto* list = List();
             list->Release();
             list->Release();
             return kNull;
         },
         kNull, MisuseKind::DoubleRelease, Op::CameraListRelease},
        {"record released on its own",
         [] {
             auto* list = List();
             // The list hands out const records, hence the cast. The release must have no effect:
             // the same record still gives its model afterwards, and the list can be released as
             // usual without a second misuse.
             const_cast<SCRSDK::ICrCameraObjectInfo*>(list->GetCameraObjectInfo(0))->Release();
             const std::int64_t r = NullOr(list->GetCameraObjectInfo(0)->GetModel());
             list->Release();
             return r;
         },
         kSomething, MisuseKind::RecordRelease, Op::CameraInfoRelease},
        {"copy released twice",
         [] {
             auto* info = CopyOfFirst();
             info->Release();
             info->Release();
             return kNull;
         },
         kNull, MisuseKind::DoubleRelease, Op::CameraInfoRelease},
        {"copy read after its release",
         [] {
             auto* info = CopyOfFirst();
             info->Release();
             return std::int64_t{info->GetSerialNumberLength()};
         },
         0, MisuseKind::AfterRelease, std::nullopt},
        {"Connect with a released copy",
         [] {
             auto* info = CopyOfFirst();
             info->Release();
             Recorder cb;
             SCRSDK::CrDeviceHandle h = 0;
             return std::int64_t{SCRSDK::Connect(info, &cb, &h)};
         },
         tsim::kErrInvalidHandle, MisuseKind::AfterRelease, Op::Connect},
        {"Connect with a camera info the simulator did not make",
         [] {
             ForeignInfo info;
             Recorder cb;
             SCRSDK::CrDeviceHandle h = 0;
             const SCRSDK::CrError r = SCRSDK::Connect(&info, &cb, &h);
             // The foreign object must be refused by its address alone. Calling even one getter to
             // find out what it is would raise the counter, and -1 then replaces the error code so
             // that the comparison fails.
             return info.touched == 0 ? std::int64_t{r} : -1;
         },
         tsim::kErrInvalidHandle, MisuseKind::Foreign, Op::Connect},
        {"array released with another device's handle",
         [this] {
             auto* props = ReadIso(device_);
             const SCRSDK::CrError r = SCRSDK::ReleaseDeviceProperties(other_, props);
             // A refused release leaves the array live. Giving it back properly must succeed, must
             // not add a second misuse, and keeps the count of live arrays at 0 for the check at
             // the end.
             EXPECT_EQ(SCRSDK::ReleaseDeviceProperties(device_, props), 0U) << "still with its own";
             return std::int64_t{r};
         },
         tsim::kErrInvalidHandle, MisuseKind::WrongHandle, Op::ReleaseDeviceProperties},
        {"array released twice",
         [this] {
             auto* props = ReadIso(device_);
             SCRSDK::ReleaseDeviceProperties(device_, props);
             return std::int64_t{SCRSDK::ReleaseDeviceProperties(device_, props)};
         },
         tsim::kErrInvalidParam, MisuseKind::DoubleRelease, Op::ReleaseDeviceProperties},
        {"array the simulator did not make",
         [this] {
             // This array is on the stack, so the call must recognise that it is not its own
             // before it frees or reads anything.
             SCRSDK::CrDeviceProperty mine[1];
             return std::int64_t{SCRSDK::ReleaseDeviceProperties(device_, mine)};
         },
         tsim::kErrInvalidParam, MisuseKind::Foreign, Op::ReleaseDeviceProperties},
        {"element of a released array",
         [this] {
             auto* props = ReadIso(device_);
             SCRSDK::ReleaseDeviceProperties(device_, props);
             return std::int64_t{props[0].GetCode() != 0};
         },
         kNull, MisuseKind::AfterRelease, std::nullopt},
        {"element of an array of count 0",
         [this] {
             tsim::Fault f;
             f.op = Op::GetSelectDeviceProperties;
             f.kind = FaultKind::ZeroCount;
             // Sticky keeps the fault in force until ClearFaults, which follows the read at once
             // so that later calls see real counts.
             f.sticky = true;
             tsim::AddFault(f);
             auto* props = ReadIso(device_);
             tsim::ClearFaults();
             // The array has no elements but is a live object all the same: reading element 0 is
             // out of range rather than after release, and the array still has to be given back.
             const std::int64_t r = props[0].GetCurrentValue() == 0 ? kNull : kSomething;
             SCRSDK::ReleaseDeviceProperties(device_, props);
             return r;
         },
         kNull, MisuseKind::OutOfRange, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both records are emptied before each case, so what is found afterwards comes from this
        // misuse and its own set-up calls alone.
        tsim::ClearCalls();
        tsim::ClearMisuses();
        EXPECT_EQ(c.misuse(), c.answer);
        ASSERT_EQ(tsim::MisuseCount(), 1U);
        const auto seen = tsim::Misuses();
        ASSERT_EQ(seen.size(), 1U);
        EXPECT_EQ(seen[0].kind, c.kind);
        EXPECT_FALSE(seen[0].what.empty());
        // The whole log is searched, not just the expected call, so a mark on an innocent call
        // fails too. In the case of a list released twice, one of the two release calls carries
        // the mark and the other must not.
        std::size_t marked = 0;
        for (const auto& call : tsim::Calls()) {
            if (call.misuse) {
                ++marked;
                EXPECT_EQ(call.op, c.logged) << tsim::OpName(call.op);
                EXPECT_EQ(*call.misuse, c.kind);
                EXPECT_EQ(nlohmann::json::parse(call.args)["misuse"], tsim::MisuseKindName(c.kind));
            }
        }
        EXPECT_EQ(marked, c.logged ? 1U : 0U);
        tsim::ClearMisuses();
    }
    // A refused release must neither leak an object nor count it down twice. A total below 0 would
    // fail here as well.
    const tsim::Live live = tsim::LiveObjects();
    EXPECT_EQ(live.cameraLists, 0);
    EXPECT_EQ(live.cameraInfos, 0);
    EXPECT_EQ(live.propertyArrays, 0);
}

TEST_F(Misuse, ALineOnStderrNamesTheObject) {
    auto* list = List();
    ::testing::internal::CaptureStderr();
    // The list has two cameras, so index 2 is one past the end and appears in the text next to the
    // count.
    EXPECT_EQ(list->GetCameraObjectInfo(2), nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    list->Release();
    // Lists 1 and 2 were the fixture's, one for each device it opened.
    EXPECT_EQ(err, "Cr_Core: misuse: camera list 3: GetCameraObjectInfo(2) with a count of 2\n");
    tsim::ClearMisuses();
}

// Reconfiguring does not hide a misuse; only ClearMisuses does. Past the first
// 100 they are counted, not kept.
TEST_F(Misuse, CountedUntilCleared) {
    auto* list = List();
    ::testing::internal::CaptureStderr();
    // Indexes run from 2 to 151, all past the end. The hundredth misuse has i = 99 and so index
    // 101, which is the last text kept below.
    for (SCRSDK::CrInt32u i = 0; i < 150; ++i) {
        list->GetCameraObjectInfo(2 + i);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    list->Release();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 101) << "100 lines and one that says the rest are not";
    // A fresh configuration comes between the misuses and the checks to show that the full count
    // of 150 and the 100 kept entries survive it.
    Configure(tsim::Scenario{});
    EXPECT_EQ(tsim::MisuseCount(), 150U);
    EXPECT_EQ(tsim::Misuses().size(), 100U);
    EXPECT_EQ(tsim::Misuses().back().what, "camera list 3: GetCameraObjectInfo(101) with a count of 2");
    tsim::ClearMisuses();
    EXPECT_EQ(tsim::MisuseCount(), 0U);
    EXPECT_TRUE(tsim::Misuses().empty());
}

// Released objects stay recognisable long after: the newest stay as tombstones
// while the oldest are freed.
TEST_F(Misuse, ManyReleasesLaterTheLastIsStillRecognised) {
    SCRSDK::ICrEnumCameraObjectInfo* last = nullptr;
    SCRSDK::ICrCameraObjectInfo* lastCopy = nullptr;
    SCRSDK::CrDeviceProperty* lastArray = nullptr;
    // Each round releases one list, one copy and one array, 3300 objects in all. None of this
    // proper use may be counted as a misuse, however many old tombstones have been freed by then.
    for (int i = 0; i < 1100; ++i) {
        last = List();
        lastCopy = Copy(last->GetCameraObjectInfo(0));
        last->Release();
        lastCopy->Release();
        lastArray = ReadIso(device_);
        SCRSDK::ReleaseDeviceProperties(device_, lastArray);
    }
    EXPECT_EQ(tsim::MisuseCount(), 0U);
    EXPECT_EQ(last->GetCount(), 0U);
    EXPECT_EQ(lastCopy->GetModel(), nullptr);
    // The value does not matter. This read is the third misuse, after the list's count and the
    // copy's model.
    lastArray[0].GetCode();
    EXPECT_EQ(tsim::MisuseCount(), 3U);
    tsim::ClearMisuses();
    const tsim::Live live = tsim::LiveObjects();
    EXPECT_EQ(live.cameraLists, 0);
    EXPECT_EQ(live.cameraInfos, 0);
    EXPECT_EQ(live.propertyArrays, 0);
}

} // namespace
} // namespace simtest
