// The Tessarin library and the camera SDK as the tools load them: at run time,
// when a command first needs them, and not by the system's loader at start, so
// that --help, --version and doctor work when either is missing or does not
// match, and a failure can say which file and why.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host {

// The file name of the library (Tessarin.dll, libtessarin.so.1) and of the SDK
// it imports (Cr_Core.dll, libCr_Core.so).
const char* LibraryFileName();
const char* SdkFileName();

// The library the tools load: beside the program, or in the installed lib folder.
std::filesystem::path LibraryPath();
// The SDK library Tessarin would load: beside the library.
std::filesystem::path DefaultSdkPath();

// Uses this SDK file instead of the one beside the library: loaded first, so the
// library binds to it. Call before LoadLibraryOrFail.
void UseSdk(const std::filesystem::path& sdk);

// Whether the library imports the SDK by its file name, as on Windows: there a
// file of another name, loaded first, is not the one the library binds to (it
// loads the SDK file beside itself instead); elsewhere it binds by symbol.
#if defined(_WIN32)
inline constexpr bool kSdkBoundByFileName = true;
#else
inline constexpr bool kSdkBoundByFileName = false;
#endif
// Why the library would not bind to `sdk` given with UseSdk, or nothing when it
// would (file names compared as the system does, without regard to case).
std::optional<std::string> SdkFileFault(const std::filesystem::path& sdk, bool boundByFileName = kSdkBoundByFileName);
// The SDK file chosen with UseSdk, or the default one.
std::filesystem::path ChosenSdkPath();

// Loads the library once (and the chosen SDK before it); throws Failure(Refused)
// naming the file and the system's reason, or Failure(Usage) when the library
// would not bind to the SDK chosen (SdkFileFault).
void LoadLibraryOrFail();

// A shared library opened on its own, for looking names up in it.
class Module {
public:
    // Loads it; error() tells why when it could not be.
    explicit Module(const std::filesystem::path& path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    bool Loaded() const { return handle_ != nullptr; }
    const std::string& Error() const { return error_; }
    bool Has(const char* name) const;
    // The file the system loaded.
    std::filesystem::path Path() const;

private:
    std::string error_; // before handle_, which is opened into it
    void* handle_ = nullptr;
};

// A file's version resource: its description and version (Windows; empty elsewhere).
struct FileVersion {
    std::string description;
    std::string version;
};
std::optional<FileVersion> ReadFileVersion(const std::filesystem::path& path);

// The simulator's own description, in its version resource, and a name only its
// control door exports.
constexpr const char* kSimulatorDescription = "Tessarin simulated camera SDK";
constexpr const char* kSimulatorMarker = "_ZN4tsim10ClearCallsEv";

// The SDK entry points Tessarin imports, by the names it imports them with, read
// from the built library.
struct SdkEntryPoint {
    const char* name;
    const char* signature;
};
const std::vector<SdkEntryPoint>& SdkEntryPoints();

// One line for --version: which SDK file the library would load, and what it is.
std::string SdkSummary();

} // namespace host
