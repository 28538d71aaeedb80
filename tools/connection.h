// The library as a scoped SDK and a scoped connection, and the camera list.
#pragma once

#include "console.h"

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
std::vector<CameraEntry> ListCameras();

// A live connection to the first camera, or to the first of `model`; throws
// Failure naming why there is none.
class Connection {
public:
    Connection(Console& console, const std::string& model);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

} // namespace host
