// The JSON scenario format, the environment's scenario file and call-log file.
#include "tests/sim/sim_support.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <string_view>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace simtest {
namespace {

using tsim::FaultKind;
using tsim::Op;

// Checks how scenario JSON becomes a tsim::Scenario and how that scenario then shows up through
// the SDK calls. The parse tests work on the text alone: they compare the fields filled in, the
// defaults for absent keys and the start of each error. The other tests drive the simulator, whose
// configuration, clock, call log and environment settings are shared by the whole process. They
// therefore release, reset or reconfigure it around their work, and call RereadEnvironment after
// changing a variable so that the change takes effect.
constexpr const char* kFullExample = R"({
  "cameras": [
    {"model": "Studio Left",
     "properties": {"iso": 400, "aperture": 280, "0x0103": "0x000103E8"},
     "report_bits": {"iso": "0x01000000"}},
    {}
  ],
  "timing": {"connect_ms": 100, "capture_ms": 30, "download_ms": 500, "property_ms": -1},
  "faults": [
    {"op": "GetSelectDeviceProperties", "kind": "ZeroCount", "nth": 3},
    {"op": "SendCommand", "nth": 2, "sticky": true, "code": "0x8402"},
    {"op": "EnumCameraObjects", "kind": "NullModel", "index": 1},
    {"op": "Init"}
  ],
  "script": [
    {"at_ms": 2000, "kind": "Disconnected", "code": "0x8210"},
    {"at_ms": 2500, "kind": "Download", "null_file": true}
  ],
  "clock": "real"
})";

TEST(ScenarioParse, TheFullExample) {
    tsim::Scenario s;
    std::string error;
    ASSERT_TRUE(tsim::ParseScenario(kFullExample, &s, &error)) << error;
    ASSERT_EQ(s.cameras.size(), 2U);
    EXPECT_EQ(s.cameras[0].model, Wide("Studio Left"));
    // A property key is either a name or the code itself in hexadecimal, so "0x0103" lands under
    // kPropShutterSpeed beside the named iso and aperture.
    EXPECT_EQ(s.cameras[0].properties,
              (std::map<std::uint32_t, std::uint64_t>{
                  {tsim::kPropIso, 400}, {tsim::kPropAperture, 280}, {tsim::kPropShutterSpeed, 0x000103E8}}));
    EXPECT_EQ(s.cameras[0].reportBits, (std::map<std::uint32_t, std::uint64_t>{{tsim::kPropIso, 0x01000000}}));
    // An empty object still counts as a camera. The parser leaves its model empty and does not
    // fill in a name.
    EXPECT_TRUE(s.cameras[1].model.empty());
    EXPECT_EQ(s.timing.connectMs, 100U);
    EXPECT_EQ(s.timing.captureMs, 30U);
    EXPECT_EQ(s.timing.downloadMs, 500U);
    // property_ms is signed, unlike the other delays here: -1 is the lowest value accepted, and -2
    // is refused as out of range.
    EXPECT_EQ(s.timing.propertyMs, -1);
    ASSERT_EQ(s.faults.size(), 4U);
    EXPECT_EQ(s.faults[0].op, Op::GetSelectDeviceProperties);
    EXPECT_EQ(s.faults[0].kind, FaultKind::ZeroCount);
    EXPECT_EQ(s.faults[0].nth, 3U);
    EXPECT_FALSE(s.faults[0].sticky);
    // A kind left out depends on the op: SendCommand gets Code here, while the bare Init fault
    // below gets False.
    EXPECT_EQ(s.faults[1].kind, FaultKind::Code) << "the op's plain kind when none is given";
    EXPECT_TRUE(s.faults[1].sticky);
    EXPECT_EQ(s.faults[1].code, 0x8402U);
    EXPECT_EQ(s.faults[2].index, 1);
    EXPECT_EQ(s.faults[3].kind, FaultKind::False);
    ASSERT_EQ(s.script.size(), 2U);
    EXPECT_EQ(s.script[0].atMs, 2000U);
    EXPECT_EQ(s.script[0].notice.kind, tsim::NoticeKind::Disconnected);
    EXPECT_EQ(s.script[0].notice.code, 0x8210U);
    EXPECT_TRUE(s.script[1].notice.nullFile);

    // The same s is parsed into again: a successful parse replaces the cameras, so the two from
    // the full example do not survive an empty object. Leaving "cameras" out gives one default
    // camera, while an empty array means that there are none.
    ASSERT_TRUE(tsim::ParseScenario("{}", &s, &error));
    EXPECT_EQ(s.cameras.size(), 1U) << "one default camera when none are given";
    ASSERT_TRUE(tsim::ParseScenario(R"({"cameras": []})", &s, &error));
    EXPECT_TRUE(s.cameras.empty());
}

// Number forms, and what a fault or notice takes for the keys left out.
TEST(ScenarioParse, NumberFormsAndDefaults) {
    // Numbers may be plain or quoted, and quoted ones decimal or hexadecimal with digits and
    // prefix in either case: "0XAbC" is 0xABC, or 2748. The keys follow the same rule, "0x10a"
    // being code 0x10A. The faults give only their op and the notice leaves out its time, so what
    // they hold afterwards are the defaults.
    constexpr const char* kJson = R"({
      "cameras": [{"properties": {"0x10a": "0xff", "iso": "0XAbC", "aperture": "250", "focus_mode": 2}}],
      "faults": [{"op": "CreateCameraObjectInfo"}, {"op": "Release"}, {"op": "Connect"}],
      "script": [{"kind": "Download", "file": "shot.jpg"}]
    })";
    tsim::Scenario s;
    std::string error;
    ASSERT_TRUE(tsim::ParseScenario(kJson, &s, &error)) << error;
    EXPECT_EQ(s.cameras.at(0).properties,
              (std::map<std::uint32_t, std::uint64_t>{
                  {0x10A, 0xFF}, {tsim::kPropIso, 0xABC}, {tsim::kPropAperture, 250}, {tsim::kPropFocusMode, 2}}));
    ASSERT_EQ(s.faults.size(), 3U);
    // The three ops show the three default kinds: NullOut for CreateCameraObjectInfo, False for
    // Release and Code for Connect.
    EXPECT_EQ(s.faults[0].kind, FaultKind::NullOut);
    EXPECT_EQ(s.faults[1].kind, FaultKind::False);
    EXPECT_EQ(s.faults[2].kind, FaultKind::Code);
    // The remaining defaults do not depend on the kind: code is filled in even for NullOut and
    // False. An nth of 1 means the first call, and -1 stands for no index given.
    for (const auto& f : s.faults) {
        EXPECT_EQ(f.nth, 1U);
        EXPECT_FALSE(f.sticky);
        EXPECT_EQ(f.code, 0x8402U);
        EXPECT_EQ(f.index, -1);
    }
    ASSERT_EQ(s.script.size(), 1U);
    EXPECT_EQ(s.script[0].atMs, 0U);
    EXPECT_EQ(s.script[0].notice.file, Wide("shot.jpg"));
    EXPECT_FALSE(s.script[0].notice.nullFile);
    EXPECT_FALSE(s.timing.connectBeforeReturn);
}

// The camera is up before Connect returns: on the virtual clock no time has
// passed when the notice arrives. Without the key it waits for connect_ms.
class ScenarioTiming : public SimTest {};

// Parses each scenario, opens a camera under it and counts the notices before and after moving the
// clock, which tells a notice sent during Connect from one that waits its turn.
TEST_F(ScenarioTiming, ConnectBeforeReturnFromJson) {
    struct Case {
        const char* json;
        bool atOnce;
    };
    // The second row sets both keys: connect_before_return wins, and the notice does not wait out
    // the 60000 ms.
    const Case cases[] = {
        {R"({"timing": {"connect_before_return": true}})", true},
        {R"({"timing": {"connect_before_return": true, "connect_ms": 60000}})", true},
        {R"({"timing": {"connect_before_return": false}})", false},
        {R"({"timing": {}})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        tsim::Scenario s;
        std::string error;
        ASSERT_TRUE(tsim::ParseScenario(c.json, &s, &error)) << error;
        EXPECT_EQ(s.timing.connectBeforeReturn, c.atOnce);
        Configure(s);
        Recorder rec;
        const std::uint64_t t0 = tsim::NowMs();
        const SCRSDK::CrDeviceHandle h = Open(0, rec);
        ASSERT_NE(h, 0);
        // Opening must not move the clock itself; otherwise a notice that was merely due early
        // would look like one sent before Connect returned.
        EXPECT_EQ(tsim::NowMs(), t0);
        ASSERT_EQ(rec.Count("Connected"), c.atOnce ? 1U : 0U);
        if (c.atOnce) {
            EXPECT_NE(rec.All().at(0).thread, std::this_thread::get_id()) << "on the dispatcher thread";
        }
        // Advancing by exactly connectMs makes the waiting notice due. In the rows where it came
        // at once, the same step would bring out a second notice if one were still queued.
        tsim::SleepFor(s.timing.connectMs);
        EXPECT_EQ(rec.Count("Connected"), 1U) << "one notice either way";
        // rec receives the device's notices and is destroyed at the end of this pass, so the
        // device has to be closed first.
        Close(h);
    }
}

// A camera's serial: text, any bytes in hexadecimal, none; or the default.
TEST(ScenarioParse, Serials) {
    constexpr const char* kJson = R"({
      "cameras": [{"serial": "CAM-1"}, {"serial_hex": "00aBff00"}, {"serial": null}, {}, {"serial": ""}]
    })";
    tsim::Scenario s;
    std::string error;
    ASSERT_TRUE(tsim::ParseScenario(kJson, &s, &error)) << error;
    // Camera 3 has no entry, which leaves it the default serial. That differs from nullopt, a
    // camera with no serial at all, and from the empty vector of camera 4, whose serial is given
    // but has no bytes. The serial in hexadecimal begins and ends with a zero byte, so serials
    // must be kept as bytes with a length and not as zero-terminated text.
    const std::map<std::size_t, tsim::Serial> expected = {
        {0, std::vector<std::uint8_t>{'C', 'A', 'M', '-', '1'}},
        {1, std::vector<std::uint8_t>{0x00, 0xAB, 0xFF, 0x00}},
        {2, std::nullopt},
        {4, std::vector<std::uint8_t>{}},
    };
    EXPECT_EQ(s.serials, expected);
}

// A rig: N cameras of one model, serials numbered after a prefix.
TEST(ScenarioParse, Rig) {
    tsim::Scenario s;
    std::string error;
    ASSERT_TRUE(tsim::ParseScenario(R"({"rig": {"count": 3, "model": "Rig Cam", "prefix": "B"}})", &s, &error))
        << error;
    ASSERT_EQ(s.cameras.size(), 3U);
    EXPECT_TRUE(
        std::all_of(s.cameras.begin(), s.cameras.end(), [](const auto& c) { return c.model == Wide("Rig Cam"); }));
    // Numbers start at 1 while the camera indices start at 0, and they are padded to at least two
    // digits: camera 0 of 3 is B01.
    const std::map<std::size_t, tsim::Serial> expected = {
        {0, std::vector<std::uint8_t>{'B', '0', '1'}},
        {1, std::vector<std::uint8_t>{'B', '0', '2'}},
        {2, std::vector<std::uint8_t>{'B', '0', '3'}},
    };
    EXPECT_EQ(s.serials, expected);
    // The padding grows with the count: 100 needs three digits, so the first serial is R001 and
    // the last R100. This keeps the serials of one rig equally long. R is the prefix used when
    // none is given.
    ASSERT_TRUE(tsim::ParseScenario(R"({"rig": {"count": 100}})", &s, &error)) << error;
    ASSERT_EQ(s.cameras.size(), 100U);
    EXPECT_EQ(s.serials.at(0), (tsim::Serial{std::vector<std::uint8_t>{'R', '0', '0', '1'}})) << "digits for 100";
    EXPECT_EQ(s.serials.at(99), (tsim::Serial{std::vector<std::uint8_t>{'R', '1', '0', '0'}}));
}

// What the records hand out: the scenario's bytes exactly, null for none, and
// the documented default elsewhere.
TEST_F(SimTest, SerialsAsTheRecordsHandThemOut) {
    tsim::Scenario s;
    s.cameras.assign(4, tsim::CameraSpec{});
    // Cameras 1 and 3 are left out of the map and so get their defaults. The serial of camera 0
    // contains zero bytes, one of them at the end, which would be lost if its length were found by
    // looking for a terminator.
    s.serials = {{0, std::vector<std::uint8_t>{'A', 0, 'B', 0}}, {2, std::nullopt}};
    Configure(s);
    ASSERT_TRUE(SCRSDK::Init(0));
    SCRSDK::ICrEnumCameraObjectInfo* list = nullptr;
    ASSERT_EQ(SCRSDK::EnumCameraObjects(&list, 3), SCRSDK::CrError_None);
    ASSERT_NE(list, nullptr);
    // Turns a record back into the scenario's form: a null pointer becomes nullopt and must come
    // with length 0, and otherwise exactly the stated number of bytes is copied. It reads through
    // list, so it can be used only until the list is released. The return type is spelled out
    // because the two returns differ in type.
    const auto bytes = [&](SCRSDK::CrInt32u i) -> tsim::Serial {
        const SCRSDK::ICrCameraObjectInfo* r = list->GetCameraObjectInfo(i);
        if (r->GetSerialNumber() == nullptr) {
            EXPECT_EQ(r->GetSerialNumberLength(), 0U);
            return std::nullopt;
        }
        return std::vector<std::uint8_t>(r->GetSerialNumber(), r->GetSerialNumber() + r->GetSerialNumberLength());
    };
    EXPECT_EQ(bytes(0), (std::vector<std::uint8_t>{'A', 0, 'B', 0}));
    EXPECT_EQ(bytes(1), tsim::DefaultSerial(1));
    EXPECT_EQ(bytes(2), std::nullopt);
    EXPECT_EQ(bytes(3), tsim::DefaultSerial(3));
    const auto sn3 = tsim::DefaultSerial(3);
    // Comparing with DefaultSerial alone would pass whatever that function returned, so the text
    // for one camera is fixed here.
    EXPECT_EQ(std::string(sn3.begin(), sn3.end()), "SN703692581");
    list->Release();
    // A copy of a record without a serial still names its camera.
    Recorder callback;
    const SCRSDK::CrDeviceHandle handle = Open(2, callback);
    EXPECT_NE(handle, 0);
    // Camera 2 is the one without a serial. The log still gives its index, so the simulator does
    // not need a serial to tell which camera is being connected.
    EXPECT_EQ(CallsOf(Op::Connect).back().camera, 2);
    Close(handle);
    SCRSDK::Release();
}

TEST(ScenarioParse, MalformedInputsNameTheFault) {
    struct Case {
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {"{\n  \"cameras\": [\n    {\"model\": \"A\"}\n    {\"model\": \"B\"}\n  ]\n}", "line 4, column 5: "},
        {"", "line 1, column 1: "},
        {"[]", "the scenario must be a JSON object"},
        {R"({"camras": []})", "camras: unknown key"},
        {R"({"cameras": {}})", "cameras: expected an array"},
        {R"({"cameras": [], "rig": {"count": 2}})", "rig: give \"cameras\" or \"rig\", not both"},
        {R"({"rig": {}})", "rig.count: required"},
        {R"({"rig": {"count": 0}})", "rig.count: at least 1"},
        {R"({"rig": {"count": 1001}})", "rig.count: "},
        {R"({"rig": {"count": 2, "serials": "x"}})", "rig.serials: unknown key"},
        {R"({"rig": {"count": 2, "prefix": 7}})", "rig.prefix: expected a string"},
        {R"({"cameras": [{"model": 5}]})", "cameras[0].model: expected a string"},
        {R"({"cameras": [{}, {"modle": "x"}]})", "cameras[1].modle: unknown key"},
        {R"({"cameras": [{"properties": {"isoo": 5}}]})", "cameras[0].properties.isoo: expected a property name"},
        {R"({"cameras": [{"properties": {"iso": 5, "0x104": 6}}]})", "cameras[0].properties.iso: property given twice"},
        {R"({"cameras": [{"report_bits": {"iso": true}}]})", "cameras[0].report_bits.iso: expected a non-negative"},
        {R"({"cameras": [{"serial": 5}]})", "cameras[0].serial: expected a string"},
        {R"({"cameras": [{"serial": "A", "serial_hex": "41"}]})", "cameras[0].serial_hex: give \"serial\" or"},
        {R"({"cameras": [{"serial_hex": "414"}]})", "cameras[0].serial_hex: expected two hexadecimal digits a byte"},
        {R"({"cameras": [{"serial_hex": "4G"}]})", "cameras[0].serial_hex: expected two hexadecimal digits a byte"},
        {R"({"cameras": [{"serial_hex": null}]})", "cameras[0].serial_hex: expected a string"},
        {R"({"timing": {"connect_ms": -1}})", "timing.connect_ms: expected a non-negative integer"},
        {R"({"timing": {"capture_ms": 1.5}})", "timing.capture_ms: expected a non-negative integer"},
        {R"({"timing": {"download_ms": 4294967296}})", "timing.download_ms: out of range"},
        {R"({"timing": {"property_ms": -2}})", "timing.property_ms: out of range"},
        {R"({"timing": {"connect": 5}})", "timing.connect: unknown key"},
        {R"({"timing": {"connect_before_return": 1}})", "timing.connect_before_return: expected true or false"},
        {R"({"faults": [{"kind": "Code"}]})", "faults[0]: missing key \"op\""},
        {R"({"faults": [{"op": "Conect"}]})", "faults[0].op: unknown operation \"Conect\""},
        {R"({"faults": [{"op": "CameraListRelease"}]})", "faults[0].op: no fault applies to CameraListRelease"},
        {R"({"faults": [{"op": "Connect", "kind": "Sometimes"}]})", "faults[0].kind: unknown fault kind"},
        {R"({"faults": [{"op": "Connect", "kind": "ZeroCount"}]})", "faults[0].kind: ZeroCount does not apply"},
        {R"({"faults": [{"op": "Connect", "nth": 0}]})", "faults[0].nth: counts from 1"},
        {R"({"faults": [{"op": "Connect", "code": "0xZZ"}]})", "faults[0].code: expected an integer"},
        {R"({"faults": [{"op": "Connect", "sticky": 1}]})", "faults[0].sticky: expected true or false"},
        {R"({"faults": [{"op": "EnumCameraObjects", "kind": "NullModel", "index": "1"}]})",
         "faults[0].index: expected an integer"},
        {R"({"script": [{"at_ms": 5}]})", "script[0]: missing key \"kind\""},
        {R"({"script": [{"at_ms": 5, "kind": "Bang"}]})", "script[0].kind: unknown notice kind \"Bang\""},
        {R"({"clock": "virtual"})", "clock: only \"real\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        tsim::Scenario s;
        // A value no row sets. Finding it unchanged afterwards shows that a failed parse leaves
        // the caller's scenario as it was, even where the fault lies in the timing section itself.
        s.timing.connectMs = 12345;
        std::string error;
        EXPECT_FALSE(tsim::ParseScenario(c.json, &s, &error));
        // rfind with position 0 can match only at the very start, so this is a test for a prefix,
        // and what follows it in the message stays free to change.
        EXPECT_EQ(error.rfind(c.error, 0), 0U) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_EQ(s.timing.connectMs, 12345U) << "output untouched";
    }
}

// Copies the log entries of one op in the order they were made, so back() is the latest. The
// result is empty if the op was not called.
std::vector<tsim::Call> CallsOf(Op op) {
    std::vector<tsim::Call> out;
    for (const auto& c : tsim::Calls()) {
        if (c.op == op) {
            out.push_back(c);
        }
    }
    return out;
}

// Init reads TESSARIN_SIM_SCENARIO as a fresh process would.
class ScenarioFile : public ::testing::Test {
protected:
    // An earlier test may have left the SDK initialised, and these tests need Init to start from a
    // released state. Old misuses are dropped so that the check in TearDown does not blame this
    // test for them.
    void SetUp() override {
        SCRSDK::Release();
        tsim::UseVirtualClock(true);
        tsim::ClearMisuses();
    }
    // The variable is cleared first, so later tests do not inherit a path into this test's folder.
    void TearDown() override {
        SetEnv("TESSARIN_SIM_SCENARIO", nullptr);
        SCRSDK::Release();
        tsim::Reset();
        tsim::UseVirtualClock(false);
        testsupport::ExpectNoMisuse();
    }
    // Binary mode keeps line ends as given on each platform. The temporary stream is closed at the
    // end of its statement, so the file is complete before its path is returned. The parent folder
    // must already exist.
    std::string Write(const std::string& name, const std::string& text) {
        const auto path = dir_.Path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // Needs an initialised SDK; if the listing fails the result is empty. The names are copied
    // into strings before the list that owns the records is released.
    static std::vector<std::string> Models() {
        std::vector<std::string> out;
        SCRSDK::ICrEnumCameraObjectInfo* list = nullptr;
        if (SCRSDK::EnumCameraObjects(&list, 3) == 0 && list != nullptr) {
            for (SCRSDK::CrInt32u i = 0; i < list->GetCount(); ++i) {
                out.push_back(Narrow(list->GetCameraObjectInfo(i)->GetModel()));
            }
            list->Release();
        }
        return out;
    }
    TempDir dir_;
};

TEST_F(ScenarioFile, InitAppliesTheFileOfAnUntouchedProcess) {
    SetEnv("TESSARIN_SIM_SCENARIO",
           Write("good.json", R"({"cameras": [{"model": "Left"}, {"model": "Right"}]})").c_str());
    // Must come after SetEnv. It also lets Init apply the file again, although earlier tests in
    // this process have already configured the simulator.
    tsim::RereadEnvironment();
    ASSERT_TRUE(SCRSDK::Init(0));
    EXPECT_EQ(Models(), (std::vector<std::string>{"Left", "Right"}));
    EXPECT_EQ(tsim::Calls().front().op, Op::Init) << "the log starts afresh with the file's configuration";

    // Once a test has configured the simulator, Init leaves the file alone.
    SCRSDK::Release();
    // Reset counts as configuring. The variable is still set at this point, so getting the one
    // default camera instead of Left and Right shows that the file was passed over.
    tsim::Reset();
    ASSERT_TRUE(SCRSDK::Init(0));
    EXPECT_EQ(Models(), (std::vector<std::string>{"Tessarin Sim A"}));
}

// What a user of the simulator meets first: each bad file gives one line on
// stderr naming the file and its fault, and fails Init.
TEST_F(ScenarioFile, ABadFileFailsInitWithOneLineAndChangesNothing) {
    // How the path comes about: a file written with the row's text, a name at which nothing
    // exists, a folder, or a path outside the test's folder used as it stands.
    enum class Make { File, Nothing, Folder, AsIs };
    struct Case {
        const char* name; // in the test's folder; an absolute path for AsIs
        Make make;
        const char* text;
        const char* fault;
    };
    // A vector, because the permission rows are added at run time. The number rows sit at the
    // limits: 18446744073709551616 is 2^64 and does not fit 64 bits, so it is no integer at all to
    // the parser, while 0x100000000 is 2^32, which can be read but is too large for a 32-bit code.
    // Each gets its own message. The long run of zeros is refused although its value is only 1.
    std::vector<Case> cases = {
        {"bad.json", Make::File, R"({"cameras": [{"model": 5}]})", "cameras[0].model: expected a string"},
        {"broken.json", Make::File, "{\n\"cameras\": [\n}", "line 3, column 1: "},
        {"empty.json", Make::File, "", "line 1, column 1: "},
        {"array.json", Make::File, "[1, 2]", "the scenario must be a JSON object"},
        {"timing.json", Make::File, R"({"timing": 5})", "timing: expected an object"},
        {"camera.json", Make::File, R"({"cameras": ["A"]})", "cameras[0]: expected an object"},
        {"script.json", Make::File, R"({"script": [[]]})", "script[0]: expected an object"},
        {"longcode.json", Make::File, R"({"faults": [{"op": "Connect", "code": "0x000000000000000000001"}]})",
         "faults[0].code: expected an integer (decimal, or hexadecimal with 0x)"},
        {"bigcode.json", Make::File, R"({"faults": [{"op": "Connect", "code": "18446744073709551616"}]})",
         "faults[0].code: expected an integer (decimal, or hexadecimal with 0x)"},
        {"bighex.json", Make::File, R"({"faults": [{"op": "Connect", "code": "0x10000000000000000"}]})",
         "faults[0].code: expected an integer (decimal, or hexadecimal with 0x)"},
        {"widecode.json", Make::File, R"({"faults": [{"op": "Connect", "code": "0x100000000"}]})",
         "faults[0].code: out of range (at most 4294967295)"},
        {"bigvalue.json", Make::File, R"({"cameras": [{"properties": {"iso": 18446744073709551616}}]})",
         "cameras[0].properties.iso: expected a non-negative integer"},
        {"index.json", Make::File, R"({"faults": [{"op": "EnumCameraObjects", "kind": "NullModel", "index": -2}]})",
         "faults[0].index: out of range (-1 to 2147483647)"},
        {"bigindex.json", Make::File,
         R"({"faults": [{"op": "EnumCameraObjects", "kind": "NullModel", "index": 2147483648}]})",
         "faults[0].index: out of range (-1 to 2147483647)"},
        {"nth.json", Make::File, R"({"faults": [{"op": "Connect", "nth": 4294967296}]})",
         "faults[0].nth: out of range (at most 4294967295)"},
        {"property_ms.json", Make::File, R"({"timing": {"property_ms": 2147483648}})",
         "timing.property_ms: out of range (-1 to 2147483647)"},
        {"absent.json", Make::Nothing, nullptr, "no such file"},
        {"folder.json", Make::Folder, nullptr, "not a regular file"},
#if !defined(_WIN32)
        {"/dev/null", Make::AsIs, nullptr, "not a regular file"},
        // A regular file whose reads fail (EIO at address 0).
        {"/proc/self/mem", Make::AsIs, nullptr, "cannot read the file"},
#endif
    };
#if !defined(_WIN32)
    // Permissions hold only for others than root.
    if (geteuid() != 0) {
        cases.push_back({"unreadable.json", Make::File, "{}", "cannot read the file"});
        // The file itself is readable, but its folder will be locked, so the path cannot even be
        // looked up. That must be reported as a failure to read and not as a missing file.
        cases.push_back({"locked/inside.json", Make::File, "{}", "cannot read the file: "});
    }
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Three cameras are a mark that is easy to recognise later: neither the default
        // configuration nor one of the bad files would give that number.
        tsim::Scenario three;
        three.cameras.resize(3);
        tsim::Configure(three);
        std::string path = (dir_.Path() / c.name).string();
        switch (c.make) {
        case Make::File:
            // Only locked/inside.json needs a new folder; for the other names the parent exists
            // already and the call does nothing.
            std::filesystem::create_directories((dir_.Path() / c.name).parent_path());
            path = Write(c.name, c.text);
            break;
        case Make::Nothing:
            break;
        case Make::Folder:
            std::filesystem::create_directory(path);
            break;
        case Make::AsIs:
            path = c.name;
            break;
        }
#if !defined(_WIN32)
        // Permissions are taken away only now, since writing the file needed them.
        if (std::string_view(c.name) == "unreadable.json") {
            std::filesystem::permissions(path, std::filesystem::perms::none);
        } else if (std::string_view(c.name) == "locked/inside.json") {
            std::filesystem::permissions(dir_.Path() / "locked", std::filesystem::perms::none);
        }
#endif
        SetEnv("TESSARIN_SIM_SCENARIO", path.c_str());
        // Has to follow Configure above. Configuring after it would make Init ignore the file, and
        // the failure expected below would not occur.
        tsim::RereadEnvironment();
        // The capture surrounds Init alone, and is ended before the checks so that other output is
        // not counted as part of the one line.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(SCRSDK::Init(0));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("Cr_Core: scenario " + path + ": " + c.fault, 0), 0U) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        // A failed Init is still logged, with result 0.
        EXPECT_EQ(CallsOf(Op::Init).back().result, 0);

        // With the variable gone Init succeeds again, and the three cameras show that the bad file
        // did not replace the configuration, not even with defaults.
        SetEnv("TESSARIN_SIM_SCENARIO", nullptr);
        ASSERT_TRUE(SCRSDK::Init(0));
        EXPECT_EQ(Models().size(), 3U) << "previous configuration untouched";
        SCRSDK::Release();
    }
#if !defined(_WIN32)
    // Back to what the folder's removal needs.
    std::error_code ignored;
    // As root the locked folder was not created, and without the error code the call would throw.
    // unreadable.json can stay as it is, because deleting a file takes rights on its folder and
    // not on the file.
    std::filesystem::permissions(dir_.Path() / "locked", std::filesystem::perms::owner_all, ignored);
#endif
}

TEST(LogFile, EachCallIsAppendedAsOneJsonLine) {
    TempDir dir;
    const auto path = dir.Path() / "calls.jsonl";
    // Released before logging is turned on, so this call does not become the first line of the
    // file.
    SCRSDK::Release();
    SetEnv("TESSARIN_SIM_LOG", path.string().c_str());
    tsim::RereadEnvironment();
    tsim::UseVirtualClock(true);
    tsim::Reset();
    ASSERT_TRUE(SCRSDK::Init(0));
    SCRSDK::ICrEnumCameraObjectInfo* list = nullptr;
    ASSERT_EQ(SCRSDK::EnumCameraObjects(&list, 3), 0U);
    list->Release();
    // Moves the virtual clock so that the next entry carries t 25. The wait itself is not an SDK
    // call and adds no line.
    tsim::SleepFor(25);
    EXPECT_NE(SCRSDK::Disconnect(77), 0U);
    SetEnv("TESSARIN_SIM_LOG", nullptr);
    // Done before Release, which would otherwise add a fifth line, and before the file is read
    // below.
    tsim::RereadEnvironment(); // closes the file
    SCRSDK::Release();
    tsim::UseVirtualClock(false);
    tsim::Reset();

    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 4U);
    // The first lines are compared as text, which also fixes the order of the keys and the absence
    // of spaces. The last one is parsed, so that its result can be compared with the named
    // constant. Handle 77 was not opened in this test, hence the error.
    EXPECT_EQ(lines[0], R"({"t":0,"op":"Init","args":{"logType":0},"result":1})");
    EXPECT_EQ(lines[1], R"({"t":0,"op":"EnumCameraObjects","args":{"timeout":3,"count":1,"list":1},"result":0})");
    EXPECT_EQ(lines[2], R"({"t":0,"op":"CameraListRelease","args":{"list":1},"result":0})");
    const auto last = nlohmann::json::parse(lines[3]);
    EXPECT_EQ(last["t"], 25);
    EXPECT_EQ(last["op"], "Disconnect");
    EXPECT_EQ(last["args"]["handle"], 77);
    EXPECT_EQ(last["result"], tsim::kErrInvalidHandle);
}

} // namespace
} // namespace simtest
