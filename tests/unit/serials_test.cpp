// Camera serials: the bytes the SDK hands become text, the buffer rules of the
// model read, and a connect that picks its camera by serial the way the
// connect by model picks it by name.
#include "tests/unit/unit_support.h"

#include <optional>

namespace unittest {
namespace {

using testsupport::Utf8;
using testsupport::Wide;
using tsim::FaultKind;
using tsim::Op;

class Serials : public UnitTest {};

std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// `serials` by position; a camera with no entry keeps its default serial.
tsim::Scenario WithSerials(const std::vector<const char*>& models, const std::map<std::size_t, tsim::Serial>& serials) {
    tsim::Scenario s = Cameras(models);
    s.serials = serials;
    return s;
}

std::optional<std::string> SerialAt(std::int32_t index, std::int32_t bufferLength = 64) {
    std::vector<TessarinChar> buffer(static_cast<std::size_t>(bufferLength) + 1, u'#');
    if (!Tessarin_GetCameraSerialAt(index, buffer.data(), bufferLength)) {
        EXPECT_EQ(buffer[0], 0) << "a failure after the arguments were checked leaves the buffer empty";
        return std::nullopt;
    }
    EXPECT_EQ(buffer[static_cast<std::size_t>(bufferLength)], u'#') << "written past the buffer";
    return Utf8(buffer.data());
}

// Two cameras of one model have serials of their own, stable from run to run.
TEST_F(Serials, DefaultSerialsTellTwoCamerasOfOneModelApart) {
    Reset(Cameras({"TSRN-7M4", "TSRN-7M4", "TSRN-1"}));
    ASSERT_TRUE(Sony_Initialize());
    EXPECT_EQ(SerialAt(0), "SN692581");
    EXPECT_EQ(SerialAt(1), "SN3692581");
    EXPECT_EQ(SerialAt(2), "SN03692581");
    for (std::size_t i = 0; i < 3; ++i) {
        const auto bytes = tsim::DefaultSerial(i);
        EXPECT_EQ(SerialAt(static_cast<std::int32_t>(i)), std::string(bytes.begin(), bytes.end()));
    }
    EXPECT_EQ(Tessarin_GetLastFailure(), TESSARIN_FAILURE_NONE);
    ExpectNoTransientObjects();
}

// The bytes -> text rule, and the buffer's cut.
TEST_F(Serials, BytesBecomeText) {
    struct Case {
        const char* name;
        tsim::Serial serial;
        std::int32_t bufferLength;
        std::optional<std::string> text; // nullopt: false
    };
    const Case cases[] = {
        {"printable", Bytes("ABC-123_x"), 64, "ABC-123_x"},
        {"every printable character", Bytes("!~09AZaz"), 64, "!~09AZaz"},
        {"trailing NULs dropped", Bytes(std::string_view("D7\0\0\0", 5)), 64, "D7"},
        {"inner NUL: hexadecimal", Bytes(std::string_view("A\0B", 3)), 64, "410042"},
        {"space: hexadecimal", Bytes("A B"), 64, "412042"},
        {"DEL: hexadecimal", Bytes("A\x7F"), 64, "417F"},
        {"high byte: hexadecimal, upper case", std::vector<std::uint8_t>{0x01, 0xAB, 0xFE}, 64, "01ABFE"},
        {"UTF-8 text: hexadecimal", Bytes("\xC3\xA9"), 64, "C3A9"},
        {"unprintable then trailing NULs", std::vector<std::uint8_t>{0x80, 0, 0}, 64, "80"},
        {"cut to the buffer", Bytes("ABCDEF"), 4, "ABC"},
        {"hexadecimal cut mid-byte", std::vector<std::uint8_t>{0x01, 0xAB}, 4, "01A"},
        {"exactly fits", Bytes("ABC"), 4, "ABC"},
        {"room for the NUL only", Bytes("ABC"), 1, ""},
        {"a long serial", Bytes(std::string(300, 'Q')), 400, std::string(300, 'Q')},
        {"only NULs: none", std::vector<std::uint8_t>{0, 0}, 64, std::nullopt},
        {"no bytes: none", std::vector<std::uint8_t>{}, 64, std::nullopt},
        {"null: none", std::nullopt, 64, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(WithSerials({"TSRN-1"}, {{0, c.serial}}));
        ASSERT_TRUE(Sony_Initialize());
        EXPECT_EQ(SerialAt(0, c.bufferLength), c.text);
        EXPECT_EQ(Tessarin_GetLastFailure(), c.text ? TESSARIN_FAILURE_NONE : TESSARIN_FAILURE_SDK_REFUSED);
        EXPECT_EQ(Tessarin_GetLastSdkError(), 0U);
        // Whatever its serial, the camera's record is copied and connected.
        EXPECT_TRUE(Sony_ConnectFirstCamera());
        EXPECT_EQ(CallsOf(Op::Connect).at(0).camera, 0);
        ExpectNoTransientObjects();
    }
}

TEST_F(Serials, ReadFailures) {
    Reset(Cameras({"TSRN-1"}));
    TessarinChar buffer[8] = {u'#', 0};
    // Refused before anything else, the buffer untouched.
    EXPECT_FALSE(Tessarin_GetCameraSerialAt(0, buffer, 8));
    EXPECT_EQ(Tessarin_GetLastFailure(), TESSARIN_FAILURE_NOT_INITIALISED);
    ASSERT_TRUE(Sony_Initialize());
    tsim::ClearCalls();
    EXPECT_FALSE(Tessarin_GetCameraSerialAt(0, nullptr, 8));
    EXPECT_FALSE(Tessarin_GetCameraSerialAt(0, buffer, 0));
    EXPECT_FALSE(Tessarin_GetCameraSerialAt(-1, buffer, 8));
    EXPECT_EQ(Tessarin_GetLastFailure(), TESSARIN_FAILURE_BAD_ARGUMENT);
    EXPECT_EQ(buffer[0], u'#');
    EXPECT_TRUE(tsim::Calls().empty());

    EXPECT_EQ(SerialAt(1), std::nullopt);
    EXPECT_EQ(Tessarin_GetLastFailure(), TESSARIN_FAILURE_NO_SUCH_CAMERA);
    const auto next = [] { return static_cast<std::uint32_t>(tsim::CallCount(Op::EnumCameraObjects)) + 1; };
    tsim::AddFault(tsim::Fault{.op = Op::EnumCameraObjects, .nth = next(), .code = 0x8123});
    EXPECT_EQ(SerialAt(0), std::nullopt);
    EXPECT_EQ(Tessarin_GetLastFailure(), TESSARIN_FAILURE_SDK_REFUSED);
    EXPECT_EQ(Tessarin_GetLastSdkError(), 0x8123U);
    tsim::AddFault(tsim::Fault{.op = Op::EnumCameraObjects, .kind = FaultKind::NullElement, .nth = next()});
    EXPECT_EQ(SerialAt(0), std::nullopt);
    EXPECT_EQ(Tessarin_GetLastFailure(), TESSARIN_FAILURE_SDK_REFUSED);
    EXPECT_EQ(Tessarin_GetLastSdkError(), 0U);
    ExpectNoTransientObjects();
}

TEST_F(Serials, ConnectPicksTheLowestExactMatch) {
    struct Case {
        const char* name;
        std::vector<const char*> models;
        std::map<std::size_t, tsim::Serial> serials;
        std::optional<tsim::Fault> fault;
        const char* wanted;
        int camera; // -1: no match
    };
    const Case cases[] = {
        {"second of one model", {"TSRN-7M4", "TSRN-7M4"}, {}, {}, "SN3692581", 1},
        {"first of one model", {"TSRN-7M4", "TSRN-7M4"}, {}, {}, "SN692581", 0},
        {"serial set by the scenario", {"TSRN-1", "TSRN-1"}, {{1, Bytes("CAM-B")}}, {}, "CAM-B", 1},
        {"two cameras, one serial", {"TSRN-1", "TSRN-1", "TSRN-1"}, {{1, Bytes("X")}, {2, Bytes("X")}}, {}, "X", 1},
        {"trailing NULs dropped", {"TSRN-1"}, {{0, Bytes(std::string_view("K9\0", 3))}}, {}, "K9", 0},
        {"hexadecimal text", {"TSRN-1", "TSRN-1"}, {{1, std::vector<std::uint8_t>{0x01, 0xAB}}}, {}, "01AB", 1},
        {"hexadecimal, lower case", {"TSRN-1"}, {{0, std::vector<std::uint8_t>{0x01, 0xAB}}}, {}, "01ab", -1},
        {"a camera without serial passed over", {"TSRN-1", "TSRN-1"}, {{0, std::nullopt}, {1, Bytes("B")}}, {}, "B", 1},
        {"null element passed over",
         {"TSRN-1", "TSRN-1"},
         {{0, Bytes("S")}, {1, Bytes("S")}},
         tsim::Fault{.op = Op::EnumCameraObjects, .kind = FaultKind::NullElement, .index = 0},
         "S",
         1},
        {"letter case differs", {"TSRN-1"}, {{0, Bytes("abc")}}, {}, "ABC", -1},
        {"prefix of the serial", {"TSRN-1"}, {}, {}, "SN69258", -1},
        {"serial is a prefix", {"TSRN-1"}, {}, {}, "SN6925810", -1},
        {"unknown serial", {"TSRN-1", "TSRN-1"}, {}, {}, "SN000000", -1},
        {"the model name is no serial", {"TSRN-1"}, {}, {}, "TSRN-1", -1},
        {"no camera attached", {}, {}, {}, "SN692581", -1},
        {"enumeration fails", {"TSRN-1"}, {}, tsim::Fault{.op = Op::EnumCameraObjects}, "SN692581", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(WithSerials(c.models, c.serials));
        if (c.fault) {
            tsim::AddFault(*c.fault);
        }
        ASSERT_TRUE(Sony_Initialize());
        tsim::ClearCalls();
        EXPECT_EQ(Tessarin_ConnectCameraBySerial(Wide(c.wanted).c_str()), c.camera >= 0);
        EXPECT_EQ(tsim::CallCount(Op::EnumCameraObjects), 1U);
        if (c.camera >= 0) {
            EXPECT_EQ(CallsOf(Op::CreateCameraObjectInfo).at(0).camera, c.camera);
            EXPECT_EQ(CallsOf(Op::Connect).at(0).camera, c.camera);
            EXPECT_TRUE(Sony_IsConnected());
        } else {
            const std::vector<Op> enumerated = c.fault ? std::vector{Op::EnumCameraObjects}
                                                       : std::vector{Op::EnumCameraObjects, Op::CameraListRelease};
            EXPECT_EQ(Ops(), enumerated);
            EXPECT_EQ(tsim::LiveObjects().cameraInfos, 0);
            EXPECT_EQ(Tessarin_GetLastFailure(),
                      c.fault ? TESSARIN_FAILURE_SDK_REFUSED : TESSARIN_FAILURE_NO_SUCH_CAMERA);
        }
        ExpectNoTransientObjects();
        Sony_Release();
    }
}

// The same SDK calls, arguments and waits as the connect by model, for the
// same camera.
TEST_F(Serials, ConnectFollowsTheConnectByModel) {
    const auto run = [this](bool bySerial, const tsim::Timing& timing) {
        tsim::Scenario s = Cameras({"TSRN-1", "TSRN-7M4"});
        s.timing = timing;
        Reset(s);
        EXPECT_TRUE(Sony_Initialize());
        tsim::ClearCalls();
        const std::uint64_t t0 = tsim::NowMs();
        const bool ok =
            bySerial ? Tessarin_ConnectCameraBySerial(W("SN3692581")) : Sony_ConnectCameraByModel(W("TSRN-7M4"));
        std::vector<std::string> log = BriefLog(t0);
        for (const auto& call : tsim::Calls()) {
            log.push_back(call.args);
        }
        log.push_back("ok=" + std::to_string(ok) + " after " + std::to_string(tsim::NowMs() - t0) + " ms");
        return log;
    };
    tsim::Timing late;
    late.connectMs = 250;
    tsim::Timing never;
    never.connectMs = 60000;
    for (const auto& timing : {tsim::Timing{}, late, never}) {
        SCOPED_TRACE(timing.connectMs);
        const auto byModel = run(false, timing);
        const auto bySerial = run(true, timing);
        EXPECT_EQ(bySerial, byModel);
        Sony_Release();
    }
}

TEST_F(Serials, ConnectRefusesNullOrEmptyBeforeAnythingElse) {
    Reset(Cameras({"TSRN-1"}));
    EXPECT_FALSE(Tessarin_ConnectCameraBySerial(nullptr));
    EXPECT_EQ(Tessarin_GetLastFailure(), TESSARIN_FAILURE_BAD_ARGUMENT);
    ASSERT_NO_FATAL_FAILURE(ConnectLive());
    EXPECT_FALSE(Tessarin_ConnectCameraBySerial(nullptr));
    EXPECT_FALSE(Tessarin_ConnectCameraBySerial(W("")));
    EXPECT_EQ(Tessarin_GetLastFailure(), TESSARIN_FAILURE_BAD_ARGUMENT);
    EXPECT_TRUE(tsim::Calls().empty());
    // While live any other serial is taken as it is: the camera is not asked.
    EXPECT_TRUE(Tessarin_ConnectCameraBySerial(W("anything")));
    EXPECT_EQ(Tessarin_GetLastFailure(), TESSARIN_FAILURE_NONE);
    EXPECT_TRUE(tsim::Calls().empty());
}

} // namespace
} // namespace unittest
