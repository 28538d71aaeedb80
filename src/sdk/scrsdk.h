// Declarations of the camera remote-control SDK (library Cr_Core, namespace SCRSDK)
// as far as Tessarin uses it. A port to another build of the SDK touches this
// directory only; nothing outside src/sdk/ and sim/ names an SDK-specific header.
//
// The SDK's binary on Windows is built with the MSVC x64 C++ ABI, and Tessarin.dll
// is built with MinGW (the Itanium C++ ABI). The two agree on what is declared here
// only under these rules, checked at the end of this file where a compiler can:
// - Free functions and CrDeviceProperty's members are imported by their MSVC
//   names; the build derives them from these declarations (cmake/SdkAbi.cmake).
// - An interface (ICr..., IDeviceCallback) has pure virtual operations only, no
//   base class and no data: one table pointer, at offset 0.
// - No virtual destructor: MSVC gives it one table slot, Itanium two, and every
//   later slot would shift. The destructors are protected and non-virtual;
//   objects the SDK hands out are freed through their Release operation.
// - No overloaded virtual operation: MSVC groups overloads into adjacent slots,
//   Itanium keeps declaration order.
// - So the declaration order is the slot order, in both ABIs: an operation is
//   found by its slot, not its name, so never reorder, insert or remove one.
// - CrDeviceProperty is a plain class of 16 bytes whose layout both sides share:
//   Tessarin makes one on its stack with the SDK's constructor, and steps
//   through a property array the SDK allocates by this size.
#pragma once

// Only the compiler's own headers, so that this compiles without a C++ library
// too (the MSVC-ABI builds of the build's name probe and of the test stand-in).
#include <stddef.h>
#include <stdint.h>
#if __has_include(<cstdint>)
#include <cstdint>
#endif

#if defined(_WIN32)
#if defined(CR_CORE_BUILD)
#define SCRSDK_API __declspec(dllexport)
#else
#define SCRSDK_API __declspec(dllimport)
#endif
#else
#define SCRSDK_API __attribute__((visibility("default")))
#endif

namespace SCRSDK {

using CrInt8u = ::uint8_t;
using CrInt16u = ::uint16_t;
using CrInt32u = ::uint32_t;
using CrInt32s = ::int32_t;
using CrInt64u = ::uint64_t;
using CrInt64s = ::int64_t;

// Wide characters are UTF-16 code units on every platform.
#if defined(_WIN32)
using CrChar = wchar_t;
#else
using CrChar = char16_t;
#endif

// Result of most operations; 0 is success, every other value a failure.
using CrError = CrInt32u;
constexpr CrError CrError_None = 0;

// Handle of an open device; 0 means none.
using CrDeviceHandle = CrInt64s;

// Value-type codes of a property, given with a write and reported with a read.
enum CrDataType : CrInt32u {
    CrDataType_Button = 0x0002,  // momentary control (half-press)
    CrDataType_Value16 = 0x2001, // 16-bit setting (aperture, as read)
    CrDataType_Mode16 = 0x2002,  // 16-bit mode selector (focus mode)
    CrDataType_Value32 = 0x2003, // 32-bit setting (ISO)
};

// One camera as found by enumeration, or the caller-owned copy made by
// CreateCameraObjectInfo. Release (first operation) frees a copy; records held
// by a camera list are freed with the list and never released on their own.
class ICrCameraObjectInfo {
public:
    virtual void Release() = 0;                         // 1
    virtual const CrChar* GetMakerName() const = 0;     // 2
    virtual CrInt32u GetMakerNameLength() const = 0;    // 3
    virtual const CrChar* GetModel() const = 0;         // 4
    virtual CrInt32u GetModelLength() const = 0;        // 5
    virtual CrInt16u GetProductCode() const = 0;        // 6
    virtual const CrInt8u* GetSerialNumber() const = 0; // 7
    virtual CrInt32u GetSerialNumberLength() const = 0; // 8
    virtual CrInt32u GetTransport() const = 0;          // 9
    virtual const CrChar* GetTransportName() const = 0; // 10
    virtual const CrChar* GetPortPath() const = 0;      // 11
    virtual const CrInt8u* GetNetAddress() const = 0;   // 12
    virtual CrInt32u GetNetAddressLength() const = 0;   // 13
    virtual const CrInt8u* GetFingerprint() const = 0;  // 14
    virtual CrInt32u GetFingerprintLength() const = 0;  // 15
    virtual CrInt32u GetPairingFlags() const = 0;       // 16

protected:
    ~ICrCameraObjectInfo() = default;
};

// The list EnumCameraObjects hands out; owns its records.
class ICrEnumCameraObjectInfo {
public:
    virtual CrInt32u GetCount() const = 0;
    virtual const ICrCameraObjectInfo* GetCameraObjectInfo(CrInt32u index) const = 0;
    virtual void Release() = 0;

protected:
    ~ICrEnumCameraObjectInfo() = default;
};

// One device property: what a read returns in an array, and what a write sends.
class SCRSDK_API CrDeviceProperty {
public:
    CrDeviceProperty();
    ~CrDeviceProperty();
    CrDeviceProperty(const CrDeviceProperty& other);
    CrDeviceProperty& operator=(const CrDeviceProperty& other);

    void SetCode(CrInt32u code);
    CrInt32u GetCode() const;
    void SetCurrentValue(CrInt64u value);
    CrInt64u GetCurrentValue() const;
    void SetValueType(CrDataType type);
    CrDataType GetValueType() const;

private:
    friend struct CrDevicePropertyLayout;
    CrInt32u code_;
    CrDataType valueType_;
    CrInt64u currentValue_;
};

// Notifications from an open device. They arrive on the SDK's threads.
class IDeviceCallback {
public:
    virtual void OnConnected(CrInt32u version) = 0;                                            // 1
    virtual void OnDisconnected(CrInt32u error) = 0;                                           // 2
    virtual void OnPropertyChanged() = 0;                                                      // 3
    virtual void OnPropertyChangedCodes(CrInt32u num, CrInt32u* codes) = 0;                    // 4
    virtual void OnLiveViewChanged() = 0;                                                      // 5
    virtual void OnLiveViewChangedCodes(CrInt32u num, CrInt32u* codes) = 0;                    // 6
    virtual void OnCompleteDownload(CrChar* filename, CrInt32u type) = 0;                      // 7
    virtual void OnContentsListChanged(CrInt32u notify, CrInt32u slot, CrInt32u added) = 0;    // 8
    virtual void OnContentsTransfer(CrInt32u notify, CrInt32u handle, CrChar* filename) = 0;   // 9
    virtual void OnWarning(CrInt32u warning) = 0;                                              // 10
    virtual void OnWarningDetail(CrInt32u warning, CrInt32s p1, CrInt32s p2, CrInt32s p3) = 0; // 11
    virtual void OnError(CrInt32u error) = 0;                                                  // 12
    virtual void OnStreamStateChanged(CrInt32u state) = 0;                                     // 13
    virtual void OnFirmwareProgress(CrInt32u percent) = 0;                                     // 14
    virtual void OnMediaChanged(CrInt32u slot) = 0;                                            // 15
    virtual void OnBatteryChanged(CrInt32u level) = 0;                                         // 16
    virtual void OnLensChanged(CrInt32u lens) = 0;                                             // 17
    virtual void OnRecordingStateChanged(CrInt32u state) = 0;                                  // 18
    virtual void OnTemperatureWarning(CrInt32u level) = 0;                                     // 19
    virtual void OnPairingRequest(CrInt32u kind) = 0;                                          // 20
    virtual void OnSessionNotice(CrInt32u notice) = 0;                                         // 21

protected:
    ~IDeviceCallback() = default;
};

SCRSDK_API bool Init(CrInt32u logType = 0);
SCRSDK_API bool Release();

SCRSDK_API CrError EnumCameraObjects(ICrEnumCameraObjectInfo** cameraList, CrInt8u timeoutSeconds = 3);

// Makes a caller-owned camera-info object from the values of one record.
SCRSDK_API ICrCameraObjectInfo* CreateCameraObjectInfo(const CrChar* makerName, const CrChar* model,
                                                       CrInt16u productCode, CrInt32u transport,
                                                       CrInt32u serialNumberLength, const CrInt8u* serialNumber,
                                                       const CrChar* portPath, const CrInt8u* netAddress,
                                                       const CrInt8u* fingerprint, CrInt32u pairingFlags);

SCRSDK_API CrError Connect(ICrCameraObjectInfo* cameraInfo, IDeviceCallback* callback, CrDeviceHandle* deviceHandle,
                           CrInt32u controlMode = 0, CrInt32u reconnect = 1, const char* userId = nullptr,
                           const char* userPassword = nullptr, const char* fingerprint = nullptr,
                           CrInt32u fingerprintSize = 0, CrInt64u reserved = 0);
SCRSDK_API CrError Disconnect(CrDeviceHandle deviceHandle);
SCRSDK_API CrError ReleaseDevice(CrDeviceHandle deviceHandle);

SCRSDK_API CrError SetSaveInfo(CrDeviceHandle deviceHandle, const CrChar* folder, const CrChar* prefix,
                               CrInt32s startNumber);

SCRSDK_API CrError GetSelectDeviceProperties(CrDeviceHandle deviceHandle, CrInt32u numCodes, CrInt32u* codes,
                                             CrDeviceProperty** properties, CrInt32s* numProperties);
SCRSDK_API CrError ReleaseDeviceProperties(CrDeviceHandle deviceHandle, CrDeviceProperty* properties);
SCRSDK_API CrError SetDeviceProperty(CrDeviceHandle deviceHandle, CrDeviceProperty* property);

SCRSDK_API CrError SendCommand(CrDeviceHandle deviceHandle, CrInt32u commandId, CrInt16u parameter);

// The layout rules above, as far as a compiler checks them (with the type-trait
// built-ins that GCC, Clang and MSVC share).
template <class Interface>
constexpr bool kIsPlainInterface = __is_polymorphic(Interface) && __is_abstract(Interface) &&
                                   !__has_virtual_destructor(Interface) && sizeof(Interface) == sizeof(void*) &&
                                   alignof(Interface) == alignof(void*);
static_assert(kIsPlainInterface<ICrCameraObjectInfo>);
static_assert(kIsPlainInterface<ICrEnumCameraObjectInfo>);
static_assert(kIsPlainInterface<IDeviceCallback>);

struct CrDevicePropertyLayout {
    static_assert(__is_standard_layout(CrDeviceProperty) && !__is_polymorphic(CrDeviceProperty));
    static_assert(sizeof(CrDeviceProperty) == 16 && alignof(CrDeviceProperty) == 8);
    static_assert(offsetof(CrDeviceProperty, code_) == 0 && offsetof(CrDeviceProperty, valueType_) == 4 &&
                  offsetof(CrDeviceProperty, currentValue_) == 8);
    static_assert(sizeof(CrDataType) == 4 && sizeof(CrChar) == 2 && sizeof(CrDeviceHandle) == 8);
};

} // namespace SCRSDK
