// Shutter and autofocus actions: fixed sequences of SDK calls and sleeps.
#include "src/frame/platform.h"
#include "src/frame/remote_state.h"
#include "src/sdk/values.h"

#include <tessarin.h>

namespace tessarin {
namespace {

constexpr std::uint32_t kFocusMs = 500;
constexpr std::uint32_t kReleaseHoldMs = 35;
constexpr std::uint32_t kAfterReleaseMs = 1000;

// One property object per operation, used for engaging and releasing alike.
class HalfPress {
public:
    SCRSDK::CrError Set(SCRSDK::CrInt64u value) {
        if (!coded_) {
            prop_.SetCode(kPropHalfPress);
            prop_.SetCurrentValue(value);
            prop_.SetValueType(SCRSDK::CrDataType_Button);
            coded_ = true;
        } else {
            prop_.SetCurrentValue(value);
        }
        return SCRSDK::SetDeviceProperty(g_remote.deviceHandle, &prop_);
    }

private:
    SCRSDK::CrDeviceProperty prop_;
    bool coded_ = false;
};

bool SendRelease(SCRSDK::CrInt16u position) {
    return SCRSDK::SendCommand(g_remote.deviceHandle, kCmdRelease, position) == SCRSDK::CrError_None;
}

// Press, hold, lift.
bool PressRelease() {
    if (!SendRelease(kReleaseDown)) {
        return false;
    }
    SleepFor(kReleaseHoldMs);
    return SendRelease(kReleaseUp);
}

// Engages the half-press and gives the camera time to focus.
bool Focus(HalfPress& halfPress) {
    if (halfPress.Set(kHalfPressEngaged) != SCRSDK::CrError_None) {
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
        halfPress.Set(kHalfPressReleased);
        return false;
    }
    SleepFor(kAfterReleaseMs);
    halfPress.Set(kHalfPressReleased);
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
    return Focus(halfPress) && halfPress.Set(kHalfPressReleased) == SCRSDK::CrError_None;
}
