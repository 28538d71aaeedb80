// Shutter and autofocus actions: fixed sequences of SDK calls and sleeps.
#include "src/module/platform.h"
#include "src/module/remote_state.h"
#include "src/sdk/values.h"

#include <tessarin.h>

namespace tessarin {
namespace {

constexpr std::uint32_t kFocusMs = 500;
constexpr std::uint32_t kReleaseHoldMs = 35;
constexpr std::uint32_t kAfterReleaseMs = 1000;

// One property object per operation, engaged first and then released: the
// release changes only its value.
class HalfPress {
public:
    SCRSDK::CrError Engage() {
        prop_.SetCode(kPropHalfPress);
        prop_.SetCurrentValue(kHalfPressEngaged);
        prop_.SetValueType(SCRSDK::CrDataType_Button);
        return SCRSDK::SetDeviceProperty(g_remote.deviceHandle, &prop_);
    }
    SCRSDK::CrError Release() {
        prop_.SetCurrentValue(kHalfPressReleased);
        return SCRSDK::SetDeviceProperty(g_remote.deviceHandle, &prop_);
    }

private:
    SCRSDK::CrDeviceProperty prop_;
};

bool SendRelease(SCRSDK::CrInt16u position) {
    return SCRSDK::SendCommand(g_remote.deviceHandle, kCmdRelease, position) == SCRSDK::CrError_None;
}

bool PressRelease() {
    if (!SendRelease(kReleaseDown)) {
        return false;
    }
    SleepFor(kReleaseHoldMs);
    return SendRelease(kReleaseUp);
}

// Engages the half-press and gives the camera time to focus.
bool Focus(HalfPress& halfPress) {
    if (halfPress.Engage() != SCRSDK::CrError_None) {
        return false;
    }
    SleepFor(kFocusMs);
    return true;
}

} // namespace
} // namespace tessarin

using namespace tessarin;

extern "C" TESSARIN_API bool TESSARIN_CALL Sony_Shoot(void) noexcept {
    if (!IsLive()) {
        return false;
    }
    HalfPress halfPress;
    if (!Focus(halfPress)) {
        return false;
    }
    if (!PressRelease()) {
        // Not left half-pressed when the shot fails.
        halfPress.Release();
        return false;
    }
    SleepFor(kAfterReleaseMs);
    halfPress.Release();
    return true;
}

extern "C" TESSARIN_API bool TESSARIN_CALL Sony_ShootMF(void) noexcept {
    return IsLive() && PressRelease();
}

extern "C" TESSARIN_API bool TESSARIN_CALL Sony_AutoFocusPulse(void) noexcept {
    if (!IsLive()) {
        return false;
    }
    HalfPress halfPress;
    return Focus(halfPress) && halfPress.Release() == SCRSDK::CrError_None;
}
