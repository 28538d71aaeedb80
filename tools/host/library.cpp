/*
 * Finds and loads the camera library at run time and forwards its functions to it. UseSdk may
 * choose an SDK file; LoadLibraryOrFail opens that one first, then the library, and keeps both
 * handles in one process-wide record behind a mutex. Each forwarder at the end looks its name up
 * through that record on every call and answers a failure value while nothing is loaded. An SDK
 * has to be chosen before the load, because once the library is in, LoadLibraryOrFail returns at
 * once. The remaining functions describe an SDK file for reports, and Module opens one without
 * touching the shared record.
 */
#include "tools/host/library.h"

#include "common/locks.h"
#include "tools/host/failure.h"
#include "tools/host/text.h"

#include <tessarin.h>

#include <cwchar>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#ifndef TESSARIN_LIBRARY_FILE
#error "the build names the library's file (TESSARIN_LIBRARY_FILE)"
#endif
#ifndef TESSARIN_SDK_FILE
#error "the build names the SDK's file (TESSARIN_SDK_FILE)"
#endif
#ifndef TESSARIN_LIBRARY_FROM_BIN
// With "." the second place LibraryPath tries is the program's own folder again.
#define TESSARIN_LIBRARY_FROM_BIN "."
#endif

namespace host {
namespace {

std::filesystem::path ProgramFolder() {
#if defined(_WIN32)
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return {};
        }
        // A result shorter than the buffer is complete; one that fills it was cut off. A path of
        // 300 characters first gives n = 260, the buffer doubles to 520, and the next round gives
        // n = 300.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer).parent_path();
        }
        buffer.resize(buffer.size() * 2);
    }
#else
    std::error_code ec;
    // The error code overload does not throw; a link that cannot be read gives an empty folder,
    // like the failure on Windows.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
#endif
}

std::string LastError() {
#if defined(_WIN32)
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    // The system allocates the text and stores its address in `text`, hence the cast. LocalFree
    // gives it back and accepts null, so it needs no test when the call failed.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string said = n > 0 && text != nullptr ? ToUtf8(text) : std::string();
    LocalFree(text);
    // System messages end in a full stop and a line break, which would split a one-line error.
    // "Access is denied." with code 5 comes out as "Access is denied (5)".
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ' || said.back() == '.')) {
        said.pop_back();
    }
    return (said.empty() ? "error" : said) + " (" + std::to_string(code) + ")";
#else
    // dlerror clears its message when read, so it is called once and the pointer kept.
    const char* said = dlerror();
    return said != nullptr ? said : "unknown error";
#endif
}

void* Open(const std::filesystem::path& path, std::string& error) {
#if defined(_WIN32)
    // The library's own folder comes first in the search for what it imports.
    void* handle = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
#else
    // Global, so that a library loaded next binds to this SDK rather than look for another.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
#endif
    if (handle == nullptr) {
        // Read at once, before another system call can replace the error. On success `error` is
        // left as it was.
        error = LastError();
    }
    return handle;
}

void* Lookup(void* handle, const char* name) {
    // A null handle must not reach dlsym: on Linux it means a search through the whole program,
    // where a forwarder below could find itself and call itself without end.
    if (handle == nullptr) {
        return nullptr;
    }
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

// What the process has loaded. The handles go from null to set and are not closed here, so a
// handle copied out under the lock stays usable after it. `sdk` is empty until UseSdk is called,
// which is how the loader tells a chosen SDK from the default.
struct Loaded {
    tessarin::Mutex m;
    std::optional<std::filesystem::path> sdk TESSARIN_GUARDED_BY(m);
    void* sdkHandle TESSARIN_GUARDED_BY(m) = nullptr;
    void* library TESSARIN_GUARDED_BY(m) = nullptr;
};

// Built on first use, which the language makes thread-safe, so it is ready even for a forwarder
// called during static initialisation.
Loaded& State() {
    static Loaded loaded;
    return loaded;
}

void* LibraryHandle() {
    Loaded& s = State();
    const tessarin::MutexLock lock(s.m);
    return s.library;
}

} // namespace

const char* LibraryFileName() {
    return TESSARIN_LIBRARY_FILE;
}

const char* SdkFileName() {
    return TESSARIN_SDK_FILE;
}

std::filesystem::path LibraryPath() {
    const auto folder = ProgramFolder();
    const auto beside = folder / LibraryFileName();
    std::error_code ec;
    // A library beside the program wins over the installed one. When neither exists the path
    // beside the program is returned, so that the load error names a definite place.
    if (std::filesystem::exists(beside, ec)) {
        return beside;
    }
    // From /opt/app/bin, a setting of "../lib" gives /opt/app/lib. The path is tidied as text
    // only; symbolic links are not followed.
    const auto installed = (folder / TESSARIN_LIBRARY_FROM_BIN / LibraryFileName()).lexically_normal();
    return std::filesystem::exists(installed, ec) ? installed : beside;
}

std::filesystem::path DefaultSdkPath() {
    // Follows whichever library was found, so the SDK is expected beside the library rather than
    // beside the program.
    return LibraryPath().parent_path() / SdkFileName();
}

void UseSdk(const std::filesystem::path& sdk) {
    Loaded& s = State();
    const tessarin::MutexLock lock(s.m);
    std::error_code ec;
    // Resolved against the current folder now, so a later change of folder does not move the
    // choice.
    const auto absolute = std::filesystem::absolute(sdk, ec);
    s.sdk = ec ? sdk : absolute; // the system's loaders want a full path
}

std::filesystem::path ChosenSdkPath() {
    Loaded& s = State();
    const tessarin::MutexLock lock(s.m);
    // The default is worked out even when an SDK was chosen, and with the lock held, so
    // DefaultSdkPath must not take this lock itself.
    return s.sdk.value_or(DefaultSdkPath());
}

std::optional<std::string> SdkFileFault(const std::filesystem::path& sdk, bool boundByFileName) {
    // Lowers A to Z only, whatever the locale, so the bytes of other UTF-8 characters are compared
    // as they are.
    const auto lower = [](std::string text) {
        for (char& c : text) {
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return text;
    };
    const std::string name = PathUtf8(sdk.filename());
    // No fault when the caller says the name plays no part in binding, or when it matches in any
    // letter case.
    if (!boundByFileName || lower(name) == lower(SdkFileName())) {
        return std::nullopt;
    }
    return "the camera SDK " + Quoted(PathUtf8(sdk)) + " is not named " + SdkFileName() +
           ": the library imports the SDK by that name and would use the " + SdkFileName() +
           " beside it instead (give --sdk a file named " + SdkFileName() + ")";
}

void LoadLibraryOrFail() {
    Loaded& s = State();
    // Held through the whole load, so two threads cannot both load; the second waits and then
    // finds the library there. A throw releases it and leaves `library` null, so the call can be
    // made again.
    const tessarin::MutexLock lock(s.m);
    if (s.library != nullptr) {
        return;
    }
    if (s.sdk) {
        // Checked before anything is opened, so a wrong name ends as a usage fault with nothing
        // loaded.
        if (auto fault = SdkFileFault(*s.sdk)) {
            throw Failure(FailureKind::Usage, *fault);
        }
    }
    std::string error;
    // Opened before the library, whose import of the SDK is then met by this one. The handle is
    // kept if the library fails to load below, so another try does not open the SDK again.
    if (s.sdk && s.sdkHandle == nullptr) {
        s.sdkHandle = Open(*s.sdk, error);
        if (s.sdkHandle == nullptr) {
            throw Failure(FailureKind::Refused, "cannot load the camera SDK " + Quoted(PathUtf8(*s.sdk)) + ": " +
                                                    error + " (tessarin doctor checks it)");
        }
    }
    const auto path = LibraryPath();
    s.library = Open(path, error);
    if (s.library == nullptr) {
        std::error_code ec;
        const auto sdk = s.sdk.value_or(DefaultSdkPath());
        // The loader's message may name only the library when it is an import that is missing. The
        // hint is added only when the library file exists, no SDK was chosen and the default one
        // is absent.
        const std::string hint = std::filesystem::exists(path, ec) && !s.sdk && !std::filesystem::exists(sdk, ec)
                                     ? "; the camera SDK it needs, " + Quoted(PathUtf8(sdk)) + ", is not there"
                                     : "";
        throw Failure(FailureKind::Refused, "cannot load " + Quoted(PathUtf8(path)) + ": " + error + hint +
                                                " (tessarin doctor checks the camera SDK)");
    }
}

// Open writes into error_, so error_ must be declared before handle_: members are initialised in
// the order of their declaration, not of this list.
Module::Module(const std::filesystem::path& path) : error_(), handle_(Open(path, error_)) {}

Module::~Module() {
    // Not unloaded: an SDK may have started threads that outlive an unload.
}

bool Module::Has(const char* name) const {
    return Lookup(handle_, name) != nullptr;
}

std::filesystem::path Module::Path() const {
#if defined(_WIN32)
    // Large enough for the longest path Windows takes, so there is no retry as in ProgramFolder.
    // Ask only after a successful load: for a null handle Windows gives the program's own path.
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(static_cast<HMODULE>(handle_), buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(n);
    return buffer;
#else
    // dladdr needs a symbol; the path given is the file loaded.
    return {};
#endif
}

std::optional<FileVersion> ReadFileVersion(const std::filesystem::path& path) {
#if defined(_WIN32)
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        return std::nullopt;
    }
    // The pointers that VerQueryValueW gives point into this block, so they need no freeing, and
    // their text is copied out before the block goes.
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
        return std::nullopt;
    }
    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translations = nullptr;
    UINT bytes = 0;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &bytes) ||
        bytes < sizeof(Translation)) {
        return std::nullopt;
    }
    // Reads one field in the first language listed. Language 0409 and code page 04b0 give the key
    // \StringFileInfo\040904b0\FileVersion; the longest key built here has 40 characters, within
    // the 64. A missing field gives an empty string and does not fail the whole read.
    const auto text = [&](const wchar_t* field) {
        wchar_t key[64];
        swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\%ls", translations->language, translations->codePage, field);
        wchar_t* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(block.data(), key, reinterpret_cast<void**>(&value), &length) || value == nullptr) {
            return std::string();
        }
        return ToUtf8(value);
    };
    return FileVersion{text(L"FileDescription"), text(L"FileVersion")};
#else
    (void)path;
    return std::nullopt;
#endif
}

std::string SdkSummary() {
    const auto path = ChosenSdkPath();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return "camera SDK: " + PathUtf8(path) + " not found";
    }
    std::string what;
    // The version is read without loading the file. Only when it says nothing is the SDK loaded,
    // and it then stays loaded, since Module does not unload. Outside Windows there is never a
    // version, so a file that exists is always loaded.
    if (const auto version = ReadFileVersion(path)) {
        what = version->description + (version->version.empty() ? "" : " " + version->version);
    }
    if (what.empty()) {
        // No version resource (an ELF file has none): the simulator still shows by its control door.
        const Module sdk(path);
        // Loading is tested first, because Has answers false for a file that did not load and
        // would hide the error.
        what = !sdk.Loaded() ? "cannot be loaded: " + sdk.Error()
               : sdk.Has(kSimulatorMarker) ? std::string(kSimulatorDescription)
                                           : "no version resource";
    }
    return "camera SDK: " + PathUtf8(path) + " (" + what + ")";
}

} // namespace host

// The library's functions for the tools, each looked up in the loaded library.
// Before it is loaded (or when it lacks the name) they answer as the library
// answers a failure; the tools load it before a command that needs it.
#define TESSARIN_FORWARD(result, name, params, args, failed)                                                  \
    extern "C" result name params noexcept {                                                                   \
        const auto fn = reinterpret_cast<decltype(&::name)>(host::Lookup(host::LibraryHandle(), #name));       \
        if (fn == nullptr) {                                                                                   \
            return failed;                                                                                     \
        }                                                                                                      \
        return fn args;                                                                                        \
    }

// Each failure value is one that callers already treat as a failure. The camera count is -1, not
// 0, so ListCameras throws rather than report an empty list; void functions pass nothing, which
// leaves a bare return. Tessarin_GetLastFailure answers NONE, so an Sdk built before the load
// throws Refused, "the camera SDK could not be initialised", with no reason attached.
TESSARIN_FORWARD(bool, Sony_Initialize, (void), (), false)
TESSARIN_FORWARD(void, Sony_Release, (void), (), )
TESSARIN_FORWARD(int32_t, Sony_GetCameraCount, (void), (), -1)
TESSARIN_FORWARD(bool, Sony_GetCameraModelAt, (int32_t index, TessarinChar* buffer, int32_t bufferLength),
                 (index, buffer, bufferLength), false)
TESSARIN_FORWARD(bool, Sony_ConnectFirstCamera, (void), (), false)
TESSARIN_FORWARD(bool, Sony_ConnectCameraByModel, (const TessarinChar* model), (model), false)
TESSARIN_FORWARD(void, Sony_Disconnect, (void), (), )
TESSARIN_FORWARD(bool, Sony_IsConnected, (void), (), false)
TESSARIN_FORWARD(bool, Sony_SetSavePath, (const TessarinChar* path), (path), false)
TESSARIN_FORWARD(int32_t, Sony_GetApertureRaw, (void), (), -1)
TESSARIN_FORWARD(int32_t, Sony_GetShutterSpeedRaw, (void), (), -1)
TESSARIN_FORWARD(int32_t, Sony_GetIsoRaw, (void), (), -1)
TESSARIN_FORWARD(int32_t, Sony_GetFocusMode, (void), (), -1)
TESSARIN_FORWARD(bool, Sony_SetIso, (uint32_t iso), (iso), false)
TESSARIN_FORWARD(bool, Sony_SetFocusMode, (int32_t mode), (mode), false)
TESSARIN_FORWARD(bool, Sony_Shoot, (void), (), false)
TESSARIN_FORWARD(bool, Sony_ShootMF, (void), (), false)
TESSARIN_FORWARD(bool, Sony_AutoFocusPulse, (void), (), false)
TESSARIN_FORWARD(int32_t, Sony_GetCapturedCount, (void), (), -1)
TESSARIN_FORWARD(void, Sony_ResetCapturedCount, (void), (), )
TESSARIN_FORWARD(int32_t, Sony_GetDownloadCount, (void), (), -1)
TESSARIN_FORWARD(void, Sony_ResetDownloadCount, (void), (), )
TESSARIN_FORWARD(void, Tessarin_SetDebugListener, (TessarinDebugListener listener, void* context),
                 (listener, context), )
TESSARIN_FORWARD(void, Tessarin_SetEventListener, (TessarinEventListener listener, void* context),
                 (listener, context), )
TESSARIN_FORWARD(bool, Tessarin_GetCameraSerialAt, (int32_t index, TessarinChar* buffer, int32_t bufferLength),
                 (index, buffer, bufferLength), false)
TESSARIN_FORWARD(bool, Tessarin_ConnectCameraBySerial, (const TessarinChar* serial), (serial), false)
TESSARIN_FORWARD(int32_t, Tessarin_GetLastFailure, (void), (), TESSARIN_FAILURE_NONE)
TESSARIN_FORWARD(uint32_t, Tessarin_GetLastSdkError, (void), (), 0)
TESSARIN_FORWARD(const char*, Tessarin_FailureName, (int32_t failure), (failure), "unknown")
