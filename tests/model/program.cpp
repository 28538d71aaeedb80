/*
 * Turns a stream of choices into a test program, made of a simulated camera setup and a list of
 * steps, and prints either back as C++ text. Decode draws the scenario first, then an optional
 * lead-in, then one step after another, with every choice taken from the same Source. The same
 * draws therefore give the same program, and changing the order of draws, a pool or a list of
 * values changes what an existing seed or saved input means. RandomSource records the bytes of
 * what it generates in the order in which BytesSource reads them.
 */
#include "tests/model/program.h"

#include "tests/support/wide.h"

#include <array>
#include <cstdio>
#include <limits>
#include <map>

namespace tmodel {
namespace {

using testsupport::Utf8;

// Model names the cameras get and connects ask for: duplicates, a case
// variant, a trailing blank, non-ASCII, a surrogate pair, a long one.
const std::array<CrString, 9>& ModelPool() {
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid. The other pools work the same way.
    static const std::array<CrString, 9> pool = {
        W("TSRN-1"),           W("TSRN-7M4"),
        W("tsrn-1"),           W("TSRN-1 "),
        W("QX-B10"),           W("Kamera-\u00e9\u00fc"),
        W("\u03b17 IV"),       W("A very long model name that no small buffer holds 0123456789"),
        W("TSRN-1\U0001F4F7"),
    };
    return pool;
}

// Names asked for that no camera has.
const std::array<CrString, 3>& StrangerPool() {
    // The first is a prefix of pool names and the second extends one, so a comparison that stops
    // at the shorter length would wrongly match.
    static const std::array<CrString, 3> pool = {W("TSRN"), W("TSRN-1X"), W("NONE")};
    return pool;
}

// Save folders are never taken from the input: only these, all relative to the
// scratch folder the runner works in (a missing one makes downloads fail).
const std::array<CrString, 5>& FolderPool() {
    static const std::array<CrString, 5> pool = {W("shots"), W("shots-b"), W("Fotos-\u00fc"), W("missing/sub"),
                                                 W("C:\\SonyA1\\Foto")};
    return pool;
}

// File names for notices: a bare name, an empty one, one with a full Windows path, one with a
// non-ASCII letter and a single character.
const std::array<CrString, 5>& FilePool() {
    static const std::array<CrString, 5> pool = {W("TSIM0001.JPG"), W(""), W("C:\\SonyA1\\Foto\\TSIM0002.RAW"),
                                                 W("b\u00fcro.jpg"), W("x")};
    return pool;
}

// Returns a copy. N comes from the array type, so the pick follows the pool when entries are added
// or removed.
template <typename T, std::size_t N> T PickOf(Source& s, const std::array<T, N>& values) {
    return values[s.Pick(N)];
}

// The list gets one extra slot that stands for a raw draw. With five values, Pick(6) returning 0
// to 4 selects one of them and 5 reads a full U64. Listing a value twice gives it two slots.
std::uint64_t PickValue(Source& s, std::initializer_list<std::uint64_t> values) {
    const std::size_t i = s.Pick(values.size() + 1);
    if (i == values.size()) {
        return s.U64();
    }
    return *(values.begin() + static_cast<std::ptrdiff_t>(i));
}

// Same scheme with a 32-bit raw draw. Since that draw can be anything, callers that need a limit
// must apply it afterwards, as DecodeStep does for lengths and times.
std::uint32_t PickU32(Source& s, std::initializer_list<std::uint32_t> values) {
    const std::size_t i = s.Pick(values.size() + 1);
    if (i == values.size()) {
        return s.U32();
    }
    return *(values.begin() + static_cast<std::ptrdiff_t>(i));
}

// The raw draw is reinterpreted as signed, so 0xFFFFFFFF comes out as -1 and negative values are
// as reachable as positive ones.
std::int32_t PickI32(Source& s, std::initializer_list<std::int32_t> values) {
    const std::size_t i = s.Pick(values.size() + 1);
    if (i == values.size()) {
        return static_cast<std::int32_t>(s.U32());
    }
    return *(values.begin() + static_cast<std::ptrdiff_t>(i));
}

tsim::Notice DecodeNotice(Source& s) {
    tsim::Notice n;
    // The 6 has to match the number of notice kinds and the name table in Describe, which is
    // indexed by the same value.
    n.kind = static_cast<tsim::NoticeKind>(s.Pick(6));
    switch (n.kind) {
    case tsim::NoticeKind::Warning:
        n.code = PickU32(s, {tsim::kWarnImageCaptured, tsim::kWarnImageCaptured, 1, 0xABCDEF01, 0});
        break;
    case tsim::NoticeKind::Transfer:
        n.code =
            PickU32(s, {tsim::kNotifyTransferStarted, tsim::kNotifyTransferCompleted, tsim::kNotifyTransferFailed, 0});
        break;
    default:
        n.code = PickU32(s, {0, 1, 0x8402});
        break;
    }
    if (n.kind == tsim::NoticeKind::Download || n.kind == tsim::NoticeKind::Transfer) {
        // A null file and an empty file name are separate cases: the flag gives the first, the
        // empty entry in FilePool the second. Notices of other kinds carry no file and draw
        // nothing here.
        n.nullFile = s.Chance(48);
        if (!n.nullFile) {
            n.file = PickOf(s, FilePool());
        }
    }
    return n;
}

// maxNth limits how late a fault may strike: up to the 6th call for faults in the scenario, up to
// the 3rd for those added by a step.
tsim::Fault DecodeFault(Source& s, std::uint32_t maxNth) {
    tsim::Fault f;
    f.op = static_cast<tsim::Op>(s.Pick(tsim::kOpCount));
    f.kind = static_cast<tsim::FaultKind>(s.Pick(6));
    // Calls are counted from 1, so a pick of 0 means the first call.
    f.nth = 1 + static_cast<std::uint32_t>(s.Pick(maxNth));
    f.sticky = s.Chance(40);
    f.code = PickU32(s, {0x8402, 1, 0xFFFFFFFF});
    // Only the raw draw can produce 0 here, as the list has none.
    if (f.code == 0) {
        f.code = 0x8402; // a fault that answers success is no fault
    }
    f.index = PickI32(s, {-1, 0, 1, 2, 7});
    return f;
}

tsim::Scenario DecodeScenario(Source& s) {
    tsim::Scenario sc;
    // Cleared so that the count drawn below is exact, whatever a fresh Scenario holds; a count of
    // 0 then really means no camera.
    sc.cameras.clear();
    // The table works as weights: four of its eight slots give one camera, two give two, one gives
    // three and one gives none. The fault and script counts below use the same trick.
    const std::size_t cameras = std::array<std::size_t, 8>{1, 1, 1, 2, 2, 3, 0, 1}[s.Pick(8)];
    for (std::size_t i = 0; i < cameras; ++i) {
        tsim::CameraSpec cam;
        cam.model = PickOf(s, ModelPool());
        if (s.Chance(160)) {
            // Several of these values do not fit in 32 bits. Cut to 32 bits, the ISO value
            // 0x100000064 becomes 100 and the focus value 0x100000001 becomes 1, so they tell
            // apart code that keeps the upper half from code that drops it.
            cam.properties[tsim::kPropAperture] = PickValue(s, {560, 0x12345678, 0xFFFF, 0, ~0ULL});
            cam.properties[tsim::kPropShutterSpeed] =
                PickValue(s, {0x000100FA, 0xFFFFFFFF, 0x1FFFFFFFFULL, 0, 0x80000000});
            cam.properties[tsim::kPropIso] = PickValue(s, {100, 0x010000C8, 0xFFFFFFFF, ~0ULL, 0x100000064ULL});
            cam.properties[tsim::kPropFocusMode] = PickValue(s, {1, 2, 3, 0, 0x100000001ULL, ~0ULL});
        }
        if (s.Chance(64)) {
            cam.reportBits[tsim::kPropIso] = PickValue(s, {0xFF000000, 0x100000000ULL, 1, 0x7F000000});
        }
        if (s.Chance(24)) {
            cam.reportBits[tsim::kPropFocusMode] = PickValue(s, {0x100, 2, 1});
        }
        sc.cameras.push_back(std::move(cam));
    }
    // Many delays sit right next to each other, such as 4999, 5000 and 5001 here or 1999, 2000 and
    // 2001 for properties, so that a time comparison that is off by one millisecond shows up.
    sc.timing.connectMs = PickU32(s, {50, 50, 0, 1, 100, 101, 4900, 4999, 5000, 5001, 7000});
    sc.timing.captureMs = PickU32(s, {20, 20, 0, 35, 500, 1500, 100000});
    sc.timing.downloadMs = PickU32(s, {300, 300, 0, 1, 1200, 100000});
    sc.timing.propertyMs = PickI32(s, {40, 40, -1, 0, 1, 100, 101, 150, 1999, 2000, 2001, 5000});
    // Half of the slots give no fault, which leaves many programs free to exercise normal
    // behaviour.
    const std::size_t faults = std::array<std::size_t, 8>{0, 0, 0, 0, 1, 1, 2, 3}[s.Pick(8)];
    for (std::size_t i = 0; i < faults; ++i) {
        sc.faults.push_back(DecodeFault(s, 6));
    }
    const std::size_t script = std::array<std::size_t, 8>{0, 0, 0, 0, 0, 0, 1, 2}[s.Pick(8)];
    for (std::size_t i = 0; i < script; ++i) {
        tsim::ScriptedNotice sn;
        sn.atMs = PickU32(s, {0, 10, 60, 200, 1000, 6000});
        sn.notice = DecodeNotice(s);
        sc.script.push_back(std::move(sn));
    }
    return sc;
}

// Relative weights of the steps; the shared state-changing ones come often.
constexpr std::array<std::uint8_t, 28> kWeights = {
    6, // Initialize
    2, // Release
    3, // GetCameraCount
    4, // GetCameraModelAt
    7, // ConnectFirstCamera
    5, // ConnectCameraByModel
    3, // Disconnect
    2, // IsConnected
    4, // SetSavePath
    3, // GetApertureRaw
    3, // GetShutterSpeedRaw
    3, // GetIsoRaw
    3, // GetFocusMode
    5, // SetIso
    4, // SetFocusMode
    5, // Shoot
    4, // ShootMF
    3, // AutoFocusPulse
    2, // GetCapturedCount
    2, // ResetCapturedCount
    2, // GetDownloadCount
    2, // ResetDownloadCount
    5, // Fire
    5, // Post
    4, // AddFault
    2, // Settle
    5, // HostSleep
    2, // SetProperty
};

// Walks the weights, subtracting each until the remainder falls inside one. The weights add up to
// 100; a remainder of 7 is not below 6, becomes 1, and is below 2, so it selects Release. The
// table must stay in the order of Act, and a total above 256 would put the last steps out of reach
// of a single byte.
Act PickAct(Source& s) {
    unsigned total = 0;
    for (const auto w : kWeights) {
        total += w;
    }
    unsigned r = s.U8() % total;
    for (std::size_t i = 0; i < kWeights.size(); ++i) {
        if (r < kWeights[i]) {
            return static_cast<Act>(i);
        }
        r -= kWeights[i];
    }
    // The remainder is smaller than the total, so the loop has already returned; this only
    // completes the function.
    return Act::IsConnected;
}

// Fills only the fields the chosen step uses and leaves the others at their defaults. The scenario
// is needed so that a connect can ask for a camera that is present.
Step DecodeStep(Source& s, const tsim::Scenario& sc) {
    Step st;
    st.act = PickAct(s);
    switch (st.act) {
    case Act::GetCameraModelAt:
        st.index = PickI32(
            s, {0, 0, 1, 2, 3, -1, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()});
        st.length = PickI32(s, {64, 64, 1, 2, 3, 6, 7, 0, -1});
        // The remainder keeps its sign, so lengths end up between -80 and 80: 200 becomes 38 and
        // -200 becomes -38. Negative and zero lengths are kept on purpose as test cases.
        if (st.length > 80 || st.length < -80) {
            st.length = st.length % 81; // the runner allocates what it claims
        }
        st.nullArg = s.Chance(16);
        break;
    case Act::ConnectCameraByModel: {
        const std::size_t k = s.Pick(8);
        if (k == 0) {
            st.nullArg = true;
        } else if (k == 1) {
            // An empty name is a different case from the null pointer above.
            st.text.clear();
        } else if (k <= 5 && !sc.cameras.empty()) {
            // Four of the eight slots name a camera of this scenario. Without cameras they fall
            // through to the last branch, because Pick over an empty list would have nothing to
            // return.
            st.text = sc.cameras[s.Pick(sc.cameras.size())].model;
        } else if (k == 6) {
            st.text = PickOf(s, StrangerPool());
        } else {
            st.text = PickOf(s, ModelPool());
        }
        break;
    }
    case Act::SetSavePath: {
        const std::size_t k = s.Pick(8);
        if (k == 0) {
            st.nullArg = true;
        } else if (k == 1) {
            st.text.clear();
        } else {
            st.text = PickOf(s, FolderPool());
        }
        break;
    }
    case Act::SetIso:
        // The values crowd around 0xFFFFFF, the largest 24-bit number, with one just below and one
        // just above it.
        st.value = PickU32(s, {100, 100, 0, 1, 400, 0xFFFFFE, 0xFFFFFF, 0x1000000, 0xFFFFFFFF, 0x80000064, 0xC8});
        break;
    case Act::SetFocusMode:
        st.index = PickI32(s, {0, 1, 0, 1, 2, -1, std::numeric_limits<std::int32_t>::min()});
        break;
    case Act::Fire:
        st.notice = DecodeNotice(s);
        break;
    case Act::Post:
        st.notice = DecodeNotice(s);
        st.value = PickU32(s, {0, 1, 50, 100, 250, 600, 1600, 3000});
        // Only the raw draw can exceed the limit: 250000 becomes 50000. It keeps virtual time from
        // jumping too far in one step.
        if (st.value > 100000) {
            st.value %= 100000;
        }
        break;
    case Act::AddFault:
        st.fault = DecodeFault(s, 3);
        break;
    case Act::HostSleep:
        st.value = PickU32(s, {0, 1, 20, 100, 300, 1000, 2500});
        if (st.value > 100000) {
            st.value %= 100000;
        }
        break;
    case Act::SetProperty: {
        constexpr std::array<std::uint32_t, 4> kCodes = {tsim::kPropAperture, tsim::kPropShutterSpeed, tsim::kPropIso,
                                                         tsim::kPropFocusMode};
        // Drawn from 0 to 2 without looking at how many cameras the scenario has.
        st.position = s.Pick(3);
        st.code = PickOf(s, kCodes);
        st.propValue = PickValue(s, {1, 2, 3, 100, 0xFFFFFFFF, 0x12345678});
        break;
    }
    // The remaining steps take no arguments, so they use up no further choices.
    default:
        break;
    }
    return st;
}

// Prints the full 64-bit value, without leading zeros: 100 becomes 0x64. The longest result is 18
// characters and fits the buffer.
std::string Hex32(std::uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

// The text as the tests write a wide literal: W("...").
std::string WideLiteral(const CrString& text) {
    std::string out = "W(\"";
    for (const char ch : Utf8(text)) {
        // Plain char may be signed, and then the bytes of a non-ASCII character would be negative
        // and pass the test for control characters below. As unsigned they are 0x80 or more and
        // are copied unchanged.
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (byte < 0x20 || byte == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", byte); // octal stops after three digits
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\")";
}

// The values are printed in the order kind, code, file, null flag, as a braced initialiser takes
// them, so this must follow the field order of tsim::Notice. The name table is indexed by the
// kind.
std::string Describe(const tsim::Notice& n) {
    static constexpr std::array<const char*, 6> kKindNames = {"Connected", "Disconnected", "Error",
                                                              "Warning",   "Download",     "Transfer"};
    return std::string("tsim::Notice{tsim::NoticeKind::") + kKindNames[static_cast<std::size_t>(n.kind)] + ", " +
           Hex32(n.code) + ", " + WideLiteral(n.file) + ", " + (n.nullFile ? "true" : "false") + "}";
}

std::string Describe(const tsim::Fault& f) {
    return std::string("tsim::Fault{tsim::Op::") + tsim::OpName(f.op) +
           ", tsim::FaultKind::" + tsim::FaultKindName(f.kind) + ", " + std::to_string(f.nth) + ", " +
           (f.sticky ? "true" : "false") + ", " + Hex32(f.code) + ", " + std::to_string(f.index) + "}";
}

std::string Describe(const std::map<std::uint32_t, std::uint64_t>& values) {
    std::string out = "{";
    for (const auto& [code, value] : values) {
        // The text starts with one brace, so a size above 1 means that an entry has already been
        // added and a comma is due.
        out += std::string(out.size() > 1 ? ", " : "") + "{" + Hex32(code) + ", " + Hex32(value) + "}";
    }
    return out + "}";
}

} // namespace

// The names are looked up by position and must keep the order of Act, just like kWeights. The
// first 22 are library functions, the last six calls to the simulator. The returned pointer is to
// a literal and never expires.
const char* ActName(Act act) {
    static constexpr std::array<const char*, 28> kNames = {
        "Sony_Initialize",
        "Sony_Release",
        "Sony_GetCameraCount",
        "Sony_GetCameraModelAt",
        "Sony_ConnectFirstCamera",
        "Sony_ConnectCameraByModel",
        "Sony_Disconnect",
        "Sony_IsConnected",
        "Sony_SetSavePath",
        "Sony_GetApertureRaw",
        "Sony_GetShutterSpeedRaw",
        "Sony_GetIsoRaw",
        "Sony_GetFocusMode",
        "Sony_SetIso",
        "Sony_SetFocusMode",
        "Sony_Shoot",
        "Sony_ShootMF",
        "Sony_AutoFocusPulse",
        "Sony_GetCapturedCount",
        "Sony_ResetCapturedCount",
        "Sony_GetDownloadCount",
        "Sony_ResetDownloadCount",
        "tsim::Fire",
        "tsim::Post",
        "tsim::AddFault",
        "tsim::Settle",
        "tsim::SleepFor",
        "tsim::SetProperty",
    };
    return kNames[static_cast<std::size_t>(act)];
}

std::uint64_t RandomSource::Next() {
    // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    // The state itself only moves by a fixed step; these multiplications and shifts spread each
    // input bit over the whole result, so neighbouring seeds give unrelated streams. The unsigned
    // arithmetic is meant to wrap.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Uses up a whole 64-bit draw but records just the one byte handed out.
std::uint8_t RandomSource::U8() {
    const auto v = static_cast<std::uint8_t>(Next());
    bytes_.push_back(v);
    return v;
}

std::uint32_t RandomSource::U32() {
    const auto v = static_cast<std::uint32_t>(Next());
    // Recorded lowest byte first, so 0x8402 is stored as 02 84 00 00. BytesSource::U32 puts it
    // together in the same order; changing one side alone would break replay.
    for (int i = 0; i < 4; ++i) {
        bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    return v;
}

std::uint64_t RandomSource::U64() {
    const std::uint64_t v = Next();
    for (int i = 0; i < 8; ++i) {
        bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    return v;
}

// Past the end it yields 0 instead of failing, so an input of any length, even an empty one, can
// supply a whole scenario.
std::uint8_t BytesSource::U8() {
    return pos_ < size_ ? data_[pos_++] : 0;
}

std::uint32_t BytesSource::U32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        // Widened before the shift, since a byte of 0x80 or more moved up by 24 would not fit a
        // signed int. If the input ends midway, the upper bytes are 0: 64 alone, in hex, reads as
        // 100.
        v |= static_cast<std::uint32_t>(U8()) << (8 * i);
    }
    return v;
}

std::uint64_t BytesSource::U64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v |= static_cast<std::uint64_t>(U8()) << (8 * i);
    }
    return v;
}

// The scenario has to come first because DecodeStep picks model names from its cameras.
Program Decode(Source& source, std::size_t maxSteps) {
    Program p;
    p.scenario = DecodeScenario(source);
    // Most programs start by getting live, where most of the behaviour is.
    const std::size_t preamble = source.Pick(4);
    Step st;
    // A pick of 0 adds no lead-in, 1 only initialises, 2 and 3 also connect. These steps count
    // towards maxSteps, so with a limit of 14 and both of them 12 are left to draw.
    if (preamble >= 1) {
        st.act = Act::Initialize;
        p.steps.push_back(st);
    }
    if (preamble >= 2) {
        st.act = Act::ConnectFirstCamera;
        p.steps.push_back(st);
    }
    // Without the Exhausted test a short byte input would be padded up to the limit with zero
    // draws, and each of those decodes to Initialize.
    while (p.steps.size() < maxSteps && !source.Exhausted()) {
        p.steps.push_back(DecodeStep(source, p.scenario));
    }
    return p;
}

std::string Describe(const Step& st) {
    const std::string call = ActName(st.act);
    // The null flag wins over the text, so a null argument is never printed as an empty literal.
    const auto text = [&] { return st.nullArg ? std::string("nullptr") : WideLiteral(st.text); };
    switch (st.act) {
    case Act::GetCameraModelAt:
        return call + "(" + std::to_string(st.index) + ", " + (st.nullArg ? "nullptr" : "buffer") + ", " +
               std::to_string(st.length) + ")";
    case Act::ConnectCameraByModel:
    case Act::SetSavePath:
        return call + "(" + text() + ")";
    case Act::SetIso:
        return call + "(" + Hex32(st.value) + ")";
    case Act::SetFocusMode:
        return call + "(" + std::to_string(st.index) + ")";
    case Act::Fire:
        return call + "(" + Describe(st.notice) + ")";
    // Both take a time in the last place; Post has its notice in front of it.
    case Act::Post:
    case Act::HostSleep:
        return call + "(" + (st.act == Act::Post ? Describe(st.notice) + ", " : "") + std::to_string(st.value) + ")";
    case Act::AddFault:
        return call + "(" + Describe(st.fault) + ")";
    case Act::SetProperty:
        return call + "(" + std::to_string(st.position) + ", " + Hex32(st.code) + ", " + Hex32(st.propValue) + ")";
    default:
        return call + "()";
    }
}

// Builds statements that can be pasted into a test to recreate the setup. The braces rely on the
// field order of the tsim types, so a field added or moved there has to be followed here.
std::string Describe(const tsim::Scenario& sc) {
    std::string out = "tsim::Scenario scenario;\nscenario.cameras = {";
    for (std::size_t i = 0; i < sc.cameras.size(); ++i) {
        const tsim::CameraSpec& cam = sc.cameras[i];
        out += std::string(i > 0 ? ",\n    " : "") + "tsim::CameraSpec{" + WideLiteral(cam.model) + ", " +
               Describe(cam.properties) + ", " + Describe(cam.reportBits) + "}";
    }
    const tsim::Timing& t = sc.timing;
    // connectBeforeReturn is printed too, although DecodeScenario never draws it, because the
    // positional initialiser is meant to show the whole Timing.
    out += "};\nscenario.timing = tsim::Timing{" + std::to_string(t.connectMs) + ", " + std::to_string(t.captureMs) +
           ", " + std::to_string(t.downloadMs) + ", " + std::to_string(t.propertyMs) + ", " +
           (t.connectBeforeReturn ? "true" : "false") + "};\nscenario.faults = {";
    for (std::size_t i = 0; i < sc.faults.size(); ++i) {
        out += std::string(i > 0 ? ",\n    " : "") + Describe(sc.faults[i]);
    }
    out += "};\nscenario.script = {";
    for (std::size_t i = 0; i < sc.script.size(); ++i) {
        out += std::string(i > 0 ? ",\n    " : "") + "tsim::ScriptedNotice{" + std::to_string(sc.script[i].atMs) +
               ", " + Describe(sc.script[i].notice) + "}";
    }
    return out + "};";
}

} // namespace tmodel
