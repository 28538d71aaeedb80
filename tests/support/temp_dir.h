// A fresh folder under the system's temporary directory, removed with everything
// in it when the object goes. Header-only, for every test group.
#pragma once

#include "common/utf16.h"
#include "src/sdk/scrsdk.h"

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir() {
        // ctest runs tests as parallel processes: the name must not depend on this process alone.
        std::random_device random;
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = std::filesystem::temp_directory_path() /
                ("tessarin-test-" + std::to_string(stamp) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The path as the SDK and the library take it.
    std::basic_string<SCRSDK::CrChar> Wide() const {
        const std::u8string u8 = path_.u8string();
        return utf16::FromUtf8<SCRSDK::CrChar>(std::string(u8.begin(), u8.end()));
    }

private:
    std::filesystem::path path_;
};

} // namespace testsupport
