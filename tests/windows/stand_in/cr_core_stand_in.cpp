// A stand-in for a camera maker's Cr_Core.dll, built the way a Windows SDK vendor
// builds one: the MSVC x64 C++ ABI (clang for the MSVC target, lld-link), from
// src/sdk/ alone, with no C or C++ run time; it calls kernel32 only, declared here.
// One camera; notices come from threads of its own; properties read back what was
// written; a release press writes a small JPEG into the save folder and reports the
// capture and the download. Defining STAND_IN_WITHOUT_SEND_COMMAND leaves
// SendCommand out, for a DLL that lacks one name.
#include "src/sdk/scrsdk.h"
#include "src/sdk/values.h"

using namespace SCRSDK;

// ---- kernel32, and what a compiler may call without a run time -----------------

using Dword = unsigned long;
using Handle = void*;
// Has the size of kernel32's own lock, a single pointer. A null state means unlocked, so `lock{}`
// in Device needs no initialising call.
struct SrwLock {
    void* state;
};

#define STAND_IN_IMPORT extern "C" __declspec(dllimport)
STAND_IN_IMPORT Handle GetProcessHeap();
STAND_IN_IMPORT void* HeapAlloc(Handle heap, Dword flags, size_t bytes);
STAND_IN_IMPORT int HeapFree(Handle heap, Dword flags, void* memory);
STAND_IN_IMPORT Handle CreateThread(void* security, size_t stack, Dword (*start)(void*), void* argument, Dword flags,
                                    Dword* id);
STAND_IN_IMPORT Dword WaitForSingleObject(Handle handle, Dword ms);
STAND_IN_IMPORT int CloseHandle(Handle handle);
STAND_IN_IMPORT void Sleep(Dword ms);
STAND_IN_IMPORT void AcquireSRWLockExclusive(SrwLock* lock);
STAND_IN_IMPORT void ReleaseSRWLockExclusive(SrwLock* lock);
STAND_IN_IMPORT Handle CreateFileW(const wchar_t* path, Dword access, Dword share, void* security, Dword disposition,
                                   Dword flags, Handle templateFile);
STAND_IN_IMPORT int WriteFile(Handle file, const void* data, Dword size, Dword* written, void* overlapped);

extern "C" void* memset(void* to, int value, size_t n) {
    auto* bytes = static_cast<unsigned char*>(to);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<unsigned char>(value);
    }
    return to;
}
// Copies forward byte by byte, so the two ranges must not overlap.
extern "C" void* memcpy(void* to, const void* from, size_t n) {
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    for (size_t i = 0; i < n; ++i) {
        out[i] = in[i];
    }
    return to;
}
// The MSVC ABI puts this function in the vtable slots of pure virtual methods; the trap stops the
// process there, since no sensible return is possible.
extern "C" int _purecall() {
    __builtin_trap();
}
// Objects built for the MSVC target refer to this symbol when they use floating point; only its
// presence matters, not its value.
extern "C" int _fltused = 0;

// Memory comes from the process heap, so it must go back through the operator delete below. That
// is why callers return objects through Release or ReleaseDeviceProperties and don't free them
// with their own run time.
void* operator new(size_t bytes) {
    return HeapAlloc(GetProcessHeap(), 0x8 /* zeroed */, bytes);
}
void* operator new[](size_t bytes) {
    return operator new(bytes);
}
void operator delete(void* memory) noexcept {
    HeapFree(GetProcessHeap(), 0, memory);
}
void operator delete(void* memory, size_t) noexcept {
    operator delete(memory);
}
void operator delete[](void* memory) noexcept {
    operator delete(memory);
}
void operator delete[](void* memory, size_t) noexcept {
    operator delete(memory);
}

namespace {

// The limit holds for each thread JoinAll waits on, not for the whole wait.
constexpr Dword kWaitMs = 10000; // for the stand-in's own short-lived threads
constexpr CrDeviceHandle kDevice = 0x5EED;

// Counts characters, not bytes, and leaves out the terminator. Null counts as 0, which lets
// SetSaveInfo refuse a null folder and an empty one with the same test.
size_t Length(const CrChar* text) {
    size_t n = 0;
    while (text != nullptr && text[n] != 0) {
        ++n;
    }
    return n;
}

// ---- the one camera ----------------------------------------------------------------

constexpr CrChar kMaker[] = L"Stand-in";
constexpr CrChar kModel[] = L"MSVC-ABI stand-in";
constexpr CrChar kTransportName[] = L"USB";
constexpr CrChar kPort[] = L"stand-in-port";
// Padded with NULs as some cameras pad theirs: the text is "SI0001".
constexpr CrInt8u kSerial[] = {'S', 'I', '0', '0', '0', '1', 0, 0};

// Lives in two ways: as a member of CameraList, where Release must do nothing because the list
// owns the memory, or as a heap copy from CreateCameraObjectInfo, which deletes itself.
class CameraInfo final : public ICrCameraObjectInfo {
public:
    explicit CameraInfo(bool owned) : owned_(owned) {}
    void Release() override {
        if (owned_) {
            delete this;
        }
    }
    const CrChar* GetMakerName() const override { return kMaker; }
    CrInt32u GetMakerNameLength() const override { return static_cast<CrInt32u>(Length(kMaker)); }
    const CrChar* GetModel() const override { return kModel; }
    CrInt32u GetModelLength() const override { return static_cast<CrInt32u>(Length(kModel)); }
    CrInt16u GetProductCode() const override { return 0x0A1; }
    const CrInt8u* GetSerialNumber() const override { return kSerial; }
    // Counts the padding too: 8, not the 6 characters of the text. CreateCameraObjectInfo expects
    // the same 8 bytes back.
    CrInt32u GetSerialNumberLength() const override { return sizeof kSerial; }
    CrInt32u GetTransport() const override { return 1; }
    const CrChar* GetTransportName() const override { return kTransportName; }
    const CrChar* GetPortPath() const override { return kPort; }
    const CrInt8u* GetNetAddress() const override { return nullptr; }
    CrInt32u GetNetAddressLength() const override { return 0; }
    const CrInt8u* GetFingerprint() const override { return nullptr; }
    CrInt32u GetFingerprintLength() const override { return 0; }
    CrInt32u GetPairingFlags() const override { return 0; }

private:
    bool owned_;
};

// Holds its record by value, so a pointer from GetCameraObjectInfo is valid only until the list's
// Release.
class CameraList final : public ICrEnumCameraObjectInfo {
public:
    CrInt32u GetCount() const override { return 1; }
    const ICrCameraObjectInfo* GetCameraObjectInfo(CrInt32u index) const override {
        return index == 0 ? &record_ : nullptr;
    }
    void Release() override { delete this; }

private:
    CameraInfo record_{false};
};

// ---- the open device -----------------------------------------------------------------

struct Setting {
    CrInt32u code;
    CrDataType type;
    // Kept 64 bits wide whatever the type says, as CrDeviceProperty carries it.
    CrInt64u value;
};

// State shared by the caller's threads and the notice threads. The lock guards only the thread
// handles and their count; callback is instead kept valid by order: Connect sets it before
// starting a notice, and ReleaseDevice joins before clearing it.
struct Device {
    SrwLock lock{};
    IDeviceCallback* callback = nullptr;
    bool open = false;
    // Starting values only: Connect and Disconnect don't reset them, so a written value is still
    // there after a reconnect.
    Setting settings[5] = {
        {tessarin::kPropHalfPress, CrDataType_Button, tessarin::kHalfPressReleased},
        {tessarin::kPropAperture, CrDataType_Value16, 280},
        {tessarin::kPropShutterSpeed, CrDataType_Value32, 0x0001'00FA},
        {tessarin::kPropIso, CrDataType_Value32, 100},
        {tessarin::kPropFocusMode, CrDataType_Mode16, tessarin::kFocusModeAuto},
    };
    CrChar folder[512] = {};
    CrInt32u shots = 0;
    // A slot is freed only by JoinAll, not when its thread ends. One connection therefore has room
    // for the connected notice and 63 shots before Later refuses.
    Handle threads[64] = {};
    int threadCount = 0;
};
Device g_device;

// The pointer leads into g_device itself, so SetDeviceProperty changes the stored setting through
// it. An unknown code gives null.
Setting* FindSetting(CrInt32u code) {
    for (auto& s : g_device.settings) {
        if (s.code == code) {
            return &s;
        }
    }
    return nullptr;
}

// Runs one notice on a thread of the stand-in's own; Disconnect waits for them all.
bool Later(Dword (*work)(void*), void* argument) {
    AcquireSRWLockExclusive(&g_device.lock);
    bool started = false;
    if (g_device.threadCount < 64) {
        Handle thread = CreateThread(nullptr, 0, work, argument, 0, nullptr);
        if (thread != nullptr) {
            g_device.threads[g_device.threadCount++] = thread;
            started = true;
        }
    }
    ReleaseSRWLockExclusive(&g_device.lock);
    return started;
}

// Takes one handle at a time under the lock but waits outside it, so a callback that calls
// SendCommand can still get through Later. The count is read afresh on each pass, so a thread
// added meanwhile is joined too.
void JoinAll() {
    for (;;) {
        AcquireSRWLockExclusive(&g_device.lock);
        Handle thread = g_device.threadCount > 0 ? g_device.threads[--g_device.threadCount] : nullptr;
        ReleaseSRWLockExclusive(&g_device.lock);
        if (thread == nullptr) {
            return;
        }
        // The bound ends the wait even if the thread waited on is the calling one, as when a
        // callback itself calls Disconnect.
        WaitForSingleObject(thread, kWaitMs);
        CloseHandle(thread);
    }
}

Dword NoticeConnected(void*) {
    // Makes it likely, though not certain, that Connect has returned and the caller holds its
    // handle before OnConnected arrives.
    Sleep(30);
    g_device.callback->OnConnected(0);
    return 0;
}

// Writes <folder>\STANDIN<n>.JPG: the smallest file a JPEG reader recognises as one.
bool WritePicture(CrInt32u shot, CrChar* path, size_t capacity) {
    const size_t folderLength = Length(g_device.folder);
    const CrChar name[] = L"\\STANDIN0000.JPG";
    // The size of name includes its terminator, 17 characters in all. The longest folder
    // SetSaveInfo accepts has 511, so 528 are needed and NoticeShot's 600 suffice.
    if (folderLength + sizeof name / sizeof name[0] > capacity) {
        return false;
    }
    memcpy(path, g_device.folder, folderLength * sizeof(CrChar));
    memcpy(path + folderLength, name, sizeof name);
    // Skips the backslash and the seven letters of STANDIN to reach the first of the four zeros.
    CrChar* digits = path + folderLength + 8;
    // Fills the digits from the right: shot 42 gives 0042. Only the last four digits are kept, so
    // 12345 gives 2345.
    for (int i = 3; i >= 0; --i, shot /= 10) {
        digits[i] = static_cast<CrChar>(L'0' + shot % 10);
    }
    const unsigned char jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0xFF, 0xD9};
    // Fails if the file already exists, so an earlier picture is not overwritten; NoticeShot then
    // reports the capture but no download.
    Handle file = CreateFileW(path, 0x40000000 /* write */, 0, nullptr, 1 /* create new */, 0x80, nullptr);
    // CreateFileW signals failure with -1, not null.
    if (file == reinterpret_cast<Handle>(static_cast<long long>(-1))) {
        return false;
    }
    Dword written = 0;
    const bool ok = WriteFile(file, jpeg, sizeof jpeg, &written, nullptr) != 0 && written == sizeof jpeg;
    CloseHandle(file);
    return ok;
}

// The shot number travels in the pointer value itself, so there is nothing to free. The file is
// written and closed before OnCompleteDownload, so the receiver can open it at once. The path is
// on this thread's stack and lasts only for that call.
[[maybe_unused]] Dword NoticeShot(void* argument) {
    const auto shot = static_cast<CrInt32u>(reinterpret_cast<size_t>(argument));
    Sleep(20);
    g_device.callback->OnWarning(tessarin::kWarnImageCaptured);
    CrChar path[600];
    if (WritePicture(shot, path, sizeof path / sizeof path[0])) {
        Sleep(20);
        g_device.callback->OnCompleteDownload(path, 0);
    }
    return 0;
}

bool IsOpen(CrDeviceHandle deviceHandle) {
    return deviceHandle == kDevice && g_device.open;
}

} // namespace

// ---- the SDK's operations -------------------------------------------------------------

namespace SCRSDK {

CrDeviceProperty::CrDeviceProperty() : code_(0), valueType_(CrDataType_Value32), currentValue_(0) {}
CrDeviceProperty::~CrDeviceProperty() = default;
CrDeviceProperty::CrDeviceProperty(const CrDeviceProperty& other) = default;
CrDeviceProperty& CrDeviceProperty::operator=(const CrDeviceProperty& other) = default;
void CrDeviceProperty::SetCode(CrInt32u code) {
    code_ = code;
}
CrInt32u CrDeviceProperty::GetCode() const {
    return code_;
}
void CrDeviceProperty::SetCurrentValue(CrInt64u value) {
    currentValue_ = value;
}
CrInt64u CrDeviceProperty::GetCurrentValue() const {
    return currentValue_;
}
void CrDeviceProperty::SetValueType(CrDataType type) {
    valueType_ = type;
}
CrDataType CrDeviceProperty::GetValueType() const {
    return valueType_;
}

bool Init(CrInt32u) {
    return true;
}

// Leaves g_device alone: an open device stays open until Disconnect or ReleaseDevice.
bool Release() {
    return true;
}

// On success the caller owns the list and must call its Release. The failure numbers here and
// below differ by operation, except that Disconnect and ReleaseDevice share 5.
CrError EnumCameraObjects(ICrEnumCameraObjectInfo** cameraList, CrInt8u) {
    if (cameraList == nullptr) {
        return 1;
    }
    *cameraList = new CameraList;
    return *cameraList != nullptr ? CrError_None : 2;
}

// A copy of the one record only: a serial passed wrong names no camera.
ICrCameraObjectInfo* CreateCameraObjectInfo(const CrChar*, const CrChar*, CrInt16u, CrInt32u,
                                            CrInt32u serialNumberLength, const CrInt8u* serialNumber, const CrChar*,
                                            const CrInt8u*, const CrInt8u*, CrInt32u) {
    // The full padded length is required: the six bytes of "SI0001" without the two NULs are
    // refused.
    if (serialNumberLength != sizeof kSerial || serialNumber == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < sizeof kSerial; ++i) {
        if (serialNumber[i] != kSerial[i]) {
            return nullptr;
        }
    }
    return new CameraInfo(true);
}

CrError Connect(ICrCameraObjectInfo* cameraInfo, IDeviceCallback* callback, CrDeviceHandle* deviceHandle, CrInt32u,
                CrInt32u, const char*, const char*, const char*, CrInt32u, CrInt64u) {
    if (cameraInfo == nullptr || callback == nullptr || deviceHandle == nullptr || g_device.open) {
        return 3;
    }
    // Must be set before Later runs, because the notice thread reads it. cameraInfo is only
    // checked for null and not kept.
    g_device.callback = callback;
    g_device.open = true;
    *deviceHandle = kDevice;
    return Later(NoticeConnected, nullptr) ? CrError_None : 4;
}

CrError Disconnect(CrDeviceHandle deviceHandle) {
    if (!IsOpen(deviceHandle)) {
        return 5;
    }
    // Joining first lets pending notices finish before OnDisconnected, which runs on the caller's
    // own thread. The callback stays set until ReleaseDevice.
    JoinAll();
    g_device.open = false;
    g_device.callback->OnDisconnected(0);
    return CrError_None;
}

CrError ReleaseDevice(CrDeviceHandle deviceHandle) {
    // Doesn't ask for an open device, so it also works after Disconnect. Called without one, it
    // closes the device with no OnDisconnected.
    if (deviceHandle != kDevice) {
        return 5;
    }
    JoinAll();
    g_device.open = false;
    g_device.callback = nullptr;
    return CrError_None;
}

CrError SetSaveInfo(CrDeviceHandle deviceHandle, const CrChar* folder, const CrChar*, CrInt32s) {
    const size_t n = Length(folder);
    if (!IsOpen(deviceHandle) || n == 0 || n >= sizeof g_device.folder / sizeof(CrChar)) {
        return 6;
    }
    // The extra character is the terminator, which cuts off what is left of a longer earlier
    // folder.
    memcpy(g_device.folder, folder, (n + 1) * sizeof(CrChar));
    return CrError_None;
}

CrError GetSelectDeviceProperties(CrDeviceHandle deviceHandle, CrInt32u numCodes, CrInt32u* codes,
                                  CrDeviceProperty** properties, CrInt32s* numProperties) {
    if (!IsOpen(deviceHandle) || numCodes == 0 || codes == nullptr || properties == nullptr ||
        numProperties == nullptr) {
        return 7;
    }
    // One element per requested code, in the caller's order, repeats included. A single unknown
    // code discards the whole array and leaves both outputs untouched.
    auto* array = new CrDeviceProperty[numCodes];
    for (CrInt32u i = 0; i < numCodes; ++i) {
        const Setting* s = FindSetting(codes[i]);
        if (s == nullptr) {
            delete[] array;
            return 8;
        }
        array[i].SetCode(s->code);
        array[i].SetValueType(s->type);
        array[i].SetCurrentValue(s->value);
    }
    *properties = array;
    *numProperties = static_cast<CrInt32s>(numCodes);
    return CrError_None;
}

CrError ReleaseDeviceProperties(CrDeviceHandle, CrDeviceProperty* properties) {
    // Needs the very pointer GetSelectDeviceProperties handed out; null does nothing. The handle
    // is ignored, so this works after a disconnect too.
    delete[] properties;
    return CrError_None;
}

CrError SetDeviceProperty(CrDeviceHandle deviceHandle, CrDeviceProperty* property) {
    Setting* s = property != nullptr ? FindSetting(property->GetCode()) : nullptr;
    // A non-null s implies a non-null property, so the type can be read here. The type must match
    // the stored one, but the value is taken without a range check.
    if (!IsOpen(deviceHandle) || s == nullptr || property->GetValueType() != s->type) {
        return 9;
    }
    s->value = property->GetCurrentValue();
    return CrError_None;
}

#if !defined(STAND_IN_WITHOUT_SEND_COMMAND)
CrError SendCommand(CrDeviceHandle deviceHandle, CrInt32u commandId, CrInt16u parameter) {
    if (!IsOpen(deviceHandle) || commandId != tessarin::kCmdRelease) {
        return 10;
    }
    if (parameter == tessarin::kReleaseDown) {
        // Numbered before the thread starts, so overlapping shots get different file names; the
        // first is 1. Success means only that the thread was started, not that a picture exists.
        const CrInt32u shot = ++g_device.shots;
        return Later(NoticeShot, reinterpret_cast<void*>(static_cast<size_t>(shot))) ? CrError_None : 11;
    }
    // A parameter other than the press, such as letting the button go, succeeds and takes no
    // picture.
    return CrError_None;
}
#endif

} // namespace SCRSDK
