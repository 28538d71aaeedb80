// The SDK's codes and values as the library's contract states them, written
// out here rather than taken from src/sdk/: the library and the simulator both
// read values.h, so a wrong value there passes every test that goes through
// the simulator.
#include "src/sdk/scrsdk.h"
#include "src/sdk/values.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct Pinned {
    const char* name;
    std::uint64_t declared;
    std::uint64_t stated;
};

constexpr Pinned kPinned[] = {
    {"kPropHalfPress", tessarin::kPropHalfPress, 0x0001},
    {"kPropAperture", tessarin::kPropAperture, 0x0100},
    {"kPropShutterSpeed", tessarin::kPropShutterSpeed, 0x0103},
    {"kPropIso", tessarin::kPropIso, 0x0104},
    {"kPropFocusMode", tessarin::kPropFocusMode, 0x0109},
    {"kHalfPressEngaged", tessarin::kHalfPressEngaged, 2},
    {"kHalfPressReleased", tessarin::kHalfPressReleased, 1},
    {"kFocusModeAuto", tessarin::kFocusModeAuto, 1},
    {"kFocusModeManual", tessarin::kFocusModeManual, 2},
    {"kCmdRelease", tessarin::kCmdRelease, 0},
    {"kReleaseDown", tessarin::kReleaseDown, 1},
    {"kReleaseUp", tessarin::kReleaseUp, 0},
    {"kWarnImageCaptured", tessarin::kWarnImageCaptured, 0x00020011},
    {"kNotifyTransferStarted", tessarin::kNotifyTransferStarted, 0x00020025},
    {"kNotifyTransferCompleted", tessarin::kNotifyTransferCompleted, 0x00020026},
    {"CrDataType_Button", SCRSDK::CrDataType_Button, 2},
    {"CrDataType_Mode16", SCRSDK::CrDataType_Mode16, 0x2002},
    {"CrDataType_Value32", SCRSDK::CrDataType_Value32, 0x2003},
    {"CrError_None", SCRSDK::CrError_None, 0},
};

TEST(ContractValues, AreTheOnesTheContractStates) {
    for (const Pinned& p : kPinned) {
        EXPECT_EQ(p.declared, p.stated) << p.name;
    }
}

} // namespace
