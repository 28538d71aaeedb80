// Names of ops and fault kinds, and the JSON scenario format.
#include "internal.h"

#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <limits>
#include <string_view>

namespace tsim {
namespace {

using Json = nlohmann::json;

constexpr std::array<const char*, kOpCount> kOpNames = {
    "Init",
    "Release",
    "EnumCameraObjects",
    "CreateCameraObjectInfo",
    "Connect",
    "Disconnect",
    "ReleaseDevice",
    "SetSaveInfo",
    "GetSelectDeviceProperties",
    "ReleaseDeviceProperties",
    "SetDeviceProperty",
    "SendCommand",
};

constexpr std::array<const char*, 6> kKindNames = {"Code", "False", "NullOut", "ZeroCount", "NullElement", "NullModel"};

struct NoticeName {
    const char* name;
    NoticeKind kind;
};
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
constexpr std::array<PropertyName, 5> kPropertyNames = {{
    {"half_press", kPropHalfPress},
    {"aperture", kPropAperture},
    {"shutter_speed", kPropShutterSpeed},
    {"iso", kPropIso},
    {"focus_mode", kPropFocusMode},
}};

struct ScenarioError {
    std::string message;
};

[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw ScenarioError{path.empty() ? what : path + ": " + what};
}

std::string at(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
}
std::string at(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

void only_keys(const Json& obj, const std::string& path, std::initializer_list<std::string_view> keys) {
    for (const auto& item : obj.items()) {
        bool known = false;
        for (const auto k : keys) {
            known = known || item.key() == k;
        }
        if (!known) {
            fail(at(path, item.key()), "unknown key");
        }
    }
}

const Json& object_at(const Json& j, const std::string& path) {
    if (!j.is_object()) {
        fail(path, "expected an object");
    }
    return j;
}

const Json& array_at(const Json& j, const std::string& path) {
    if (!j.is_array()) {
        fail(path, "expected an array");
    }
    return j;
}

// Digits in decimal, or hexadecimal after 0x.
std::optional<std::uint64_t> parse_number_text(const std::string& text) {
    std::string_view digits = text;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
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
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / b) {
            return std::nullopt;
        }
        value = value * b + d;
    }
    return value;
}

// A non-negative integer, as a JSON number or as a string ("0x1F", "31").
std::uint64_t unsigned_at(const Json& j, const std::string& path, std::uint64_t max) {
    std::uint64_t value = 0;
    if (j.is_number_unsigned()) {
        value = j.get<std::uint64_t>();
    } else if (j.is_number_integer()) {
        fail(path, "expected a non-negative integer");
    } else if (j.is_string()) {
        const auto parsed = parse_number_text(j.get<std::string>());
        if (!parsed) {
            fail(path, "expected an integer (decimal, or hexadecimal with 0x)");
        }
        value = *parsed;
    } else {
        fail(path, "expected a non-negative integer");
    }
    if (value > max) {
        fail(path, "out of range (at most " + std::to_string(max) + ")");
    }
    return value;
}

std::int64_t signed_at(const Json& j, const std::string& path, std::int64_t min, std::int64_t max) {
    if (!j.is_number_integer()) {
        fail(path, "expected an integer");
    }
    if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(max)) {
        fail(path, "out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
    }
    const auto value = j.get<std::int64_t>();
    if (value < min || value > max) {
        fail(path, "out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
    }
    return value;
}

std::uint32_t u32_at(const Json& j, const std::string& path) {
    return static_cast<std::uint32_t>(unsigned_at(j, path, std::numeric_limits<std::uint32_t>::max()));
}

bool bool_at(const Json& j, const std::string& path) {
    if (!j.is_boolean()) {
        fail(path, "expected true or false");
    }
    return j.get<bool>();
}

std::string string_at(const Json& j, const std::string& path) {
    if (!j.is_string()) {
        fail(path, "expected a string");
    }
    return j.get<std::string>();
}

std::uint32_t property_code(const std::string& key, const std::string& path) {
    for (const auto& p : kPropertyNames) {
        if (key == p.name) {
            return p.code;
        }
    }
    const auto code = parse_number_text(key);
    if (!code || *code > std::numeric_limits<std::uint32_t>::max()) {
        fail(path, "expected a property name (aperture, shutter_speed, iso, focus_mode, half_press) or code");
    }
    return static_cast<std::uint32_t>(*code);
}

std::map<std::uint32_t, std::uint64_t> property_map(const Json& j, const std::string& path) {
    std::map<std::uint32_t, std::uint64_t> out;
    for (const auto& item : object_at(j, path).items()) {
        const std::string p = at(path, item.key());
        const std::uint32_t code = property_code(item.key(), p);
        if (out.count(code) != 0) {
            fail(p, "property given twice");
        }
        out[code] = unsigned_at(item.value(), p, std::numeric_limits<std::uint64_t>::max());
    }
    return out;
}

CameraSpec camera_at(const Json& j, const std::string& path) {
    only_keys(object_at(j, path), path, {"model", "properties", "report_bits"});
    CameraSpec spec;
    if (j.contains("model")) {
        spec.model = detail::from_utf8(string_at(j["model"], at(path, "model")));
    }
    if (j.contains("properties")) {
        spec.properties = property_map(j["properties"], at(path, "properties"));
    }
    if (j.contains("report_bits")) {
        spec.report_bits = property_map(j["report_bits"], at(path, "report_bits"));
    }
    return spec;
}

Timing timing_at(const Json& j, const std::string& path) {
    only_keys(object_at(j, path), path, {"connect_ms", "capture_ms", "download_ms", "property_ms", "connect_before_return"});
    Timing t;
    if (j.contains("connect_ms")) {
        t.connect_ms = u32_at(j["connect_ms"], at(path, "connect_ms"));
    }
    if (j.contains("capture_ms")) {
        t.capture_ms = u32_at(j["capture_ms"], at(path, "capture_ms"));
    }
    if (j.contains("download_ms")) {
        t.download_ms = u32_at(j["download_ms"], at(path, "download_ms"));
    }
    if (j.contains("property_ms")) {
        t.property_ms = static_cast<std::int32_t>(
            signed_at(j["property_ms"], at(path, "property_ms"), -1, std::numeric_limits<std::int32_t>::max()));
    }
    if (j.contains("connect_before_return")) {
        t.connect_before_return = bool_at(j["connect_before_return"], at(path, "connect_before_return"));
    }
    return t;
}

Fault fault_at(const Json& j, const std::string& path) {
    only_keys(object_at(j, path), path, {"op", "kind", "nth", "sticky", "code", "index"});
    if (!j.contains("op")) {
        fail(path, "missing key \"op\"");
    }
    Fault f;
    const std::string op = string_at(j["op"], at(path, "op"));
    const auto parsed = op_from_name(op);
    if (!parsed) {
        fail(at(path, "op"), "unknown operation \"" + op + "\"");
    }
    f.op = *parsed;
    if (f.op == Op::Init || f.op == Op::Release) {
        f.kind = FaultKind::False;
    } else if (f.op == Op::CreateCameraObjectInfo) {
        f.kind = FaultKind::NullOut;
    }
    if (j.contains("kind")) {
        const std::string kind = string_at(j["kind"], at(path, "kind"));
        const auto k = fault_kind_from_name(kind);
        if (!k) {
            fail(at(path, "kind"), "unknown fault kind \"" + kind + "\"");
        }
        if (!fault_applies(f.op, *k)) {
            fail(at(path, "kind"), kind + " does not apply to " + op);
        }
        f.kind = *k;
    }
    if (j.contains("nth")) {
        f.nth = u32_at(j["nth"], at(path, "nth"));
        if (f.nth == 0) {
            fail(at(path, "nth"), "counts from 1");
        }
    }
    if (j.contains("sticky")) {
        f.sticky = bool_at(j["sticky"], at(path, "sticky"));
    }
    if (j.contains("code")) {
        f.code = u32_at(j["code"], at(path, "code"));
    }
    if (j.contains("index")) {
        f.index = static_cast<std::int32_t>(
            signed_at(j["index"], at(path, "index"), -1, std::numeric_limits<std::int32_t>::max()));
    }
    return f;
}

ScriptedNotice notice_at(const Json& j, const std::string& path) {
    only_keys(object_at(j, path), path, {"at_ms", "kind", "code", "file", "null_file"});
    if (!j.contains("kind")) {
        fail(path, "missing key \"kind\"");
    }
    ScriptedNotice s;
    const std::string kind = string_at(j["kind"], at(path, "kind"));
    bool known = false;
    for (const auto& n : kNoticeNames) {
        if (kind == n.name) {
            s.notice.kind = n.kind;
            known = true;
        }
    }
    if (!known) {
        fail(at(path, "kind"), "unknown notice kind \"" + kind + "\"");
    }
    if (j.contains("at_ms")) {
        s.at_ms = u32_at(j["at_ms"], at(path, "at_ms"));
    }
    if (j.contains("code")) {
        s.notice.code = u32_at(j["code"], at(path, "code"));
    }
    if (j.contains("file")) {
        s.notice.file = detail::from_utf8(string_at(j["file"], at(path, "file")));
    }
    if (j.contains("null_file")) {
        s.notice.null_file = bool_at(j["null_file"], at(path, "null_file"));
    }
    return s;
}

Scenario scenario_at(const Json& j) {
    if (!j.is_object()) {
        fail("", "the scenario must be a JSON object");
    }
    only_keys(j, "", {"cameras", "timing", "faults", "script", "clock"});
    Scenario s;
    if (j.contains("cameras")) {
        s.cameras.clear();
        const Json& list = array_at(j["cameras"], "cameras");
        for (std::size_t i = 0; i < list.size(); ++i) {
            s.cameras.push_back(camera_at(list[i], at("cameras", i)));
        }
    }
    if (j.contains("timing")) {
        s.timing = timing_at(j["timing"], "timing");
    }
    if (j.contains("faults")) {
        const Json& list = array_at(j["faults"], "faults");
        for (std::size_t i = 0; i < list.size(); ++i) {
            s.faults.push_back(fault_at(list[i], at("faults", i)));
        }
    }
    if (j.contains("script")) {
        const Json& list = array_at(j["script"], "script");
        for (std::size_t i = 0; i < list.size(); ++i) {
            s.script.push_back(notice_at(list[i], at("script", i)));
        }
    }
    if (j.contains("clock")) {
        // A process that reads its scenario from a file sleeps for real.
        if (string_at(j["clock"], "clock") != "real") {
            fail("clock", "only \"real\" can be set from a scenario file");
        }
    }
    return s;
}

// "[json.exception.parse_error.101] parse error at line 3, column 5: ..." -> "line 3, column 5: ..."
std::string syntax_message(const std::string& what) {
    std::string m = what;
    const auto bracket = m.find("] ");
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

const char* op_name(Op op) {
    const auto i = static_cast<std::size_t>(op);
    return i < kOpNames.size() ? kOpNames[i] : "?";
}

std::optional<Op> op_from_name(const std::string& name) {
    for (std::size_t i = 0; i < kOpNames.size(); ++i) {
        if (name == kOpNames[i]) {
            return static_cast<Op>(i);
        }
    }
    return std::nullopt;
}

const char* fault_kind_name(FaultKind kind) {
    const auto i = static_cast<std::size_t>(kind);
    return i < kKindNames.size() ? kKindNames[i] : "?";
}

std::optional<FaultKind> fault_kind_from_name(const std::string& name) {
    for (std::size_t i = 0; i < kKindNames.size(); ++i) {
        if (name == kKindNames[i]) {
            return static_cast<FaultKind>(i);
        }
    }
    return std::nullopt;
}

bool fault_applies(Op op, FaultKind kind) {
    switch (kind) {
    case FaultKind::Code:
        return op != Op::Init && op != Op::Release && op != Op::CreateCameraObjectInfo;
    case FaultKind::False:
        return op == Op::Init || op == Op::Release;
    case FaultKind::NullOut:
        return op == Op::EnumCameraObjects || op == Op::GetSelectDeviceProperties || op == Op::CreateCameraObjectInfo ||
               op == Op::Connect;
    case FaultKind::ZeroCount:
        return op == Op::EnumCameraObjects || op == Op::GetSelectDeviceProperties;
    case FaultKind::NullElement:
    case FaultKind::NullModel:
        return op == Op::EnumCameraObjects;
    }
    return false;
}

bool parse_scenario(const std::string& json, Scenario* out, std::string* error) {
    try {
        const Json j = Json::parse(json);
        Scenario s = scenario_at(j);
        if (out != nullptr) {
            *out = std::move(s);
        }
        return true;
    } catch (const Json::parse_error& e) {
        if (error != nullptr) {
            *error = syntax_message(e.what());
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

bool load_scenario_file(const std::string& path, Scenario* out, std::string* error) {
    const auto fail_with = [error](const std::string& what) {
        if (error != nullptr) {
            *error = what;
        }
        return false;
    };
    try {
        const std::filesystem::path file = detail::to_path(detail::from_utf8(path));
        std::error_code ec;
        const std::filesystem::file_status st = std::filesystem::status(file, ec);
        // A folder on the way that may not be searched is not a missing file.
        if (st.type() == std::filesystem::file_type::not_found) {
            return fail_with("no such file");
        }
        if (ec) {
            return fail_with("cannot read the file: " + ec.message());
        }
        if (st.type() != std::filesystem::file_type::regular) {
            return fail_with("not a regular file");
        }
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            return fail_with("cannot read the file");
        }
        // istream::read turns a failed read into badbit; copying the stream
        // buffer would end quietly and hand on whatever came before.
        std::string text;
        std::array<char, 4096> chunk{};
        while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
            text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        }
        if (in.bad()) {
            return fail_with("cannot read the file");
        }
        return parse_scenario(text, out, error);
    } catch (const std::exception& e) {
        return fail_with(std::string("cannot read the file: ") + e.what());
    }
}

} // namespace tsim
