// The reference model: what each step of a program should show from the
// outside. It keeps its own picture of the library (initialised, held device
// and camera-info, connected flag, counters) and of the simulated camera SDK it
// talks to (call counts and faults, devices, property values, the queue of
// timed notifications, virtual time), and never calls either.
#pragma once

#include "tests/model/program.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tmodel {

struct ExpectedCall {
    tsim::Op op = tsim::Op::Init;
    nlohmann::json args; // the keys that must appear in the logged args, with these values
    std::int64_t result = 0;
    std::uint64_t timeMs = 0;
};

struct Expectation {
    std::int64_t result = 0; // booleans as 0/1; 0 for functions without a result
    std::vector<ExpectedCall> calls;
    std::vector<std::string> trace; // UTF-8 pieces, empty pieces left out
    std::uint64_t timeMs = 0;       // virtual time after the step
    bool connected = false;
    std::int32_t captured = 0;
    std::int32_t downloads = 0;
    int devices = 0;     // devices the SDK has open or not yet released
    int cameraInfos = 0; // camera-info objects alive, relative to the program's start
    int arrays = 0;      // property arrays alive, relative to the program's start
    // Sony_GetCameraModelAt: the characters written from the start of the buffer,
    // the terminating NUL included; nullopt when the buffer must stay untouched.
    std::optional<CrString> buffer;
};

class Model {
public:
    // folder_writable: whether a file can be created in that save folder now.
    Model(const tsim::Scenario& scenario, std::function<bool(const CrString&)> folderWritable);

    Expectation Apply(const Step& step);

    // Calls of `op` so far, counted as the SDK counts them for faults.
    std::uint32_t OpCalls(tsim::Op op) const { return opCalls_[static_cast<std::size_t>(op)]; }

private:
    // ---- the library as seen from outside ----
    bool initialised_ = false;
    std::int64_t handle_ = 0;
    bool infoHeld_ = false;
    int infoCamera_ = -1; // which camera the held info matches, -1 none
    bool connected_ = false;
    std::int32_t captured_ = 0;
    std::int32_t downloads_ = 0;

    // ---- the simulated SDK ----
    struct Camera {
        CrString model;
        std::map<std::uint32_t, std::uint64_t> props;
        std::map<std::uint32_t, std::uint64_t> reportBits;
    };
    struct Device {
        std::size_t camera = 0;
        bool open = true;
        bool buttonDown = false;
        CrString folder;
    };
    enum class EvKind : std::uint8_t { Notice, Capture, Download, Effect };
    struct Event {
        EvKind kind = EvKind::Notice;
        std::int64_t device = 0; // 0: every open device (posted notices)
        tsim::Notice notice;
        std::size_t camera = 0;
        std::uint32_t code = 0;
        std::uint64_t value = 0;
    };
    struct EnumItem {
        bool present = true;
        bool hasModel = true;
        CrString model;
    };
    struct EnumResult {
        std::uint32_t result = 0;
        bool list = false;
        std::uint32_t id = 0;
        std::vector<EnumItem> items;
    };
    struct PropRead {
        std::uint32_t result = 0;
        bool array = false;
        std::int32_t count = 0;
        std::uint64_t first = 0;
    };

    tsim::Timing timing_;
    std::vector<tsim::ScriptedNotice> script_;
    std::vector<Camera> cameras_;
    std::vector<tsim::Fault> faults_;
    std::array<std::uint32_t, tsim::kOpCount> opCalls_{};
    bool sdkInitialised_ = false;
    std::map<std::int64_t, Device> devices_;
    std::int64_t nextHandle_ = 101;
    int infos_ = 0;
    int arrays_ = 0;
    std::uint32_t nextList_ = 1; // the ids the log gives lists and copies
    std::uint32_t nextInfo_ = 1;
    std::uint32_t infoId_ = 0; // of the info the library holds
    std::uint64_t now_ = 0;
    std::uint64_t sequence_ = 0;
    std::map<std::pair<std::uint64_t, std::uint64_t>, Event> queue_;
    std::uint32_t nextFile_ = 1;
    std::function<bool(const CrString&)> folderWritable_;
    Expectation* out_ = nullptr;

    // SDK side
    std::optional<tsim::FaultKind> Begin(tsim::Op op, const tsim::Fault** fault);
    void Log(tsim::Op op, nlohmann::json args, std::int64_t result);
    void Schedule(std::uint64_t due, Event ev);
    void Advance(std::uint32_t ms);
    void Run(const Event& ev, std::uint64_t due);
    void Deliver(std::int64_t device, const tsim::Notice& notice);
    void DeliverAll(const tsim::Notice& notice);
    void Download(std::int64_t device);
    bool DeviceOpen(std::int64_t handle) const;

    bool SdkInit();
    void SdkRelease();
    EnumResult SdkEnum();
    void SdkReleaseList(const EnumResult& list);
    bool SdkCreateInfo(const EnumItem& item, std::size_t position, int* camera);
    void SdkReleaseInfo();
    std::uint32_t SdkConnect(std::int64_t* handleOut);
    void SdkClose(tsim::Op op, std::int64_t handle);
    std::uint32_t SdkSetSaveInfo(std::int64_t handle, const CrString& folder);
    PropRead SdkGetProperty(std::int64_t handle, std::uint32_t code);
    void SdkReleaseProperties(std::int64_t handle);
    std::uint32_t SdkSetProperty(std::int64_t handle, std::uint32_t code, std::uint64_t value, std::uint32_t type);
    std::uint32_t SdkSendCommand(std::int64_t handle, std::uint32_t command, std::uint32_t param);

    // library side
    void OnNotice(const tsim::Notice& notice);
    void Trace(const std::string& piece);
    bool IsLive() const { return connected_ && handle_ != 0; }
    void Disconnect();
    bool Connect(const std::optional<CrString>& model);
    std::optional<std::uint64_t> Read(std::uint32_t code);
    std::int32_t ReadAperture();
    std::int32_t ReadShutter();
    std::int32_t ReadIso();
    std::int32_t ReadFocus();
    bool SetIso(std::uint32_t iso);
    bool SetFocus(std::int32_t mode);
    bool Shoot();
    bool ShootMf();
    bool FocusPulse();
    bool ModelAt(const Step& step);
};

} // namespace tmodel
