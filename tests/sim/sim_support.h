// Helpers for driving the simulator straight through the SDK interface.
#pragma once

#include "tests/support/misuse_check.h"
#include "tests/support/sim_print.h"
#include "tests/support/temp_dir.h"

#include <tessarin_sim/control.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace simtest {

using SCRSDK::CrChar;
using tsim::CrString;

CrString Wide(const std::string& ascii);
std::string Narrow(const CrChar* text);
void SetEnv(const char* name, const char* value); // null value: unset

// What a callback received, when, and on which thread.
struct Received {
    std::string what; // "Connected", "Warning", "Transfer", "Download", ...
    std::uint32_t code = 0;
    std::string file;
    bool nullFile = false;
    std::uint64_t t = 0;
    std::thread::id thread;
};

class Recorder : public SCRSDK::IDeviceCallback {
public:
    Recorder() = default;
    virtual ~Recorder() = default;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::vector<Received> All() const;
    std::size_t Count(const std::string& what) const;
    std::vector<std::string> Whats() const;

    void OnConnected(SCRSDK::CrInt32u version) override { Add("Connected", version); }
    void OnDisconnected(SCRSDK::CrInt32u error) override { Add("Disconnected", error); }
    void OnPropertyChanged() override { Add("PropertyChanged", 0); }
    void OnPropertyChangedCodes(SCRSDK::CrInt32u, SCRSDK::CrInt32u*) override { Add("PropertyChangedCodes", 0); }
    void OnLiveViewChanged() override { Add("LiveViewChanged", 0); }
    void OnLiveViewChangedCodes(SCRSDK::CrInt32u, SCRSDK::CrInt32u*) override { Add("LiveViewChangedCodes", 0); }
    void OnCompleteDownload(CrChar* filename, SCRSDK::CrInt32u type) override { AddFile("Download", type, filename); }
    void OnContentsListChanged(SCRSDK::CrInt32u, SCRSDK::CrInt32u, SCRSDK::CrInt32u) override {
        Add("ContentsListChanged", 0);
    }
    void OnContentsTransfer(SCRSDK::CrInt32u notify, SCRSDK::CrInt32u, CrChar* filename) override {
        AddFile("Transfer", notify, filename);
    }
    void OnWarning(SCRSDK::CrInt32u warning) override { Add("Warning", warning); }
    void OnWarningDetail(SCRSDK::CrInt32u, SCRSDK::CrInt32s, SCRSDK::CrInt32s, SCRSDK::CrInt32s) override {
        Add("WarningDetail", 0);
    }
    void OnError(SCRSDK::CrInt32u error) override { Add("Error", error); }
    void OnStreamStateChanged(SCRSDK::CrInt32u) override { Add("StreamStateChanged", 0); }
    void OnFirmwareProgress(SCRSDK::CrInt32u) override { Add("FirmwareProgress", 0); }
    void OnMediaChanged(SCRSDK::CrInt32u) override { Add("MediaChanged", 0); }
    void OnBatteryChanged(SCRSDK::CrInt32u) override { Add("BatteryChanged", 0); }
    void OnLensChanged(SCRSDK::CrInt32u) override { Add("LensChanged", 0); }
    void OnRecordingStateChanged(SCRSDK::CrInt32u) override { Add("RecordingStateChanged", 0); }
    void OnTemperatureWarning(SCRSDK::CrInt32u) override { Add("TemperatureWarning", 0); }
    void OnPairingRequest(SCRSDK::CrInt32u) override { Add("PairingRequest", 0); }
    void OnSessionNotice(SCRSDK::CrInt32u) override { Add("SessionNotice", 0); }

private:
    void Add(const char* what, std::uint32_t code) { AddFile(what, code, nullptr, false); }
    void AddFile(const char* what, std::uint32_t code, const CrChar* file, bool hasFile = true);

    mutable std::mutex m_;
    std::vector<Received> got_;
};

using testsupport::TempDir;

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path);
// Width and height of a decodable JPEG, or {0, 0}.
std::pair<int, int> JpegSize(const std::vector<std::uint8_t>& bytes);

// Two call logs alike entry by entry: time, operation, arguments and result.
// Fatal when their lengths differ (wrap it in ASSERT_NO_FATAL_FAILURE).
void ExpectSameCalls(const std::vector<tsim::Call>& a, const std::vector<tsim::Call>& b);

// Virtual clock, a configured scenario, Init done; everything opened is closed
// after, and nothing handed out was misused.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        tsim::ClearMisuses();
        Configure(tsim::Scenario{});
    }
    void TearDown() override;

    void Configure(const tsim::Scenario& scenario);
    // Enumerates, copies the record at `position` and connects; 0 on failure.
    SCRSDK::CrDeviceHandle Open(std::size_t position, Recorder& callback);
    void Close(SCRSDK::CrDeviceHandle handle);
    // Calls of `op` in the log, in order.
    static std::vector<tsim::Call> CallsOf(tsim::Op op);
    static std::uint64_t Read(SCRSDK::CrDeviceHandle handle, std::uint32_t code);
    static SCRSDK::CrError Write(SCRSDK::CrDeviceHandle handle, std::uint32_t code, std::uint64_t value,
                                 SCRSDK::CrDataType type);
    // Release button pressed and lifted.
    static void Shoot(SCRSDK::CrDeviceHandle handle);

    std::vector<SCRSDK::CrDeviceHandle> open_;
};

} // namespace simtest
