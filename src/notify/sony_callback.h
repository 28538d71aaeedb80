// The SDK notification handler: tracks the connection, counts captures and
// downloads, traces, and hands each notification it handles to the event
// listener. It runs on the SDK's threads and touches nothing but the three
// atomic fields of RemoteState, DebugLog and the event listener.
#pragma once

#include "src/sdk/scrsdk.h"

#include <cstdint>

namespace tessarin {

class SonyCallback final : public SCRSDK::IDeviceCallback {
public:
    void OnConnected(SCRSDK::CrInt32u version) override;
    void OnDisconnected(SCRSDK::CrInt32u error) override;
    void OnPropertyChanged() override {}
    void OnPropertyChangedCodes(SCRSDK::CrInt32u, SCRSDK::CrInt32u*) override {}
    void OnLiveViewChanged() override {}
    void OnLiveViewChangedCodes(SCRSDK::CrInt32u, SCRSDK::CrInt32u*) override {}
    void OnCompleteDownload(SCRSDK::CrChar* filename, SCRSDK::CrInt32u type) override;
    void OnContentsListChanged(SCRSDK::CrInt32u, SCRSDK::CrInt32u, SCRSDK::CrInt32u) override {}
    void OnContentsTransfer(SCRSDK::CrInt32u notify, SCRSDK::CrInt32u handle, SCRSDK::CrChar* filename) override;
    void OnWarning(SCRSDK::CrInt32u warning) override;
    void OnWarningDetail(SCRSDK::CrInt32u, SCRSDK::CrInt32s, SCRSDK::CrInt32s, SCRSDK::CrInt32s) override {}
    void OnError(SCRSDK::CrInt32u error) override;
    void OnStreamStateChanged(SCRSDK::CrInt32u) override {}
    void OnFirmwareProgress(SCRSDK::CrInt32u) override {}
    void OnMediaChanged(SCRSDK::CrInt32u) override {}
    void OnBatteryChanged(SCRSDK::CrInt32u) override {}
    void OnLensChanged(SCRSDK::CrInt32u) override {}
    void OnRecordingStateChanged(SCRSDK::CrInt32u) override {}
    void OnTemperatureWarning(SCRSDK::CrInt32u) override {}
    void OnPairingRequest(SCRSDK::CrInt32u) override {}
    void OnSessionNotice(SCRSDK::CrInt32u) override {}
};

// Formats "SONY WARNING: 0x%08X\n" (upper-case hex, zero-filled) into out, which
// holds at least 25 characters.
void FormatWarning(SCRSDK::CrInt32u code, SCRSDK::CrChar* out);

} // namespace tessarin
