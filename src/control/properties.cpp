// Property reads, and writes that are confirmed by reading the value back.
#include "src/module/failure.h"
#include "src/module/platform.h"
#include "src/module/remote_state.h"
#include "src/sdk/guards.h"
#include "src/sdk/values.h"

#include <tessarin.h>

#include <optional>

namespace tessarin {
namespace {

constexpr int kConfirmPolls = 20;
constexpr std::uint32_t kConfirmPollMs = 100;
constexpr std::uint32_t kIsoMask = 0xFFFFFF;

// Says how it went (the failure of the calling thread), like an exported call:
// the reads answer with it, and a confirmed write says its own word after.
std::optional<SCRSDK::CrInt64u> ReadProperty(SCRSDK::CrInt32u code) {
    if (!IsLive()) {
        return Fail<std::optional<SCRSDK::CrInt64u>>(TESSARIN_FAILURE_NOT_CONNECTED, std::nullopt);
    }
    PropertyArrayGuard properties(g_remote.deviceHandle);
    SCRSDK::CrInt32u codes[1] = {code};
    SCRSDK::CrInt32s num = 0;
    const SCRSDK::CrError error =
        SCRSDK::GetSelectDeviceProperties(g_remote.deviceHandle, 1, codes, properties.Out(), &num);
    if (error != SCRSDK::CrError_None || properties.Get() == nullptr || num < 1) {
        return Refused<std::optional<SCRSDK::CrInt64u>>(error, std::nullopt);
    }
    return Succeed(std::optional<SCRSDK::CrInt64u>(properties.Get()[0].GetCurrentValue()));
}

template <typename Confirmed>
bool WriteAndConfirm(SCRSDK::CrInt32u code, SCRSDK::CrInt64u value, SCRSDK::CrDataType type, Confirmed confirmed) {
    SCRSDK::CrDeviceProperty prop;
    prop.SetCode(code);
    prop.SetCurrentValue(value);
    prop.SetValueType(type);
    if (const SCRSDK::CrError error = SCRSDK::SetDeviceProperty(g_remote.deviceHandle, &prop);
        error != SCRSDK::CrError_None) {
        return Refused(error);
    }
    for (int i = 0; i < kConfirmPolls; ++i) {
        SleepFor(kConfirmPollMs);
        if (confirmed()) {
            return Succeed(true);
        }
    }
    return Fail(TESSARIN_FAILURE_NOT_CONFIRMED);
}

// The low 32 bits as a signed number; -1 when the read failed.
std::int32_t Low32(const std::optional<SCRSDK::CrInt64u>& value) {
    // Values with the top bit set come out negative: 0x80000000 gives -2147483648. Callers
    // therefore test for -1 and not for a negative number.
    return value ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*value)) : -1;
}

std::int32_t ReadIsoRaw() {
    return Low32(ReadProperty(kPropIso));
}

// The host's focus-mode numbers: 1 autofocus, 0 manual, 2 any other device value.
std::int32_t ReadFocusMode() {
    const auto value = ReadProperty(kPropFocusMode);
    // A failed read stays apart from 2, which stands for a value that was read but is neither of
    // the two known modes.
    if (!value) {
        return -1;
    }
    switch (*value) {
    case kFocusModeAuto:
        return 1;
    case kFocusModeManual:
        return 0;
    default:
        return 2;
    }
}

} // namespace
} // namespace tessarin

using namespace tessarin;

extern "C" TESSARIN_API int32_t TESSARIN_CALL Sony_GetApertureRaw(void) noexcept {
    const auto value = ReadProperty(kPropAperture);
    // Cut to 16 bits, a value that was read lies between 0 and 65535 and cannot be mistaken for
    // -1.
    return value ? static_cast<int32_t>(*value & 0xFFFFu) : -1;
}

extern "C" TESSARIN_API int32_t TESSARIN_CALL Sony_GetShutterSpeedRaw(void) noexcept {
    return Low32(ReadProperty(kPropShutterSpeed));
}

extern "C" TESSARIN_API int32_t TESSARIN_CALL Sony_GetIsoRaw(void) noexcept {
    return ReadIsoRaw();
}

extern "C" TESSARIN_API int32_t TESSARIN_CALL Sony_GetFocusMode(void) noexcept {
    return ReadFocusMode();
}

extern "C" TESSARIN_API bool TESSARIN_CALL Sony_SetIso(uint32_t iso) noexcept {
    // Below the mask, iso is its own low 24 bits: the value written unmasked.
    if (iso == 0 || iso >= kIsoMask) {
        return Fail(TESSARIN_FAILURE_BAD_ARGUMENT);
    }
    if (!IsLive()) {
        return Fail(TESSARIN_FAILURE_NOT_CONNECTED);
    }
    return WriteAndConfirm(kPropIso, iso, SCRSDK::CrDataType_Value32, [iso] {
        const std::int32_t read = ReadIsoRaw();
        return read != -1 && (static_cast<std::uint32_t>(read) & kIsoMask) == iso;
    });
}

extern "C" TESSARIN_API bool TESSARIN_CALL Sony_SetFocusMode(int32_t mode) noexcept {
    if (mode != 0 && mode != 1) {
        return Fail(TESSARIN_FAILURE_BAD_ARGUMENT);
    }
    if (!IsLive()) {
        return Fail(TESSARIN_FAILURE_NOT_CONNECTED);
    }
    const SCRSDK::CrInt64u deviceValue = mode == 0 ? kFocusModeManual : kFocusModeAuto;
    return WriteAndConfirm(kPropFocusMode, deviceValue, SCRSDK::CrDataType_Mode16,
                           [mode] { return ReadFocusMode() == mode; });
}
