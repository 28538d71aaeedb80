// What `tessarin serve` was told, checked before the camera is touched.
#pragma once

#include <filesystem>
#include <string>

namespace serve {

constexpr int kDefaultPort = 8080;
constexpr int kCompatPort = 5513; // where digiCamControl's clients look

struct Options {
    std::string host = "127.0.0.1";
    int port = kDefaultPort; // 0: any free port, printed at start
    bool loopback = true;
    std::string model;             // empty: the first camera
    std::filesystem::path saveDir; // absolute, created
    std::string token;             // empty: no token asked for (loopback only)
    bool tokenPrinted = false;     // made up here, so shown once at start
    bool compat = false;           // the digiCamControl still-capture subset
};

} // namespace serve
