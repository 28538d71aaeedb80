// The call log's typed arguments: the same values as its JSON text, for every
// operation of a session that also has a faulted call.
#include "tests/sim/sim_support.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace simtest {
namespace {

using Json = nlohmann::json;
using tsim::Op;

// A missing key and a JSON null both give nullopt, so comparing the result with an empty typed
// field also proves that the text holds no number there.
template <typename T> std::optional<T> Number(const Json& args, const char* key) {
    if (!args.contains(key) || !args[key].is_number()) {
        return std::nullopt;
    }
    return args[key].get<T>();
}

// An empty subclass gives the tests their own suite name on top of the shared fixture.
class CallLog : public SimTest {};

TEST_F(CallLog, TypedArgumentsAreTheOnesInTheText) {
    const TempDir dir;
    Recorder cb;
    const auto h = Open(0, cb);
    ASSERT_NE(h, 0);
    ASSERT_EQ(SCRSDK::SetSaveInfo(h, dir.Wide().c_str(), Wide("").c_str(), -1), 0U);
    ASSERT_EQ(Write(h, tsim::kPropIso, 400, SCRSDK::CrDataType_Value32), 0U);
    Read(h, tsim::kPropIso);
    Shoot(h);
    tsim::Fault f;
    f.op = Op::Disconnect;
    // nth counts calls of this one operation, so the count so far plus one picks the very next
    // Disconnect and leaves earlier ones alone.
    f.nth = static_cast<std::uint32_t>(tsim::CallCount(Op::Disconnect)) + 1;
    tsim::AddFault(f);
    EXPECT_EQ(SCRSDK::Disconnect(h), tsim::kErrFaultDefault);

    const auto calls = tsim::Calls();
    // The exact count is asserted first because the loop below checks only entries that exist; a
    // lost call would otherwise go unnoticed.
    ASSERT_EQ(calls.size(), 13U) << "with the releases of the list and the copy Open made";
    for (const auto& c : calls) {
        SCOPED_TRACE(tsim::OpName(c.op));
        const Json args = Json::parse(c.args);
        EXPECT_EQ(c.handle, Number<SCRSDK::CrDeviceHandle>(args, "handle"));
        EXPECT_EQ(c.camera, Number<int>(args, "camera"));
        // The text names a command's numbers "command" and "param", while the typed fields stay
        // code and value for every operation.
        const char* codeKey = c.op == Op::SendCommand ? "command" : "code";
        const char* valueKey = c.op == Op::SendCommand ? "param" : "value";
        EXPECT_EQ(c.code, Number<std::uint32_t>(args, codeKey));
        EXPECT_EQ(c.value, Number<std::uint64_t>(args, valueKey));
        EXPECT_EQ(c.fault.has_value(), args.contains("fault"));
        EXPECT_EQ(c.misuse.has_value(), args.contains("misuse"));
        if (c.fault) {
            EXPECT_EQ(args["fault"], tsim::FaultKindName(*c.fault));
        }
        // The key may be present with a null value; the typed folder must then be empty, so the
        // key alone is not enough.
        EXPECT_EQ(c.folder.has_value(), args.contains("folder") && args["folder"].is_string());
        if (c.folder) {
            EXPECT_EQ(Narrow(c.folder->c_str()), args["folder"].get<std::string>());
        }
    }
    EXPECT_EQ(CallsOf(Op::Connect).at(0).handle, h);
    EXPECT_EQ(CallsOf(Op::Connect).at(0).camera, 0);
    EXPECT_EQ(CallsOf(Op::SetSaveInfo).at(0).folder, dir.Wide());
    EXPECT_EQ(CallsOf(Op::SetDeviceProperty).at(0).code, tsim::kPropIso);
    EXPECT_EQ(CallsOf(Op::SetDeviceProperty).at(0).value, 400U);
    const auto commands = CallsOf(Op::SendCommand);
    ASSERT_EQ(commands.size(), 2U);
    EXPECT_EQ(commands[0].value, tsim::kReleaseDown);
    EXPECT_EQ(commands[1].value, tsim::kReleaseUp);
    // The fault's kind was left at its default, which is logged as Code.
    EXPECT_EQ(CallsOf(Op::Disconnect).at(0).fault, tsim::FaultKind::Code);
}

// NullOut makes Connect return 0 without writing a handle. The log must keep the two apart: result
// 0, handle empty, and not a handle of 0.
TEST_F(CallLog, AConnectThatWritesNoHandleLogsNone) {
    tsim::Fault f;
    f.op = Op::Connect;
    f.kind = tsim::FaultKind::NullOut;
    tsim::AddFault(f);
    Recorder cb;
    Open(0, cb);
    const auto connect = CallsOf(Op::Connect).at(0);
    EXPECT_EQ(connect.result, 0);
    EXPECT_FALSE(connect.handle.has_value());
    EXPECT_EQ(connect.fault, tsim::FaultKind::NullOut);
}

} // namespace
} // namespace simtest
