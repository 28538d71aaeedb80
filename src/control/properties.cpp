// Property reads, and writes that are confirmed by reading the value back.
#include "frame/platform.h"
#include "frame/remote_state.h"
#include "guards.h"
#include "values.h"

#include <tessarin.h>

#include <optional>

namespace tessarin {
namespace {

constexpr int kConfirmPolls = 20;
constexpr std::uint32_t kConfirmPollMs = 100;
constexpr std::uint32_t kIsoMask = 0xFFFFFF;

std::optional<SCRSDK::CrInt64u> ReadProperty(SCRSDK::CrInt32u code) {
    if (!IsLive()) {
        return std::nullopt;
    }
    PropertyArrayGuard properties(g_remote.deviceHandle);
    SCRSDK::CrInt32u codes[1] = {code};
    SCRSDK::CrInt32s num = 0;
    if (SCRSDK::GetSelectDeviceProperties(g_remote.deviceHandle, 1, codes, properties.out(), &num) !=
            SCRSDK::CrError_None ||
        properties.get() == nullptr || num < 1) {
        return std::nullopt;
    }
    return properties.get()[0].GetCurrentValue();
}

template <typename Confirmed>
bool WriteAndConfirm(SCRSDK::CrInt32u code, SCRSDK::CrInt64u value, SCRSDK::CrDataType type, Confirmed confirmed) {
    SCRSDK::CrDeviceProperty prop;
    prop.SetCode(code);
    prop.SetCurrentValue(value);
    prop.SetValueType(type);
    if (SCRSDK::SetDeviceProperty(g_remote.deviceHandle, &prop) != SCRSDK::CrError_None) {
        return false;
    }
    for (int i = 0; i < kConfirmPolls; ++i) {
        SleepFor(kConfirmPollMs);
        if (confirmed()) {
            return true;
        }
    }
    return false;
}

} // namespace
} // namespace tessarin

using tessarin::ReadProperty;

extern "C" TESSARIN_API int32_t TESSARIN_CALL Sony_GetApertureRaw(void) noexcept {
    const auto value = ReadProperty(tessarin::kPropAperture);
    return value ? static_cast<int32_t>(*value & 0xFFFFu) : -1;
}

extern "C" TESSARIN_API int32_t TESSARIN_CALL Sony_GetShutterSpeedRaw(void) noexcept {
    const auto value = ReadProperty(tessarin::kPropShutterSpeed);
    return value ? static_cast<int32_t>(static_cast<uint32_t>(*value)) : -1;
}

extern "C" TESSARIN_API int32_t TESSARIN_CALL Sony_GetIsoRaw(void) noexcept {
    const auto value = ReadProperty(tessarin::kPropIso);
    return value ? static_cast<int32_t>(static_cast<uint32_t>(*value)) : -1;
}

extern "C" TESSARIN_API int32_t TESSARIN_CALL Sony_GetFocusMode(void) noexcept {
    const auto value = ReadProperty(tessarin::kPropFocusMode);
    if (!value) {
        return -1;
    }
    switch (*value) {
    case tessarin::kFocusModeAuto:
        return 1;
    case tessarin::kFocusModeManual:
        return 0;
    default:
        return 2;
    }
}

extern "C" TESSARIN_API bool TESSARIN_CALL Sony_SetIso(uint32_t iso) noexcept {
    if (!tessarin::IsLive() || iso == 0 || iso >= tessarin::kIsoMask) {
        return false;
    }
    return tessarin::WriteAndConfirm(tessarin::kPropIso, iso & tessarin::kIsoMask, SCRSDK::CrDataType_Value32, [iso] {
        const int32_t read = Sony_GetIsoRaw();
        return read != -1 && (static_cast<uint32_t>(read) & tessarin::kIsoMask) == iso;
    });
}

extern "C" TESSARIN_API bool TESSARIN_CALL Sony_SetFocusMode(int32_t mode) noexcept {
    if (!tessarin::IsLive() || (mode != 0 && mode != 1)) {
        return false;
    }
    const SCRSDK::CrInt64u deviceValue = mode == 0 ? tessarin::kFocusModeManual : tessarin::kFocusModeAuto;
    return tessarin::WriteAndConfirm(tessarin::kPropFocusMode, deviceValue, SCRSDK::CrDataType_Mode16,
                                     [mode] { return Sony_GetFocusMode() == mode; });
}
