// The call log, and the steps every SDK operation goes through: counted when it
// begins (which picks its fault), logged with its arguments and result when it
// ends, and no exception let through to the caller.
#pragma once

#include "sim/state_lock.h"

#include <tessarin_sim/control.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tsim::detail {

using Json = nlohmann::ordered_json;

struct CallLog {
    std::array<std::uint32_t, kLoggedOpCount> made TESSARIN_GUARDED_BY(StateMutex()){}; // for faults, since Configure()
    std::array<std::size_t, kLoggedOpCount>
        logged TESSARIN_GUARDED_BY(StateMutex()){}; // since Configure() or ClearCalls()
    std::vector<Call> entries TESSARIN_GUARDED_BY(StateMutex());
};

// One SDK operation being served. Made when the operation begins; its
// arguments are written as it goes (in the order the log shows them), and
// Serve() logs it with the result.
class OpCall {
public:
    explicit OpCall(Op op) TESSARIN_EXCLUDES(StateMutex());
    OpCall(const OpCall&) = delete;
    OpCall& operator=(const OpCall&) = delete;

    Json& Args() { return args_; }
    // Arguments with a typed copy in the log entry.
    void HandleArg(SCRSDK::CrDeviceHandle handle);
    void NullHandleArg();
    void CodeArg(const char* key, std::uint32_t code);
    void ValueArg(const char* key, std::uint64_t value);
    void FolderArg(const SCRSDK::CrChar* folder);
    void CameraArg(int camera);
    // Counts and reports a misuse made in this call, and marks it in the arguments.
    void MisuseArg(MisuseKind kind, std::string what);

    // The fault that fails this call, in a kind that applies to the operation
    // (else the operation's plain kind); marked in the arguments.
    std::optional<FaultKind> TakeFault();
    SCRSDK::CrError FaultCode() const { return fault_->code; }
    std::int32_t FaultIndex() const { return fault_ ? fault_->index : -1; }

    void Log(std::int64_t result) TESSARIN_EXCLUDES(StateMutex());

    // Connect of a camera that is up at once: deliver what is due once logged.
    bool settleAfterLog = false;

private:
    Call entry_;
    std::optional<Fault> fault_;
    Json args_ = Json::object();
};

// What the log records as the result: the error code, 0/1 for a boolean, 0/1 for a null/non-null pointer.
inline std::int64_t LoggedResult(bool ok) {
    return ok ? 1 : 0;
}
inline std::int64_t LoggedResult(SCRSDK::CrError code) {
    return code;
}
template <typename T> std::int64_t LoggedResult(T* object) {
    return object != nullptr ? 1 : 0;
}

// Nothing thrown inside the simulator reaches the caller.
template <typename Result, typename Fn> Result Barrier(Result onException, Fn fn) noexcept {
    try {
        return fn();
    } catch (...) {
        return onException;
    }
}

// Serves one SDK operation: begins it, lets `body` do its work, logs it, and
// answers `onException` should anything throw on the way (out of memory, ...).
template <typename Result, typename Body> Result Serve(Op op, Result onException, Body body) noexcept {
    return Barrier(onException, [&] {
        OpCall call(op);
        const Result result = body(call);
        call.Log(LoggedResult(result));
        if (call.settleAfterLog) {
            Settle();
        }
        return result;
    });
}

// Argument values as the log shows them: UTF-8 text or lowercase hex, null for a null pointer.
Json WideOrNull(const SCRSDK::CrChar* text);
Json HexOrNull(const SCRSDK::CrInt8u* bytes, std::size_t n);

// TESSARIN_SIM_LOG is opened anew at the next call.
void ReopenLogFile();

} // namespace tsim::detail
