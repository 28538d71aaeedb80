// Exit codes, and the failure that ends a command with one line naming the fault.
#pragma once

#include <stdexcept>
#include <string>

namespace host {

constexpr int kExitOk = 0;
constexpr int kExitCamera = 1; // the camera or the SDK refused, or did not answer in time
constexpr int kExitUsage = 2;

class Failure : public std::runtime_error {
public:
    Failure(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

} // namespace host
