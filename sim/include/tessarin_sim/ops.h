// The simulated SDK's operations and the ways a fault can fail them: one row
// per operation, from which the counts, names and fault rules are derived.
// Adding an operation is one enumerator and one row here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace tsim {

// The SDK operations, as named in faults, the call log and the scenario; then
// the member calls the log also shows, which no fault fails.
enum class Op : std::uint8_t {
    Init,
    Release,
    EnumCameraObjects,
    CreateCameraObjectInfo,
    Connect,
    Disconnect,
    ReleaseDevice,
    SetSaveInfo,
    GetSelectDeviceProperties,
    ReleaseDeviceProperties,
    SetDeviceProperty,
    SendCommand,
    CameraListRelease, // ICrEnumCameraObjectInfo::Release
    CameraInfoRelease, // ICrCameraObjectInfo::Release, of a copy or (wrongly) of a list's record
};

// Ways an operation can fail. What each kind does to the operations it applies to:
//   Code         every operation returning an error code: returns `code`, writes no out-value
//   False        Init, Release: returns false
//   NullOut      EnumCameraObjects, GetSelectDeviceProperties: 0 and a null out-value;
//                CreateCameraObjectInfo: returns null; Connect: 0 but the handle is not written
//   ZeroCount    EnumCameraObjects: a list of count 0;
//                GetSelectDeviceProperties: a non-null array with count 0
//   NullElement  EnumCameraObjects: the list's element at `index` (every element when -1) is null
//   NullModel    EnumCameraObjects: that element's model name is null
enum class FaultKind : std::uint8_t { Code, False, NullOut, ZeroCount, NullElement, NullModel };

// A set of fault kinds, one bit per kind.
template <typename... Kinds> constexpr unsigned KindSet(Kinds... kinds) {
    return (0U | ... | (1U << static_cast<unsigned>(kinds)));
}

struct OpRow {
    Op op;
    const char* name;
    bool member;     // a member call of an object handed out: logged, never failed
    FaultKind plain; // how a fault fails it when the fault's kind does not apply
    unsigned kinds;  // the fault kinds that apply (KindSet)
};

inline constexpr OpRow kOps[] = {
    {Op::Init, "Init", false, FaultKind::False, KindSet(FaultKind::False)},
    {Op::Release, "Release", false, FaultKind::False, KindSet(FaultKind::False)},
    {Op::EnumCameraObjects, "EnumCameraObjects", false, FaultKind::Code,
     KindSet(FaultKind::Code, FaultKind::NullOut, FaultKind::ZeroCount, FaultKind::NullElement, FaultKind::NullModel)},
    {Op::CreateCameraObjectInfo, "CreateCameraObjectInfo", false, FaultKind::NullOut, KindSet(FaultKind::NullOut)},
    {Op::Connect, "Connect", false, FaultKind::Code, KindSet(FaultKind::Code, FaultKind::NullOut)},
    {Op::Disconnect, "Disconnect", false, FaultKind::Code, KindSet(FaultKind::Code)},
    {Op::ReleaseDevice, "ReleaseDevice", false, FaultKind::Code, KindSet(FaultKind::Code)},
    {Op::SetSaveInfo, "SetSaveInfo", false, FaultKind::Code, KindSet(FaultKind::Code)},
    {Op::GetSelectDeviceProperties, "GetSelectDeviceProperties", false, FaultKind::Code,
     KindSet(FaultKind::Code, FaultKind::NullOut, FaultKind::ZeroCount)},
    {Op::ReleaseDeviceProperties, "ReleaseDeviceProperties", false, FaultKind::Code, KindSet(FaultKind::Code)},
    {Op::SetDeviceProperty, "SetDeviceProperty", false, FaultKind::Code, KindSet(FaultKind::Code)},
    {Op::SendCommand, "SendCommand", false, FaultKind::Code, KindSet(FaultKind::Code)},
    {Op::CameraListRelease, "CameraListRelease", true, FaultKind::Code, 0},
    {Op::CameraInfoRelease, "CameraInfoRelease", true, FaultKind::Code, 0},
};

constexpr int kLoggedOpCount = static_cast<int>(std::size(kOps)); // every op the log shows

namespace ops {

constexpr int SdkFunctions() {
    int n = 0;
    for (const OpRow& row : kOps) {
        n += row.member ? 0 : 1;
    }
    return n;
}

constexpr bool RowsFollowTheEnum() {
    for (std::size_t i = 0; i < std::size(kOps); ++i) {
        if (static_cast<std::size_t>(kOps[i].op) != i) {
            return false;
        }
    }
    return true;
}

// Code tells a member call by its place (`op >= kOpCount`).
constexpr bool MemberCallsLast() {
    for (std::size_t i = 1; i < std::size(kOps); ++i) {
        if (kOps[i - 1].member && !kOps[i].member) {
            return false;
        }
    }
    return true;
}

constexpr bool FaultRulesHold() {
    for (const OpRow& row : kOps) {
        const bool plainApplies = (row.kinds & KindSet(row.plain)) != 0;
        if (row.member ? row.kinds != 0 : !plainApplies) {
            return false;
        }
    }
    return true;
}

// The compiler spells a template argument that names an enumerator by its
// name, and one that names none as a cast: "(tsim::Op)14".
template <Op V> constexpr bool NamesAnEnumerator() {
#if defined(__GNUC__)
    constexpr std::string_view kSpelled = __PRETTY_FUNCTION__;
    constexpr auto kAt = kSpelled.find("V = ");
    return kAt != std::string_view::npos && kSpelled[kAt + 4] != '('; // unknown spelling: no finding
#else
    return false; // other compilers: the check runs in the GCC and clang builds
#endif
}

} // namespace ops

constexpr int kOpCount = ops::SdkFunctions(); // the SDK functions, the ops faults can fail

static_assert(ops::RowsFollowTheEnum(), "kOps: row i must be the row of the Op whose value is i");
static_assert(!ops::NamesAnEnumerator<static_cast<Op>(std::size(kOps))>(), "kOps: an Op has no row");
static_assert(ops::MemberCallsLast(), "kOps: member calls come after every SDK function");
static_assert(ops::FaultRulesHold(), "kOps: no kind applies to a member call; a function's plain kind applies");

constexpr const OpRow& RowOf(Op op) {
    return kOps[static_cast<std::size_t>(op)];
}

} // namespace tsim
