// Shutter and autofocus actions: fixed sequences of SDK calls and sleeps.
#include "src/module/failure.h"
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
    // Must run before `Release`, which reuses the code and value type set here.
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

SCRSDK::CrError SendRelease(SCRSDK::CrInt16u position) {
    return SCRSDK::SendCommand(g_remote.deviceHandle, kCmdRelease, position);
}

SCRSDK::CrError PressRelease() {
    if (const SCRSDK::CrError error = SendRelease(kReleaseDown); error != SCRSDK::CrError_None) {
        // No release-up is sent when the press itself was refused.
        return error;
    }
    SleepFor(kReleaseHoldMs);
    return SendRelease(kReleaseUp);
}

// Engages the half-press and gives the camera time to focus.
SCRSDK::CrError Focus(HalfPress& halfPress) {
    if (const SCRSDK::CrError error = halfPress.Engage(); error != SCRSDK::CrError_None) {
        return error;
    }
    SleepFor(kFocusMs);
    return SCRSDK::CrError_None;
}

bool Answer(SCRSDK::CrError error) {
    return error == SCRSDK::CrError_None ? Succeed(true) : Refused(error);
}

} // namespace
} // namespace tessarin

using namespace tessarin;

extern "C" TESSARIN_API bool TESSARIN_CALL Sony_Shoot(void) noexcept {
    if (!IsLive()) {
        return Fail(TESSARIN_FAILURE_NOT_CONNECTED);
    }
    HalfPress halfPress;
    if (const SCRSDK::CrError error = Focus(halfPress); error != SCRSDK::CrError_None) {
        // The half-press was refused, so there is nothing to let go.
        return Refused(error);
    }
    if (const SCRSDK::CrError error = PressRelease(); error != SCRSDK::CrError_None) {
        // Not left half-pressed when the shot fails.
        halfPress.Release();
        return Refused(error);
    }
    // The half-press is held through this wait. A successful shot blocks the caller for at least
    // 500 + 35 + 1000 = 1535 ms.
    SleepFor(kAfterReleaseMs);
    // The result is not checked: the release went through, so the call still reports success.
    halfPress.Release();
    return Succeed(true);
}

// Presses the release without a half-press or the waits around it, blocking for the 35 ms hold
// plus the SDK calls.
extern "C" TESSARIN_API bool TESSARIN_CALL Sony_ShootMF(void) noexcept {
    if (!IsLive()) {
        return Fail(TESSARIN_FAILURE_NOT_CONNECTED);
    }
    return Answer(PressRelease());
}

extern "C" TESSARIN_API bool TESSARIN_CALL Sony_AutoFocusPulse(void) noexcept {
    if (!IsLive()) {
        return Fail(TESSARIN_FAILURE_NOT_CONNECTED);
    }
    HalfPress halfPress;
    if (const SCRSDK::CrError error = Focus(halfPress); error != SCRSDK::CrError_None) {
        return Refused(error);
    }
    // Here letting go is part of what was asked, so unlike in `Sony_Shoot` a refused release fails
    // the call.
    return Answer(halfPress.Release());
}
