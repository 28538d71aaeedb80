// Names of ops and fault kinds, and the JSON scenario format.
#include "sim/text.h"

#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <limits>
#include <string_view>

namespace tsim {
namespace {

using Json = nlohmann::json;

// Must follow the order of MisuseKind, since MisuseKindName indexes it by the enum value.
constexpr std::array<const char*, 6> kMisuseNames = {"OutOfRange",  "AfterRelease", "DoubleRelease",
                                                     "WrongHandle", "Foreign",      "RecordRelease"};

// Used both ways: FaultKindName indexes it by the enum value and FaultKindFromName casts the index
// back. The order must be that of FaultKind, or scenario files would select the wrong fault.
constexpr std::array<const char*, 6> kKindNames = {"Code", "False", "NullOut", "ZeroCount", "NullElement", "NullModel"};

struct NoticeName {
    const char* name;
    NoticeKind kind;
};
// Each row carries its own NoticeKind, so the order is free here, unlike in the two name tables
// above.
constexpr std::array<NoticeName, 6> kNoticeNames = {{
    {"Connected", NoticeKind::Connected},
    {"Disconnected", NoticeKind::Disconnected},
    {"Error", NoticeKind::Error},
    {"Warning", NoticeKind::Warning},
    {"Download", NoticeKind::Download},
    {"Transfer", NoticeKind::Transfer},
}};

struct PropertyName {
    const char* name;
    std::uint32_t code;
};
// PropertyCode's error message lists these names by hand, so a name added here belongs there too.
constexpr std::array<PropertyName, 5> kPropertyNames = {{
    {"half_press", kPropHalfPress},
    {"aperture", kPropAperture},
    {"shutter_speed", kPropShutterSpeed},
    {"iso", kPropIso},
    {"focus_mode", kPropFocusMode},
}};

// Carries a finished message from any depth of the readers up to ParseScenario. It does not derive
// from std::exception, so it needs a handler of its own.
struct ScenarioError {
    std::string message;
};

// An empty path means the document as a whole, and the message then has no prefix.
[[noreturn]] void Fail(const std::string& path, const std::string& what) {
    throw ScenarioError{path.empty() ? what : path + ": " + what};
}

// The two overloads build the path shown in errors: At("cameras", 1) gives "cameras[1]", and At of
// that with "model" gives "cameras[1].model". At the top level the path is empty and the key
// stands without a leading dot.
std::string At(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
}
std::string At(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

// Makes a misspelled optional key fail instead of quietly leaving its default in force. The caller
// must have checked that obj is an object, because items() on an array yields indices as keys and
// the error would then blame a key rather than the type. A key added to a reader must also be
// added to the list it passes here.
void OnlyKeys(const Json& obj, const std::string& path, std::initializer_list<std::string_view> keys) {
    for (const auto& item : obj.items()) {
        bool known = false;
        for (const auto k : keys) {
            known = known || item.key() == k;
        }
        if (!known) {
            Fail(At(path, item.key()), "unknown key");
        }
    }
}

// Returns its argument so that the check can sit inside the call that uses the value. The
// reference is good only while the caller's document lives.
const Json& ObjectAt(const Json& j, const std::string& path) {
    if (!j.is_object()) {
        Fail(path, "expected an object");
    }
    return j;
}

const Json& ArrayAt(const Json& j, const std::string& path) {
    if (!j.is_array()) {
        Fail(path, "expected an array");
    }
    return j;
}

// Digits in decimal, or hexadecimal after 0x.
std::optional<std::uint64_t> ParseNumberText(const std::string& text) {
    std::string_view digits = text;
    int base = 10;
    // More than two characters are needed, so a bare "0x" is taken as decimal and fails at the x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    // Twenty is the number of decimal digits in the largest 64-bit value. Leading zeros count
    // towards it, so a longer text is refused even when its value would fit.
    if (digits.empty() || digits.size() > 20) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char ch : digits) {
        std::uint64_t d = 0;
        if (ch >= '0' && ch <= '9') {
            d = static_cast<std::uint64_t>(ch - '0');
        } else if (base == 16 && ch >= 'a' && ch <= 'f') {
            d = static_cast<std::uint64_t>(ch - 'a' + 10);
        } else if (base == 16 && ch >= 'A' && ch <= 'F') {
            d = static_cast<std::uint64_t>(ch - 'A' + 10);
        } else {
            return std::nullopt;
        }
        const auto b = static_cast<std::uint64_t>(base);
        // Tests for overflow before multiplying. For 18446744073709551616 the last step has value
        // 1844674407370955161 and d 6; the limit (max - 6) / 10 is 1844674407370955160, so the
        // text is refused. With a last digit of 5 the limit is 1844674407370955161 and the number
        // just fits.
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / b) {
            return std::nullopt;
        }
        value = value * b + d;
    }
    return value;
}

// A non-negative integer, as a JSON number or as a string ("0x1F", "31").
std::uint64_t UnsignedAt(const Json& j, const std::string& path, std::uint64_t max) {
    std::uint64_t value = 0;
    // The parser stores an integer without a minus sign as unsigned, while is_number_integer is
    // true for both kinds, so the next branch sees only negative numbers. Fractions, even 1.0, end
    // in the last branch.
    if (j.is_number_unsigned()) {
        value = j.get<std::uint64_t>();
    } else if (j.is_number_integer()) {
        Fail(path, "expected a non-negative integer");
    } else if (j.is_string()) {
        const auto parsed = ParseNumberText(j.get<std::string>());
        if (!parsed) {
            Fail(path, "expected an integer (decimal, or hexadecimal with 0x)");
        }
        value = *parsed;
    } else {
        Fail(path, "expected a non-negative integer");
    }
    if (value > max) {
        Fail(path, "out of range (at most " + std::to_string(max) + ")");
    }
    return value;
}

// Takes JSON numbers only, where UnsignedAt also takes text. max must not be negative, because it
// is cast to unsigned below.
std::int64_t SignedAt(const Json& j, const std::string& path, std::int64_t min, std::int64_t max) {
    if (!j.is_number_integer()) {
        Fail(path, "expected an integer");
    }
    // Has to come before the conversion to signed: 18446744073709551615 would turn into -1 there
    // and pass wherever min is -1.
    if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(max)) {
        Fail(path, "out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
    }
    const auto value = j.get<std::int64_t>();
    if (value < min || value > max) {
        Fail(path, "out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
    }
    return value;
}

std::uint32_t U32At(const Json& j, const std::string& path) {
    return static_cast<std::uint32_t>(UnsignedAt(j, path, std::numeric_limits<std::uint32_t>::max()));
}

bool BoolAt(const Json& j, const std::string& path) {
    if (!j.is_boolean()) {
        Fail(path, "expected true or false");
    }
    return j.get<bool>();
}

std::string StringAt(const Json& j, const std::string& path) {
    if (!j.is_string()) {
        Fail(path, "expected a string");
    }
    return j.get<std::string>();
}

std::uint32_t PropertyCode(const std::string& key, const std::string& path) {
    for (const auto& p : kPropertyNames) {
        if (key == p.name) {
            return p.code;
        }
    }
    // JSON keys are text, so a code arrives as digits to be parsed. 4294967296 parses but does not
    // fit in 32 bits, and fails.
    const auto code = ParseNumberText(key);
    if (!code || *code > std::numeric_limits<std::uint32_t>::max()) {
        Fail(path, "expected a property name (aperture, shutter_speed, iso, focus_mode, half_press) or code");
    }
    return static_cast<std::uint32_t>(*code);
}

std::map<std::uint32_t, std::uint64_t> PropertyMap(const Json& j, const std::string& path) {
    std::map<std::uint32_t, std::uint64_t> out;
    for (const auto& item : ObjectAt(j, path).items()) {
        const std::string p = At(path, item.key());
        const std::uint32_t code = PropertyCode(item.key(), p);
        // Catches one property written in two ways, such as "31" and "0x1F", or a name and its
        // code. The keys differ but the code is the same, and without this test the later entry
        // would silently win.
        if (out.count(code) != 0) {
            Fail(p, "property given twice");
        }
        out[code] = UnsignedAt(item.value(), p, std::numeric_limits<std::uint64_t>::max());
    }
    return out;
}

// "serial": the text's UTF-8 bytes, or null for none; "serial_hex": any bytes,
// two hexadecimal digits each.
std::optional<Serial> SerialAt(const Json& j, const std::string& path) {
    if (j.contains("serial") && j.contains("serial_hex")) {
        Fail(At(path, "serial_hex"), "give \"serial\" or \"serial_hex\", not both");
    }
    if (j.contains("serial")) {
        const Json& value = j["serial"];
        // An explicit null returns an empty Serial, which is still a result. The nullopt at the
        // end means that neither key was given, and ScenarioAt then stores no entry for the
        // camera.
        if (value.is_null()) {
            return Serial{};
        }
        const std::string text = StringAt(value, At(path, "serial"));
        return Serial(std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    if (j.contains("serial_hex")) {
        const std::string p = At(path, "serial_hex");
        const std::string hex = StringAt(j["serial_hex"], p);
        // An even length means substr below yields two digits each time; a lone last digit would
        // otherwise pass as a byte.
        if (hex.size() % 2 != 0) {
            Fail(p, "expected two hexadecimal digits a byte");
        }
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            // The added prefix makes ParseNumberText read the pair as hexadecimal: "0a1F" gives
            // the bytes 10 and 31. Two digits reach at most 255, so the cast below loses nothing.
            const auto byte = ParseNumberText("0x" + hex.substr(i, 2));
            if (!byte) {
                Fail(p, "expected two hexadecimal digits a byte");
            }
            bytes.push_back(static_cast<std::uint8_t>(*byte));
        }
        return Serial(std::move(bytes));
    }
    return std::nullopt;
}

// "rig": {"count": N, "model": "...", "prefix": "R"}: N cameras of one model
// with serials R01, R02, ... (as many digits as N needs, at least two).
void RigAt(const Json& j, Scenario& s) {
    OnlyKeys(ObjectAt(j, "rig"), "rig", {"count", "model", "prefix"});
    // The JSON library's const operator[] requires the key to exist, so contains() comes before
    // each such read, here and in the other readers.
    if (!j.contains("count")) {
        Fail("rig.count", "required");
    }
    const auto count = static_cast<std::size_t>(UnsignedAt(j["count"], "rig.count", 1000));
    if (count == 0) {
        Fail("rig.count", "at least 1");
    }
    CameraSpec spec;
    if (j.contains("model")) {
        spec.model = detail::FromUtf8(StringAt(j["model"], "rig.model"));
    }
    const std::string prefix = j.contains("prefix") ? StringAt(j["prefix"], "rig.prefix") : "R";
    // The width of the largest number, but at least two: with prefix R, a count of 5 gives R01 to
    // R05 and a count of 120 gives R001 to R120.
    const std::size_t digits = std::max<std::size_t>(2, std::to_string(count).size());
    // The rig replaces whatever cameras the Scenario was built with. Serials are stored apart from
    // the cameras, under the same position.
    s.cameras.clear();
    for (std::size_t i = 0; i < count; ++i) {
        std::string number = std::to_string(i + 1);
        // i + 1 is at most count, so number is never longer than digits and the subtraction cannot
        // wrap.
        number.insert(0, digits - number.size(), '0');
        const std::string serial = prefix + number;
        s.cameras.push_back(spec);
        s.serials[i] = Serial(std::vector<std::uint8_t>(serial.begin(), serial.end()));
    }
}

// Accepts the two serial keys but does not read them: serials are kept in the Scenario by
// position, so ScenarioAt takes them from the same object through SerialAt. Without them in the
// list, a camera with a serial would be refused.
CameraSpec CameraAt(const Json& j, const std::string& path) {
    OnlyKeys(ObjectAt(j, path), path, {"model", "properties", "report_bits", "serial", "serial_hex"});
    CameraSpec spec;
    if (j.contains("model")) {
        spec.model = detail::FromUtf8(StringAt(j["model"], At(path, "model")));
    }
    if (j.contains("properties")) {
        spec.properties = PropertyMap(j["properties"], At(path, "properties"));
    }
    if (j.contains("report_bits")) {
        spec.reportBits = PropertyMap(j["report_bits"], At(path, "report_bits"));
    }
    return spec;
}

// A key left out keeps the default from Timing. property_ms is the one delay that may be -1, hence
// the signed reader.
Timing TimingAt(const Json& j, const std::string& path) {
    OnlyKeys(ObjectAt(j, path), path,
             {"connect_ms", "capture_ms", "download_ms", "property_ms", "connect_before_return"});
    Timing t;
    if (j.contains("connect_ms")) {
        t.connectMs = U32At(j["connect_ms"], At(path, "connect_ms"));
    }
    if (j.contains("capture_ms")) {
        t.captureMs = U32At(j["capture_ms"], At(path, "capture_ms"));
    }
    if (j.contains("download_ms")) {
        t.downloadMs = U32At(j["download_ms"], At(path, "download_ms"));
    }
    if (j.contains("property_ms")) {
        t.propertyMs = static_cast<std::int32_t>(
            SignedAt(j["property_ms"], At(path, "property_ms"), -1, std::numeric_limits<std::int32_t>::max()));
    }
    if (j.contains("connect_before_return")) {
        t.connectBeforeReturn = BoolAt(j["connect_before_return"], At(path, "connect_before_return"));
    }
    return t;
}

Fault FaultAt(const Json& j, const std::string& path) {
    OnlyKeys(ObjectAt(j, path), path, {"op", "kind", "nth", "sticky", "code", "index"});
    if (!j.contains("op")) {
        Fail(path, "missing key \"op\"");
    }
    Fault f;
    const std::string op = StringAt(j["op"], At(path, "op"));
    const auto parsed = OpFromName(op);
    if (!parsed) {
        Fail(At(path, "op"), "unknown operation \"" + op + "\"");
    }
    // An op whose row is marked as member takes no fault, so it is refused before its kinds are
    // looked at.
    if (RowOf(*parsed).member) {
        Fail(At(path, "op"), "no fault applies to " + op);
    }
    f.op = *parsed;
    // The row's plain kind is used when the file names none; a named kind must be one that the row
    // allows. Both depend on the op, so it has to be settled first.
    f.kind = RowOf(f.op).plain;
    if (j.contains("kind")) {
        const std::string kind = StringAt(j["kind"], At(path, "kind"));
        const auto k = FaultKindFromName(kind);
        if (!k) {
            Fail(At(path, "kind"), "unknown fault kind \"" + kind + "\"");
        }
        if (!FaultApplies(f.op, *k)) {
            Fail(At(path, "kind"), kind + " does not apply to " + op);
        }
        f.kind = *k;
    }
    if (j.contains("nth")) {
        f.nth = U32At(j["nth"], At(path, "nth"));
        if (f.nth == 0) {
            Fail(At(path, "nth"), "counts from 1");
        }
    }
    if (j.contains("sticky")) {
        f.sticky = BoolAt(j["sticky"], At(path, "sticky"));
    }
    if (j.contains("code")) {
        f.code = U32At(j["code"], At(path, "code"));
    }
    if (j.contains("index")) {
        f.index = static_cast<std::int32_t>(
            SignedAt(j["index"], At(path, "index"), -1, std::numeric_limits<std::int32_t>::max()));
    }
    return f;
}

// Only the kind is required. The other fields keep their defaults when absent and are not checked
// against the kind.
ScriptedNotice NoticeAt(const Json& j, const std::string& path) {
    OnlyKeys(ObjectAt(j, path), path, {"at_ms", "kind", "code", "file", "null_file"});
    if (!j.contains("kind")) {
        Fail(path, "missing key \"kind\"");
    }
    ScriptedNotice s;
    const std::string kind = StringAt(j["kind"], At(path, "kind"));
    bool known = false;
    for (const auto& n : kNoticeNames) {
        if (kind == n.name) {
            s.notice.kind = n.kind;
            known = true;
        }
    }
    if (!known) {
        Fail(At(path, "kind"), "unknown notice kind \"" + kind + "\"");
    }
    if (j.contains("at_ms")) {
        s.atMs = U32At(j["at_ms"], At(path, "at_ms"));
    }
    if (j.contains("code")) {
        s.notice.code = U32At(j["code"], At(path, "code"));
    }
    if (j.contains("file")) {
        s.notice.file = detail::FromUtf8(StringAt(j["file"], At(path, "file")));
    }
    if (j.contains("null_file")) {
        s.notice.nullFile = BoolAt(j["null_file"], At(path, "null_file"));
    }
    return s;
}

// Fills a new Scenario, so a failure part way leaves nothing half-read with the caller. Reading
// stops at the first error, and the sections are read in a fixed order whatever their order in the
// file.
Scenario ScenarioAt(const Json& j) {
    if (!j.is_object()) {
        Fail("", "the scenario must be a JSON object");
    }
    OnlyKeys(j, "", {"cameras", "rig", "timing", "faults", "script", "clock"});
    Scenario s;
    if (j.contains("cameras") && j.contains("rig")) {
        Fail("rig", "give \"cameras\" or \"rig\", not both");
    }
    if (j.contains("rig")) {
        RigAt(j["rig"], s);
    }
    if (j.contains("cameras")) {
        // An empty array therefore gives no cameras at all, while leaving the key out keeps those
        // the Scenario was built with.
        s.cameras.clear();
        const Json& list = ArrayAt(j["cameras"], "cameras");
        for (std::size_t i = 0; i < list.size(); ++i) {
            s.cameras.push_back(CameraAt(list[i], At("cameras", i)));
            // CameraAt has already made sure that this element is an object. The index ties the
            // serial to the camera just added.
            if (auto serial = SerialAt(list[i], At("cameras", i))) {
                s.serials[i] = std::move(*serial);
            }
        }
    }
    if (j.contains("timing")) {
        s.timing = TimingAt(j["timing"], "timing");
    }
    if (j.contains("faults")) {
        const Json& list = ArrayAt(j["faults"], "faults");
        for (std::size_t i = 0; i < list.size(); ++i) {
            s.faults.push_back(FaultAt(list[i], At("faults", i)));
        }
    }
    if (j.contains("script")) {
        const Json& list = ArrayAt(j["script"], "script");
        for (std::size_t i = 0; i < list.size(); ++i) {
            s.script.push_back(NoticeAt(list[i], At("script", i)));
        }
    }
    // The value is checked but not stored.
    if (j.contains("clock")) {
        // A process that reads its scenario from a file sleeps for real.
        if (StringAt(j["clock"], "clock") != "real") {
            Fail("clock", "only \"real\" can be set from a scenario file");
        }
    }
    return s;
}

// "[json.exception.parse_error.101] parse error at line 3, column 5: ..." -> "line 3, column 5: ..."
std::string SyntaxMessage(const std::string& what) {
    std::string m = what;
    const auto bracket = m.find("] ");
    // rfind(text, 0) == 0 tests for a prefix. Each part is cut off only when present, so a message
    // in another form passes through whole.
    if (m.rfind("[json.exception.", 0) == 0 && bracket != std::string::npos) {
        m.erase(0, bracket + 2);
    }
    constexpr std::string_view kPrefix = "parse error at ";
    if (m.rfind(kPrefix, 0) == 0) {
        m.erase(0, kPrefix.size());
    }
    return m;
}

} // namespace

// Indexes kOps by the enum value, so its rows must follow the order of Op. A value beyond the
// table gives "?" instead of a read past its end.
const char* OpName(Op op) {
    const auto i = static_cast<std::size_t>(op);
    return i < std::size(kOps) ? kOps[i].name : "?";
}

// Returns the op stored in the matching row, not the row's index. The match is exact, case
// included.
std::optional<Op> OpFromName(const std::string& name) {
    for (const OpRow& row : kOps) {
        if (name == row.name) {
            return row.op;
        }
    }
    return std::nullopt;
}

const char* FaultKindName(FaultKind kind) {
    const auto i = static_cast<std::size_t>(kind);
    return i < kKindNames.size() ? kKindNames[i] : "?";
}

const char* MisuseKindName(MisuseKind kind) {
    const auto i = static_cast<std::size_t>(kind);
    return i < kMisuseNames.size() ? kMisuseNames[i] : "?";
}

std::optional<FaultKind> FaultKindFromName(const std::string& name) {
    for (std::size_t i = 0; i < kKindNames.size(); ++i) {
        if (name == kKindNames[i]) {
            return static_cast<FaultKind>(i);
        }
    }
    return std::nullopt;
}

// kinds is a set of bits: an overlap with the mask for this kind means the op allows it. An op
// beyond the table allows none.
bool FaultApplies(Op op, FaultKind kind) {
    const auto i = static_cast<std::size_t>(op);
    return i < std::size(kOps) && (kOps[i].kinds & KindSet(kind)) != 0;
}

// Either pointer may be null. *out is written only once the whole text has been accepted, so a
// failed call leaves the caller's scenario as it was; *error is written only on failure, so
// success does not clear an old message.
bool ParseScenario(const std::string& json, Scenario* out, std::string* error) {
    try {
        const Json j = Json::parse(json);
        Scenario s = ScenarioAt(j);
        if (out != nullptr) {
            *out = std::move(s);
        }
        return true;
    } catch (const Json::parse_error& e) {
        // This handler must stay ahead of the one for std::exception, from which parse_error
        // derives; otherwise the message would go out untrimmed.
        if (error != nullptr) {
            *error = SyntaxMessage(e.what());
        }
    } catch (const ScenarioError& e) {
        if (error != nullptr) {
            *error = e.message;
        }
    } catch (const std::exception& e) {
        if (error != nullptr) {
            *error = e.what();
        }
    }
    return false;
}

bool LoadScenarioFile(const std::string& path, Scenario* out, std::string* error) {
    // Stores the reason and returns false, so that each failure below is a single return
    // statement.
    const auto failWith = [error](const std::string& what) {
        if (error != nullptr) {
            *error = what;
        }
        return false;
    };
    // ParseScenario reports its own errors through its return value; the handler at the end is for
    // exceptions from converting the path and reading the file.
    try {
        const std::filesystem::path file = detail::ToPath(detail::FromUtf8(path));
        std::error_code ec;
        const std::filesystem::file_status st = std::filesystem::status(file, ec);
        // A folder on the way that may not be searched is not a missing file.
        if (st.type() == std::filesystem::file_type::not_found) {
            return failWith("no such file");
        }
        // Comes after the not_found test because a missing file may set ec as well and would then
        // get the less exact message.
        if (ec) {
            return failWith("cannot read the file: " + ec.message());
        }
        // status() follows links, so a link to a regular file passes. Folders, pipes and devices
        // are refused before being opened.
        if (st.type() != std::filesystem::file_type::regular) {
            return failWith("not a regular file");
        }
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            return failWith("cannot read the file");
        }
        // istream::read turns a failed read into badbit; copying the stream
        // buffer would end quietly and hand on whatever came before.
        std::string text;
        std::array<char, 4096> chunk{};
        // A short last read fails, yet its bytes count, hence the gcount() test. A file of 5000
        // bytes gives 4096, then 904 with the stream failed, then 0, which ends the loop.
        while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
            text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        }
        // Reaching the end sets eofbit and failbit but not badbit, so a normal end passes this
        // test.
        if (in.bad()) {
            return failWith("cannot read the file");
        }
        return ParseScenario(text, out, error);
    } catch (const std::exception& e) {
        return failWith(std::string("cannot read the file: ") + e.what());
    }
}

} // namespace tsim
