// The reference model: what each step of a program should show from the
// outside. It keeps its own picture of the library (initialised, held device
// and camera-info, connected flag, counters) and of the simulated camera SDK it
// talks to (call counts and faults, devices, property values, the queue of
// timed notifications, virtual time), and never calls either.
#pragma once

#include "program.h"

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
    std::uint64_t t_ms = 0;
};

struct Expectation {
    std::int64_t result = 0; // booleans as 0/1; 0 for functions without a result
    std::vector<ExpectedCall> calls;
    std::vector<std::string> trace; // UTF-8 pieces, empty pieces left out
    std::uint64_t t_ms = 0;         // virtual time after the step
    bool connected = false;
    std::int32_t captured = 0;
    std::int32_t downloads = 0;
    int devices = 0;      // devices the SDK has open or not yet released
    int camera_infos = 0; // camera-info objects alive, relative to the program's start
    int arrays = 0;       // property arrays alive, relative to the program's start
    // Sony_GetCameraModelAt: the characters written from the start of the buffer,
    // the terminating NUL included; nullopt when the buffer must stay untouched.
    std::optional<CrString> buffer;
};

class Model {
public:
    // folder_writable: whether a file can be created in that save folder now.
    Model(const tsim::Scenario& scenario, std::function<bool(const CrString&)> folder_writable);

    Expectation step(const Step& step);

    // Calls of `op` so far, counted as the SDK counts them for faults.
    std::uint32_t op_calls(tsim::Op op) const { return op_calls_[static_cast<std::size_t>(op)]; }

private:
    // ---- the library as seen from outside ----
    bool initialised_ = false;
    std::int64_t handle_ = 0;
    bool info_held_ = false;
    int info_camera_ = -1; // which camera the held info matches, -1 none
    bool connected_ = false;
    std::int32_t captured_ = 0;
    std::int32_t downloads_ = 0;

    // ---- the simulated SDK ----
    struct Camera {
        CrString model;
        std::map<std::uint32_t, std::uint64_t> props;
        std::map<std::uint32_t, std::uint64_t> report_bits;
    };
    struct Device {
        std::size_t camera = 0;
        bool open = true;
        bool button_down = false;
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
        bool has_model = true;
        CrString model;
    };
    struct EnumResult {
        std::uint32_t result = 0;
        bool list = false;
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
    std::array<std::uint32_t, tsim::kOpCount> op_calls_{};
    bool sdk_initialised_ = false;
    std::map<std::int64_t, Device> devices_;
    std::int64_t next_handle_ = 101;
    int infos_ = 0;
    int arrays_ = 0;
    std::uint64_t now_ = 0;
    std::uint64_t sequence_ = 0;
    std::map<std::pair<std::uint64_t, std::uint64_t>, Event> queue_;
    std::uint32_t next_file_ = 1;
    std::function<bool(const CrString&)> folder_writable_;
    Expectation* out_ = nullptr;

    // SDK side
    std::optional<tsim::FaultKind> begin(tsim::Op op, const tsim::Fault** fault);
    void log(tsim::Op op, nlohmann::json args, std::int64_t result);
    void schedule(std::uint64_t due, Event ev);
    void advance(std::uint32_t ms);
    void run(const Event& ev, std::uint64_t due);
    void deliver(std::int64_t device, const tsim::Notice& notice);
    void deliver_all(const tsim::Notice& notice);
    void download(std::int64_t device);
    bool device_open(std::int64_t handle) const;

    bool sdk_init();
    void sdk_release();
    EnumResult sdk_enum();
    bool sdk_create_info(const EnumItem& item, std::size_t position, int* camera);
    std::uint32_t sdk_connect(std::int64_t* handle_out);
    void sdk_close(tsim::Op op, std::int64_t handle);
    std::uint32_t sdk_set_save_info(std::int64_t handle, const CrString& folder);
    PropRead sdk_get_property(std::int64_t handle, std::uint32_t code);
    void sdk_release_properties(std::int64_t handle);
    std::uint32_t sdk_set_property(std::int64_t handle, std::uint32_t code, std::uint64_t value, std::uint32_t type);
    std::uint32_t sdk_send_command(std::int64_t handle, std::uint32_t command, std::uint32_t param);

    // library side
    void on_notice(const tsim::Notice& notice);
    void trace(const std::string& piece);
    bool live() const { return connected_ && handle_ != 0; }
    void disconnect();
    bool connect(const std::optional<CrString>& model);
    std::optional<std::uint64_t> read(std::uint32_t code);
    std::int32_t read_aperture();
    std::int32_t read_shutter();
    std::int32_t read_iso();
    std::int32_t read_focus();
    bool set_iso(std::uint32_t iso);
    bool set_focus(std::int32_t mode);
    bool shoot();
    bool shoot_mf();
    bool focus_pulse();
    bool model_at(const Step& step);
};

} // namespace tmodel
