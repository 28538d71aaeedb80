// Exit codes, and the failure that ends a command with one line naming the fault.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace host {

constexpr int kExitOk = 0;
constexpr int kExitCamera = 1; // the camera or the SDK refused, or did not answer in time
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130; // Ctrl-C, as shells report SIGINT

// What went wrong, as far as the public interface lets us tell; the JSON answers
// of the tool and the server carry it as "kind".
enum class FailureKind {
    Usage,        // bad arguments: nothing was sent to the camera
    NotConnected, // no live connection, or the camera reported the link lost
    Refused,      // the SDK or the camera answered a call with a failure
    Timeout,      // the camera did not confirm or deliver in time
    NoCamera,     // no camera attached
    NoSuchModel,  // no attached camera of the model asked for
    Io,           // a local file or folder could not be read or written
    Interrupted,  // stopped by Ctrl-C once the call in progress had ended
};

// The stable text of a kind: "usage", "not_connected", "refused", "timeout",
// "no_camera", "no_such_model", "io", "interrupted".
const char* KindName(FailureKind kind);

class Failure : public std::runtime_error {
public:
    Failure(FailureKind kind, const std::string& message) : Failure(kind, DefaultCode(kind), message) {}
    Failure(FailureKind kind, int code, const std::string& message)
        : std::runtime_error(message), kind_(kind), code_(code) {}
    int Code() const { return code_; }
    FailureKind Kind() const { return kind_; }

    // The library's reason for the call that failed (Tessarin_FailureName's
    // text, "" when the failure is the host's own) and, with "sdk_refused", the
    // SDK's code (0 when it gave none).
    const std::string& Reason() const { return reason_; }
    std::uint32_t SdkCode() const { return sdkCode_; }
    Failure& WithReason(std::string reason, std::uint32_t sdkCode) {
        reason_ = std::move(reason);
        sdkCode_ = sdkCode;
        return *this;
    }

    static int DefaultCode(FailureKind kind) {
        switch (kind) {
        case FailureKind::Usage:
            return kExitUsage;
        case FailureKind::Interrupted:
            return kExitInterrupted;
        default:
            return kExitCamera;
        }
    }

private:
    FailureKind kind_;
    int code_;
    std::string reason_;
    std::uint32_t sdkCode_ = 0;
};

} // namespace host
