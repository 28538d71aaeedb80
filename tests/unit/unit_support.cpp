/*
 * Brings a test to a connected camera with an empty call log, and turns that log into values a
 * test can compare. ConnectLive keeps the device handle before it clears the log, and LastHandle
 * falls back on that copy until a newer connect is logged. CallsOf picks calls by operation, Args
 * parses their JSON arguments, and BriefLog gives the whole sequence as text.
 */
#include "tests/unit/unit_support.h"

namespace unittest {

void UnitTest::TearDown() {
    // The base class goes first, so what it lets go of no longer counts as held.
    SimFixture::TearDown();
    ExpectNothingHeld();
}

tsim::Scenario Cameras(const std::vector<const char*>& models) {
    tsim::Scenario s;
    // A new scenario already has a camera; without this it would stay in front of the named ones.
    s.cameras.clear();
    for (const char* m : models) {
        tsim::CameraSpec c;
        c.model = testsupport::Wide(m);
        s.cameras.push_back(c);
    }
    return s;
}

void UnitTest::ConnectLive() {
    ASSERT_TRUE(Sony_Initialize());
    ASSERT_TRUE(Sony_ConnectFirstCamera());
    connectedHandle_ = LastHandle();
    ASSERT_NE(connectedHandle_, 0);
    tsim::ClearCalls();
}

void UnitTest::ConnectLiveOn(const tsim::Scenario& scenario) {
    Reset(scenario);
    ASSERT_NO_FATAL_FAILURE(ConnectLive());
}

std::int64_t UnitTest::LastHandle() const {
    std::int64_t handle = connectedHandle_;
    for (const auto& c : CallsOf(tsim::Op::Connect)) {
        // Failed connects are skipped, and the last successful one wins.
        if (c.result == 0 && c.handle) {
            handle = *c.handle;
        }
    }
    return handle;
}

nlohmann::json Args(const tsim::Call& call) {
    // With exceptions off, malformed text gives a discarded value instead of a throw.
    return nlohmann::json::parse(call.args, nullptr, false);
}

std::vector<tsim::Call> CallsOf(tsim::Op op) {
    std::vector<tsim::Call> out;
    for (const auto& c : tsim::Calls()) {
        if (c.op == op) {
            out.push_back(c);
        }
    }
    return out;
}

std::string Brief(const tsim::Call& call, std::uint64_t t0) {
    // The subtraction is unsigned, so t0 must not be later than the call.
    std::string s = "+" + std::to_string(call.timeMs - t0) + " " + tsim::OpName(call.op);
    const auto a = Args(call);
    if (call.op == tsim::Op::SetDeviceProperty) {
        // A missing argument prints as null. Numbers are decimal: type 0x2003 appears as 8195.
        s += " " + a.value("code", nlohmann::json()).dump() + "," + a.value("value", nlohmann::json()).dump() + "," +
             a.value("type", nlohmann::json()).dump();
    } else if (call.op == tsim::Op::SendCommand) {
        s += " " + a.value("command", nlohmann::json()).dump() + "," + a.value("param", nlohmann::json()).dump();
    }
    return s;
}

std::vector<std::string> BriefLog(std::uint64_t t0) {
    std::vector<std::string> out;
    for (const auto& c : tsim::Calls()) {
        out.push_back(Brief(c, t0));
    }
    return out;
}

tsim::Notice Notice(tsim::NoticeKind kind, std::uint32_t code) {
    tsim::Notice n;
    n.kind = kind;
    n.code = code;
    return n;
}

tsim::Notice FileNotice(tsim::NoticeKind kind, std::uint32_t code, const char* file) {
    tsim::Notice n = Notice(kind, code);
    // Keeps a null name apart from an empty one.
    n.nullFile = file == nullptr;
    if (file != nullptr) {
        n.file = testsupport::Wide(file);
    }
    return n;
}

} // namespace unittest
