// The library as the tools load it, in a process that never loads it: the
// functions answer as the library answers a failure, and which camera SDK file
// the library binds to when --sdk names one (on Windows it imports the SDK by
// file name, so a file of another name would be loaded and never used). Built
// for both platforms; on Windows it runs under Wine.
#include "tools/host/library.h"

#include "tools/host/failure.h"

#include <tessarin.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;

// Before the library is loaded, no call reaches anything: each answers failure.
TEST(Unloaded, EveryFunctionAnswersAsTheLibraryAnswersAFailure) {
    TessarinChar buffer[8] = {'x', 0};
    const TessarinChar model[] = {'M', 0};
    const std::pair<const char*, bool> calls[] = {
        {"Sony_Initialize", Sony_Initialize()},
        {"Sony_GetCameraModelAt", Sony_GetCameraModelAt(0, buffer, 8)},
        {"Sony_ConnectFirstCamera", Sony_ConnectFirstCamera()},
        {"Sony_ConnectCameraByModel", Sony_ConnectCameraByModel(model)},
        {"Sony_IsConnected", Sony_IsConnected()},
        {"Sony_SetSavePath", Sony_SetSavePath(model)},
        {"Sony_SetIso", Sony_SetIso(100)},
        {"Sony_SetFocusMode", Sony_SetFocusMode(1)},
        {"Sony_Shoot", Sony_Shoot()},
        {"Sony_ShootMF", Sony_ShootMF()},
        {"Sony_AutoFocusPulse", Sony_AutoFocusPulse()},
    };
    for (const auto& [name, answer] : calls) {
        EXPECT_FALSE(answer) << name;
    }
    const std::pair<const char*, std::int32_t> numbers[] = {
        {"Sony_GetCameraCount", Sony_GetCameraCount()},
        {"Sony_GetApertureRaw", Sony_GetApertureRaw()},
        {"Sony_GetShutterSpeedRaw", Sony_GetShutterSpeedRaw()},
        {"Sony_GetIsoRaw", Sony_GetIsoRaw()},
        {"Sony_GetFocusMode", Sony_GetFocusMode()},
        {"Sony_GetCapturedCount", Sony_GetCapturedCount()},
        {"Sony_GetDownloadCount", Sony_GetDownloadCount()},
    };
    for (const auto& [name, answer] : numbers) {
        EXPECT_EQ(answer, -1) << name;
    }
    EXPECT_EQ(buffer[0], 'x') << "Sony_GetCameraModelAt wrote to the buffer";
    // Those without an answer return, touching nothing.
    Sony_Release();
    Sony_Disconnect();
    Sony_ResetCapturedCount();
    Sony_ResetDownloadCount();
    Tessarin_SetDebugListener(nullptr, nullptr);
}

TEST(SdkFile, ANameTheLibraryDoesNotImportIsRefusedWhereItBindsByName) {
    const std::string sdk = host::SdkFileName();
    std::string upper = sdk;
    for (char& c : upper) {
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    struct Case {
        fs::path file;
        bool boundByName;
        bool refused;
    };
    const Case cases[] = {
        {fs::path("vendor") / sdk, true, false},          {fs::path("vendor") / upper, true, false},
        {fs::path("vendor") / "Other.dll", true, true},   {fs::path(sdk + ".old"), true, true},
        {fs::path("vendor") / "Other.dll", false, false}, {fs::path("libother.so"), false, false},
    };
    for (const auto& [file, boundByName, refused] : cases) {
        const auto fault = host::SdkFileFault(file, boundByName);
        EXPECT_EQ(fault.has_value(), refused) << file << (boundByName ? " bound by name" : " bound by symbol");
    }
    EXPECT_EQ(host::SdkFileFault(fs::path("x") / "Other.dll", true),
              "the camera SDK \"" + (fs::path("x") / "Other.dll").string() + "\" is not named " + sdk +
                  ": the library imports the SDK by that name and would use the " + sdk +
                  " beside it instead (give --sdk a file named " + sdk + ")");
}

// What loading says for a file of another name, on this platform: bad usage
// where the library binds by file name, else the system's word that it is not there.
TEST(SdkFile, LoadingWithAnotherNamedFile) {
    const fs::path other = fs::temp_directory_path() / "tessarin-no-such-folder" / "Other.dll";
    host::UseSdk(other);
    try {
        host::LoadLibraryOrFail();
        FAIL() << "loaded with " << other;
    } catch (const host::Failure& f) {
        const std::string what = f.what();
        if (host::kSdkBoundByFileName) {
            EXPECT_EQ(f.Kind(), host::FailureKind::Usage) << what;
            EXPECT_NE(what.find("is not named"), std::string::npos) << what;
        } else {
            // The file, and the system's reason.
            EXPECT_EQ(f.Kind(), host::FailureKind::Refused) << what;
            EXPECT_TRUE(std::regex_match(what, std::regex("cannot load the camera SDK \".*Other\\.dll\": [^ ].* "
                                                          "\\(tessarin doctor checks it\\)")))
                << what;
        }
    }
}

} // namespace
