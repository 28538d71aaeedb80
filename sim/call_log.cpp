// The call log: each SDK operation counted as it begins, for its fault, and
// logged as it ends, in memory and in the TESSARIN_SIM_LOG file.
#include "sim/call_log.h"

#include "sim/clock.h"
#include "sim/state.h"
#include "sim/text.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tsim::detail {
namespace {

// The file named by TESSARIN_SIM_LOG, opened at the first call that logs.
struct LogFile {
    Mutex m;
    std::FILE* file TESSARIN_GUARDED_BY(m) = nullptr;
    // Set after the first attempt even when no file results, so an unset variable or a failed open
    // is not retried on every call.
    bool opened TESSARIN_GUARDED_BY(m) = false;
};

LogFile& TheLogFile() {
    // Never deleted, so a call logged during static destruction still finds its mutex and file.
    static auto* l = new LogFile;
    return *l;
}

void AppendToLogFile(const Call& call) {
    LogFile& lf = TheLogFile();
    const MutexLock lock(lf.m);
    if (!lf.opened) {
        const char* path = std::getenv("TESSARIN_SIM_LOG");
        lf.file = path != nullptr && *path != 0 ? std::fopen(path, "a") : nullptr;
        lf.opened = true;
    }
    if (lf.file != nullptr) {
        // The wall clock only on the real clock: on the virtual one a log is the same on every run.
        std::string wall;
        if (call.wallUs != 0) {
            wall = ",\"wall_us\":" + std::to_string(call.wallUs);
        }
        // The arguments are already a serialised JSON object, so they go in without quotes.
        std::fprintf(lf.file, "{\"t\":%llu%s,\"op\":\"%s\",\"args\":%s,\"result\":%lld}\n",
                     static_cast<unsigned long long>(call.timeMs), wall.c_str(), OpName(call.op), call.args.c_str(),
                     static_cast<long long>(call.result));
        std::fflush(lf.file);
    }
}

} // namespace

OpCall::OpCall(Op op) {
    State& s = GlobalState();
    const MutexLock lock(StateMutex());
    entry_.op = op;
    entry_.timeMs = NowLocked(s);
    if (!s.dispatcher.virtualMode) {
        entry_.wallUs =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
    }
    // Counted under the lock, so concurrent calls get distinct numbers, starting at 1.
    const std::uint32_t n = ++s.calls.made[static_cast<std::size_t>(op)];
    for (const Fault& f : s.scenario.faults) {
        // With nth = 3, a plain fault hits the third call only, a sticky one the third and every
        // later one. The first match in scenario order wins.
        if (f.op == op && (n == f.nth || (f.sticky && n >= f.nth))) {
            fault_ = f;
            break;
        }
    }
}

void OpCall::HandleArg(SCRSDK::CrDeviceHandle handle) {
    args_["handle"] = handle;
    entry_.handle = handle;
}

void OpCall::NullHandleArg() {
    args_["handle"] = nullptr;
}

void OpCall::CodeArg(const char* key, std::uint32_t code) {
    args_[key] = code;
    entry_.code = code;
}

void OpCall::ValueArg(const char* key, std::uint64_t value) {
    args_[key] = value;
    entry_.value = value;
}

void OpCall::FolderArg(const SCRSDK::CrChar* folder) {
    args_["folder"] = WideOrNull(folder);
    if (folder != nullptr) {
        entry_.folder = CrString(folder);
    }
}

void OpCall::CameraArg(int camera) {
    args_["camera"] = camera;
    entry_.camera = camera;
}

void OpCall::MisuseArg(MisuseKind kind, std::string what) {
    args_["misuse"] = MisuseKindName(kind);
    entry_.misuse = kind;
    ReportMisuse(kind, std::move(what));
}

// FaultCode() dereferences the fault, so it may be read only after this has returned a kind. A
// kind that does not apply to the operation is swapped for the plain kind of its row.
std::optional<FaultKind> OpCall::TakeFault() {
    if (!fault_) {
        return std::nullopt;
    }
    const FaultKind kind = FaultApplies(entry_.op, fault_->kind) ? fault_->kind : RowOf(entry_.op).plain;
    args_["fault"] = FaultKindName(kind);
    entry_.fault = kind;
    return kind;
}

void OpCall::Log(std::int64_t result) {
    // Invalid UTF-8 is replaced rather than thrown on: an exception here would make Serve() answer
    // its failure value although the body had already done its work.
    entry_.args = args_.dump(-1, ' ', false, Json::error_handler_t::replace);
    entry_.result = result;
    State& s = GlobalState();
    {
        // The state lock ends with this block, so file output never holds it up. With concurrent
        // calls, the order of lines in the file can therefore differ from the order of entries in
        // memory.
        const MutexLock lock(StateMutex());
        s.calls.entries.push_back(entry_);
        ++s.calls.logged[static_cast<std::size_t>(entry_.op)];
    }
    AppendToLogFile(entry_);
}

Json WideOrNull(const SCRSDK::CrChar* text) {
    return text == nullptr ? Json(nullptr) : Json(ToUtf8(text));
}

Json HexOrNull(const SCRSDK::CrInt8u* bytes, std::size_t n) {
    return bytes == nullptr ? Json(nullptr) : Json(Hex(bytes, n));
}

void ReopenLogFile() {
    LogFile& lf = TheLogFile();
    const MutexLock lock(lf.m);
    if (lf.file != nullptr) {
        std::fclose(lf.file);
        lf.file = nullptr;
    }
    // Makes the next logged call read the variable again; append mode keeps what an existing file
    // already holds.
    lf.opened = false;
}

} // namespace tsim::detail
