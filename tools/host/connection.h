// The library as a scoped SDK and a scoped connection, and the camera list.
#pragma once

#include "tools/host/console.h"
#include "tools/host/failure.h"

#include <chrono>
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
    std::optional<std::string> model; // empty when the name could not be read
};
// Throws Failure(Refused) when the SDK cannot list the cameras.
std::vector<CameraEntry> ListCameras();

// A live connection to the first camera, or to the first of `model`; throws
// Failure naming why there is none: no camera, no such model, the SDK refused,
// or the camera did not confirm in time.
class Connection {
public:
    Connection(Console& console, const std::string& model);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

// Why a connect to `model` ("" for the first camera) that ended false after
// `took` failed, as far as a fresh look at the cameras and the time it took can
// tell: no camera, no such model, not confirmed in time (the library's whole
// wait ran out), or refused.
Failure ConnectFault(const std::string& model, std::chrono::steady_clock::duration took);

// The failure of a camera call that returned false: "not connected" when the
// library is no longer live (the camera reported the link lost), else
// Refused with `refused`. `prefix` ("shot 2/5: ") goes before either text.
Failure CallFailure(const std::string& refused, const std::string& prefix = "");

// The text of a lost or missing link, as CallFailure words it.
constexpr const char* kNotConnectedText = "not connected to the camera (the link was lost)";

} // namespace host
