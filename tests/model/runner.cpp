#include "runner.h"

#include "model.h"
#include "support/trace_capture.h"
#include "support/wide.h"

#include <tessarin.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <random>
#include <sstream>

namespace tmodel {
namespace {

using Json = nlohmann::json;
using testsupport::Utf8;

constexpr SCRSDK::CrChar kCanary = 0x5A5A;
constexpr std::size_t kCanaryTail = 8;

std::filesystem::path as_path(const CrString& text) {
    const std::string bytes = Utf8(text);
    return std::filesystem::path(std::u8string(bytes.begin(), bytes.end()));
}

bool folder_writable(const CrString& folder) {
    std::error_code ec;
    return std::filesystem::is_directory(as_path(folder), ec);
}

std::string show_calls(const std::vector<ExpectedCall>& expected, const std::vector<tsim::Call>& actual) {
    std::ostringstream out;
    out << "  expected SDK calls:\n";
    for (const auto& c : expected) {
        out << "    t=" << c.t_ms << " " << tsim::op_name(c.op) << " " << c.args.dump() << " -> " << c.result << "\n";
    }
    out << "  actual SDK calls:\n";
    for (const auto& c : actual) {
        out << "    t=" << c.t_ms << " " << tsim::op_name(c.op) << " " << c.args << " -> " << c.result << "\n";
    }
    return out.str();
}

std::string show_trace(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& p : pieces) {
        out += "[";
        for (const char c : p) {
            out += c == '\n' ? std::string("\\n") : std::string(1, c);
        }
        out += "]";
    }
    return out;
}

// The first difference between what the model expects and what happened.
std::optional<std::string> compare_calls(const std::vector<ExpectedCall>& expected,
                                         const std::vector<tsim::Call>& actual) {
    if (expected.size() != actual.size()) {
        return "SDK calls differ (" + std::to_string(expected.size()) + " expected, " + std::to_string(actual.size()) +
               " made)\n" + show_calls(expected, actual);
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ExpectedCall& e = expected[i];
        const tsim::Call& a = actual[i];
        std::string what;
        if (e.op != a.op) {
            what = "op";
        } else if (e.result != a.result) {
            what = "result";
        } else if (e.t_ms != a.t_ms) {
            what = "time";
        } else {
            const Json args = Json::parse(a.args, nullptr, false);
            if (args.is_discarded()) {
                what = "args (not JSON)";
            } else {
                for (const auto& [key, value] : e.args.items()) {
                    if (!args.contains(key) || args[key] != value) {
                        what = "argument \"" + key + "\"";
                        break;
                    }
                }
                if (what.empty() && args.contains("fault") && !e.args.contains("fault")) {
                    what = "a fault the model did not expect";
                }
            }
        }
        if (!what.empty()) {
            return "SDK call " + std::to_string(i) + " differs in its " + what + "\n" + show_calls(expected, actual);
        }
    }
    return std::nullopt;
}

std::int64_t execute(const Step& st, std::vector<SCRSDK::CrChar>* buffer) {
    switch (st.act) {
    case Act::Initialize:
        return Sony_Initialize() ? 1 : 0;
    case Act::Release:
        Sony_Release();
        return 0;
    case Act::GetCameraCount:
        return Sony_GetCameraCount();
    case Act::GetCameraModelAt: {
        buffer->assign(static_cast<std::size_t>(std::max(st.length, 0)) + kCanaryTail, kCanary);
        return Sony_GetCameraModelAt(st.index, st.null_arg ? nullptr : buffer->data(), st.length) ? 1 : 0;
    }
    case Act::ConnectFirstCamera:
        return Sony_ConnectFirstCamera() ? 1 : 0;
    case Act::ConnectCameraByModel:
        return Sony_ConnectCameraByModel(st.null_arg ? nullptr : st.text.c_str()) ? 1 : 0;
    case Act::Disconnect:
        Sony_Disconnect();
        return 0;
    case Act::IsConnected:
        return Sony_IsConnected() ? 1 : 0;
    case Act::SetSavePath:
        return Sony_SetSavePath(st.null_arg ? nullptr : st.text.c_str()) ? 1 : 0;
    case Act::GetApertureRaw:
        return Sony_GetApertureRaw();
    case Act::GetShutterSpeedRaw:
        return Sony_GetShutterSpeedRaw();
    case Act::GetIsoRaw:
        return Sony_GetIsoRaw();
    case Act::GetFocusMode:
        return Sony_GetFocusMode();
    case Act::SetIso:
        return Sony_SetIso(st.value) ? 1 : 0;
    case Act::SetFocusMode:
        return Sony_SetFocusMode(st.index) ? 1 : 0;
    case Act::Shoot:
        return Sony_Shoot() ? 1 : 0;
    case Act::ShootMF:
        return Sony_ShootMF() ? 1 : 0;
    case Act::AutoFocusPulse:
        return Sony_AutoFocusPulse() ? 1 : 0;
    case Act::GetCapturedCount:
        return Sony_GetCapturedCount();
    case Act::ResetCapturedCount:
        Sony_ResetCapturedCount();
        return 0;
    case Act::GetDownloadCount:
        return Sony_GetDownloadCount();
    case Act::ResetDownloadCount:
        Sony_ResetDownloadCount();
        return 0;
    case Act::Fire:
        tsim::fire(st.notice);
        return 0;
    case Act::Post:
        tsim::post(st.notice, st.value);
        return 0;
    case Act::AddFault:
        tsim::add_fault(st.fault);
        return 0;
    case Act::Settle:
        tsim::settle();
        return 0;
    case Act::HostSleep:
        tsim::sleep_for(st.value);
        return 0;
    case Act::SetProperty:
        tsim::set_property(st.position, st.code, st.prop_value);
        return 0;
    }
    return 0;
}

std::optional<std::string> check_buffer(const Step& st, const std::optional<CrString>& expected,
                                        const std::vector<SCRSDK::CrChar>& buffer) {
    const std::size_t capacity = static_cast<std::size_t>(std::max(st.length, 0));
    if (!expected) {
        for (const auto c : buffer) {
            if (c != kCanary) {
                return std::string("the buffer was written although the call had to leave it alone");
            }
        }
        return std::nullopt;
    }
    for (std::size_t i = 0; i < expected->size(); ++i) {
        if (buffer[i] != (*expected)[i]) {
            return "buffer holds \"" + Utf8(CrString(buffer.data(), std::min(buffer.size(), expected->size()))) +
                   "\" where \"" + Utf8(*expected) + "\" was expected (character " + std::to_string(i) + ")";
        }
    }
    for (std::size_t i = capacity; i < buffer.size(); ++i) {
        if (buffer[i] != kCanary) {
            return "written past the buffer's length at character " + std::to_string(i);
        }
    }
    return std::nullopt;
}

void remove_written_files() {
    for (const auto& f : tsim::files_written()) {
        std::error_code ec;
        std::filesystem::remove(std::filesystem::path(std::u8string(f.begin(), f.end())), ec);
    }
}

} // namespace

void RunStats::add(const RunStats& o) {
    programs += o.programs;
    steps += o.steps;
    exported_calls += o.exported_calls;
    sdk_calls += o.sdk_calls;
    notices += o.notices;
    faults += o.faults;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        runs[i] += o.runs[i];
        successes[i] += o.successes[i];
    }
}

Workspace::Workspace() : previous_(std::filesystem::current_path()) {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = base / ("tessarin-model-" + std::to_string(rd()) + "-" +
                                       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        if (std::filesystem::create_directory(candidate)) {
            dir_ = candidate;
            break;
        }
    }
    if (dir_.empty()) {
        throw std::runtime_error("no scratch folder");
    }
    std::filesystem::current_path(dir_);
    for (const CrString& folder : {CrString(W("shots")), CrString(W("shots-b")), CrString(W("Fotos-\u00fc"))}) {
        std::filesystem::create_directories(as_path(folder));
    }
#if !defined(_WIN32)
    // The default folder is a relative name here; where it is a drive path it
    // is left as the machine has it.
    std::filesystem::create_directories(as_path(W("C:\\SonyA1\\Foto")));
#endif
}

Workspace::~Workspace() {
    remove_written_files();
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(dir_, ec);
}

std::optional<Mismatch> run_program(const Program& program, RunStats* stats) {
    // Back to a freshly loaded library on the program's set-up.
    tsim::clear_faults();
    Sony_Release();
    remove_written_files();
    tsim::use_virtual_clock(true);
    tsim::configure(program.scenario);
    const tsim::Live base = tsim::live();
    testsupport::TraceCapture capture;
    Model model(program.scenario, folder_writable);

    RunStats local;
    local.programs = 1;
    local.faults = program.scenario.faults.size();
    std::vector<SCRSDK::CrChar> buffer;
    for (std::size_t i = 0; i < program.steps.size(); ++i) {
        Step st = program.steps[i];
        if (st.act == Act::AddFault) {
            st.fault.nth += model.op_calls(st.fault.op);
            ++local.faults;
        }
        if (st.act == Act::Fire || st.act == Act::Post) {
            ++local.notices;
        }
        if (is_exported(st.act)) {
            ++local.exported_calls;
        }
        ++local.steps;

        tsim::clear_calls();
        capture.clear();
        const std::int64_t result = execute(st, &buffer);
        const std::vector<tsim::Call> calls = tsim::calls();
        std::vector<std::string> trace;
        for (auto& piece : capture.pieces()) {
            if (!piece.empty()) {
                trace.push_back(std::move(piece));
            }
        }
        local.sdk_calls += calls.size();
        const auto kind = static_cast<std::size_t>(st.act);
        ++local.runs[kind];
        const bool boolean = st.act == Act::Initialize || st.act == Act::GetCameraModelAt ||
                             st.act == Act::ConnectFirstCamera || st.act == Act::ConnectCameraByModel ||
                             st.act == Act::IsConnected || st.act == Act::SetSavePath || st.act == Act::SetIso ||
                             st.act == Act::SetFocusMode || st.act == Act::Shoot || st.act == Act::ShootMF ||
                             st.act == Act::AutoFocusPulse;
        if (boolean ? result == 1 : result != -1) {
            ++local.successes[kind];
        }
        const Expectation e = model.step(st);

        auto fail = [&](const std::string& what) {
            if (stats != nullptr) {
                stats->add(local);
            }
            return Mismatch{i, describe(st) + ": " + what};
        };
        if (result != e.result) {
            return fail("returned " + std::to_string(result) + ", expected " + std::to_string(e.result) + "\n" +
                        show_calls(e.calls, calls));
        }
        if (auto d = compare_calls(e.calls, calls)) {
            return fail(*d);
        }
        if (trace != e.trace) {
            return fail("trace " + show_trace(trace) + ", expected " + show_trace(e.trace));
        }
        if (st.act == Act::GetCameraModelAt) {
            if (auto d = check_buffer(st, e.buffer, buffer)) {
                return fail(*d);
            }
        }
        const std::uint64_t now = tsim::now_ms();
        if (now != e.t_ms) {
            return fail("virtual time " + std::to_string(now) + " ms, expected " + std::to_string(e.t_ms));
        }
        const bool connected = Sony_IsConnected();
        const std::int32_t captured = Sony_GetCapturedCount();
        const std::int32_t downloads = Sony_GetDownloadCount();
        if (connected != e.connected || captured != e.captured || downloads != e.downloads) {
            return fail("connected/captured/downloads " + std::to_string(connected) + "/" + std::to_string(captured) +
                        "/" + std::to_string(downloads) + ", expected " + std::to_string(e.connected) + "/" +
                        std::to_string(e.captured) + "/" + std::to_string(e.downloads));
        }
        const tsim::Live live = tsim::live();
        const int lists = live.camera_lists - base.camera_lists;
        const int infos = live.camera_infos - base.camera_infos;
        const int arrays = live.property_arrays - base.property_arrays;
        const int objects = live.property_objects - base.property_objects;
        if (lists != 0 || objects != 0 || infos != e.camera_infos || arrays != e.arrays || live.devices != e.devices) {
            return fail("live objects: lists " + std::to_string(lists) + ", infos " + std::to_string(infos) +
                        ", arrays " + std::to_string(arrays) + ", property objects " + std::to_string(objects) +
                        ", devices " + std::to_string(live.devices) + "; expected lists 0, infos " +
                        std::to_string(e.camera_infos) + ", arrays " + std::to_string(e.arrays) +
                        ", property objects 0, devices " + std::to_string(e.devices));
        }
    }
    if (stats != nullptr) {
        stats->add(local);
    }
    return std::nullopt;
}

void finish() {
    tsim::clear_faults();
    Sony_Release();
    remove_written_files();
}

Program shrink(const Program& failing, std::size_t max_runs) {
    Program best = failing;
    std::size_t runs = 0;
    const auto fails = [&](const Program& p) {
        ++runs;
        return run_program(p, nullptr).has_value();
    };
    // Steps after the failing one never matter.
    if (const auto m = run_program(best, nullptr)) {
        best.steps.resize(m->step + 1);
    }
    for (std::size_t chunk = std::max<std::size_t>(best.steps.size() / 2, 1); runs < max_runs;) {
        bool removed = false;
        for (std::size_t at = 0; at < best.steps.size() && runs < max_runs;) {
            Program candidate = best;
            const auto first = candidate.steps.begin() + static_cast<std::ptrdiff_t>(at);
            const auto last =
                candidate.steps.begin() + static_cast<std::ptrdiff_t>(std::min(at + chunk, candidate.steps.size()));
            candidate.steps.erase(first, last);
            if (fails(candidate)) {
                best = std::move(candidate);
                removed = true;
            } else {
                at += chunk;
            }
        }
        if (chunk == 1 && !removed) {
            break;
        }
        chunk = std::max<std::size_t>(chunk / 2, 1);
    }
    for (std::size_t i = best.scenario.faults.size(); i-- > 0 && runs < max_runs;) {
        Program candidate = best;
        candidate.scenario.faults.erase(candidate.scenario.faults.begin() + static_cast<std::ptrdiff_t>(i));
        if (fails(candidate)) {
            best = std::move(candidate);
        }
    }
    for (std::size_t i = best.scenario.script.size(); i-- > 0 && runs < max_runs;) {
        Program candidate = best;
        candidate.scenario.script.erase(candidate.scenario.script.begin() + static_cast<std::ptrdiff_t>(i));
        if (fails(candidate)) {
            best = std::move(candidate);
        }
    }
    return best;
}

std::string report(const Program& program, const Mismatch& mismatch) {
    return "at step " + std::to_string(mismatch.step) + ": " + mismatch.message + "\nprogram:\n" + describe(program) +
           "\n";
}

} // namespace tmodel
