// The SDK's property codes, values, command ids and notification codes that
// Tessarin uses, under our own names: the one place that states them. The
// simulator's control door takes them from here too.
#pragma once

#include "src/sdk/scrsdk.h"

namespace tessarin {

constexpr SCRSDK::CrInt32u kPropHalfPress = 0x0001;
constexpr SCRSDK::CrInt32u kPropAperture = 0x0100;
constexpr SCRSDK::CrInt32u kPropShutterSpeed = 0x0103;
constexpr SCRSDK::CrInt32u kPropIso = 0x0104;
constexpr SCRSDK::CrInt32u kPropFocusMode = 0x0109;

// Values of kPropHalfPress (written as CrDataType_Button).
constexpr SCRSDK::CrInt64u kHalfPressEngaged = 2;
constexpr SCRSDK::CrInt64u kHalfPressReleased = 1;

// Values of kPropFocusMode (written as CrDataType_Mode16).
constexpr SCRSDK::CrInt64u kFocusModeAuto = 1;
constexpr SCRSDK::CrInt64u kFocusModeManual = 2;

// The release button: SendCommand(handle, kCmdRelease, kReleaseDown or kReleaseUp).
constexpr SCRSDK::CrInt32u kCmdRelease = 0;
constexpr SCRSDK::CrInt16u kReleaseDown = 1;
constexpr SCRSDK::CrInt16u kReleaseUp = 0;

// Notification codes: OnWarning's code, and OnContentsTransfer's first argument.
constexpr SCRSDK::CrInt32u kWarnImageCaptured = 0x00020011;
constexpr SCRSDK::CrInt32u kNotifyTransferStarted = 0x00020025;
constexpr SCRSDK::CrInt32u kNotifyTransferCompleted = 0x00020026;

} // namespace tessarin
