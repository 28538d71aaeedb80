// The library as a scoped SDK and a scoped connection, the camera list, and
// the failure a library call ends with, by the reason the library gives.
#pragma once

#include "tools/host/console.h"
#include "tools/host/failure.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

// Initialises the SDK for its lifetime; throws Failure when it cannot.
class Sdk {
public:
    Sdk();
    ~Sdk();
    Sdk(const Sdk&) = delete;
    Sdk& operator=(const Sdk&) = delete;
};

struct CameraEntry {
    int position = 0;
    std::optional<std::string> model;  // empty when the name could not be read
    std::optional<std::string> serial; // empty when the camera reports none
};
// Throws Failure(Refused) when the SDK cannot list the cameras.
std::vector<CameraEntry> ListCameras();

// Which camera to connect to: the one with `serial` when given, else the first
// of `model` when given, else the first.
struct CameraChoice {
    std::string model;
    std::string serial;
};

// A live connection to the camera chosen; throws Failure naming why there is
// none: no camera, none that matches, the SDK refused, or the camera did not
// confirm in time.
class Connection {
public:
    Connection(Console& console, const CameraChoice& choice);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

// The reason the library gives the calling thread for its last call.
struct LastFailure {
    std::int32_t failure = 0; // a TessarinFailure
    std::uint32_t sdkCode = 0;
};
LastFailure ReadLastFailure();

// Why a connect to `choice` that took `took` failed, by the reason it answered
// with (read at once after it, on its thread); a camera that matches nothing is
// named with those that are there.
Failure ConnectFault(const CameraChoice& choice, LastFailure why, std::chrono::steady_clock::duration took);

// The failure of a camera call that just answered false or -1 on this thread,
// by its reason: not connected, not confirmed in time (`late`, when given),
// a bad argument, or Refused with `refused` (and the SDK's code). `prefix`
// ("shot 2/5: ") goes before the text.
Failure CallFailure(const std::string& refused, const std::string& prefix = "", const std::string& late = "");
// The same, for a reason read before: a link gone by now (during the call's
// waits, above all) is not connected, whatever the reason.
Failure CameraFailure(LastFailure why, const std::string& refused, const std::string& prefix = "",
                      const std::string& late = "");
// By the reason alone, for calls that need no camera (initialise, list).
Failure FailureFor(LastFailure why, const std::string& refused, const std::string& prefix = "",
                   const std::string& late = "");

// The text of a lost or missing link, as CallFailure words it.
constexpr const char* kNotConnectedText = "not connected to the camera (the link was lost)";

// " (SDK code 0x00008402)", or "" for 0.
std::string SdkCodeText(std::uint32_t code);

} // namespace host
