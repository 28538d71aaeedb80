// EnumCameraObjects and CreateCameraObjectInfo: the camera list, and a
// caller-owned camera info matched against the cameras' records.
#include "sim/state.h"

#include <algorithm>

namespace tsim::detail {
namespace {

using SCRSDK::CrChar;
using SCRSDK::CrInt8u;

// Lists the simulated cameras and builds single camera infos from values the caller passes in.
// Both entry points run inside Serve, hold StateMutex while they use the records, and take a fault
// before they hand anything out. For the list, the records become CameraInfo elements in order, so
// an element's index is its camera's position. For a single info, the values are compared by
// content with the records; a match shares the stored record, and anything else gets a new record
// with position -1. The hand-out functions supply the id that goes into the log.
bool SameWide(const CrChar* a, const CrString& b) {
    if (a == nullptr) {
        return false;
    }
    std::size_t i = 0;
    for (; i < b.size(); ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    // Both texts must end together. For b = "AB", the text "ABC" passes the loop and fails here,
    // while "A" already failed in the loop at its terminator. So a is not read past its end as
    // long as b holds no zero unit.
    return a[i] == 0;
}

// Stops at the first difference, so a pointer from a shorter field is read no further.
bool SameBytes(const CrInt8u* a, const std::vector<std::uint8_t>& b, std::size_t n) {
    if (n == 0) {
        return true; // no bytes: a null pointer says the same
    }
    if (a == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// The upper limit for a serial length that a caller may claim. With no records it is 0, so then
// only an empty serial is accepted for reading.
std::uint32_t LongestSerialLocked(const State& s) TESSARIN_REQUIRES(StateMutex()) {
    std::uint32_t n = 0;
    for (const auto& r : s.records) {
        n = std::max(n, r->serialLength);
    }
    return n;
}

// The ten values CreateCameraObjectInfo takes, as one camera record carries them.
struct InfoValues {
    const CrChar* maker;
    const CrChar* model;
    SCRSDK::CrInt16u productCode;
    SCRSDK::CrInt32u transport;
    SCRSDK::CrInt32u serialLength;
    const CrInt8u* serial;
    const CrChar* portPath;
    const CrInt8u* netAddress;
    const CrInt8u* fingerprint;
    SCRSDK::CrInt32u pairingFlags;
};

// The position of the camera whose record has all ten values, or -1.
int MatchingCameraLocked(const State& s, const InfoValues& v) TESSARIN_REQUIRES(StateMutex()) {
    for (std::size_t i = 0; i < s.records.size(); ++i) {
        const CameraRecord& rec = *s.records[i];
        // The numbers come first, so the pointers are not followed when one of them differs.
        // Comparing serialLength before the serial also means SameBytes reads no more bytes than
        // the caller claimed. The net address and fingerprint come without a length, so their
        // fixed sizes apply.
        if (rec.productCode == v.productCode && rec.transport == v.transport && rec.serialLength == v.serialLength &&
            rec.pairingFlags == v.pairingFlags && SameWide(v.maker, rec.maker) && SameWide(v.model, rec.model) &&
            SameWide(v.portPath, rec.portPath) && SameBytes(v.serial, rec.serial, rec.serialLength) &&
            SameBytes(v.netAddress, rec.netAddress, kNetAddressLength) &&
            SameBytes(v.fingerprint, rec.fingerprint, kFingerprintLength)) {
            // If two records carry the same ten values, the lower position wins.
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A record of the values as given, for an info that describes no camera.
std::shared_ptr<const CameraRecord> StrangerRecord(const InfoValues& v, bool serialReadable) {
    auto copy = std::make_shared<CameraRecord>();
    copy->maker = v.maker != nullptr ? CrString(v.maker) : CrString();
    copy->model = v.model != nullptr ? CrString(v.model) : CrString();
    copy->portPath = v.portPath != nullptr ? CrString(v.portPath) : CrString();
    copy->productCode = v.productCode;
    copy->transport = v.transport;
    copy->pairingFlags = v.pairingFlags;
    // Bytes and length are set together or not at all. A null serial with a claimed length of 12
    // therefore leaves both as a new CameraRecord has them.
    if (serialReadable && v.serial != nullptr) {
        copy->serial.assign(v.serial, v.serial + v.serialLength);
        copy->serialLength = v.serialLength;
    }
    return copy;
}

// The list's elements under a NullElement, NullModel or ZeroCount fault (or none).
std::vector<std::unique_ptr<CameraInfo>> ListItemsLocked(const State& s, std::optional<FaultKind> fault,
                                                         std::int32_t index) TESSARIN_REQUIRES(StateMutex()) {
    std::vector<std::unique_ptr<CameraInfo>> items;
    // The empty list still goes through HandOutListLocked, unlike NullOut, where the caller gets a
    // null pointer instead of a list.
    if (fault == FaultKind::ZeroCount) {
        return items;
    }
    // A negative index hits every element. With three records, index 1 hits only the second, and
    // index 5 hits none.
    const auto hit = [&](std::size_t i) { return index < 0 || static_cast<std::size_t>(index) == i; };
    for (std::size_t i = 0; i < s.records.size(); ++i) {
        if (fault == FaultKind::NullElement && hit(i)) {
            // The null takes up a slot, so the count and the positions of the later cameras stay
            // the same.
            items.push_back(nullptr);
            continue;
        }
        const bool nullModel = fault == FaultKind::NullModel && hit(i);
        items.push_back(std::make_unique<CameraInfo>(s.records[i], static_cast<int>(i), false, nullModel));
    }
    return items;
}

} // namespace
} // namespace tsim::detail

namespace SCRSDK {

using namespace tsim::detail;
using tsim::FaultKind;
using tsim::Op;

// A Code fault outranks the argument checks; the other faults take effect only with a valid
// pointer and an initialized state. On an error return *cameraList is left as it was.
CrError EnumCameraObjects(ICrEnumCameraObjectInfo** cameraList, CrInt8u timeoutSeconds) {
    return Serve(Op::EnumCameraObjects, tsim::kErrInternal, [&](OpCall& call) {
        // The timeout is only logged: the list is built from the records without waiting.
        call.Args()["timeout"] = timeoutSeconds;
        State& s = GlobalState();
        const MutexLock lock(StateMutex());
        const auto fault = call.TakeFault();
        if (fault == FaultKind::Code) {
            return call.FaultCode();
        }
        if (cameraList == nullptr) {
            return tsim::kErrInvalidParam;
        }
        if (!s.initialized) {
            return tsim::kErrNotInitialized;
        }
        // Success with a null list, for callers that look only at the return code. The log entry
        // then has neither count nor list.
        if (fault == FaultKind::NullOut) {
            *cameraList = nullptr;
            return CrError_None;
        }
        auto items = ListItemsLocked(s, fault, call.FaultIndex());
        // Must be read before the move below gives the elements away. Null elements are counted
        // too.
        call.Args()["count"] = items.size();
        std::uint32_t id = 0;
        *cameraList = HandOutListLocked(s, std::move(items), &id);
        call.Args()["list"] = id;
        return CrError_None;
    });
}

// Returns null under a fault of whatever kind and before initialization. Values that match no
// camera are not an error: the caller still gets an info, made with camera -1.
ICrCameraObjectInfo* CreateCameraObjectInfo(const CrChar* makerName, const CrChar* model, CrInt16u productCode,
                                            CrInt32u transport, CrInt32u serialNumberLength,
                                            const CrInt8u* serialNumber, const CrChar* portPath,
                                            const CrInt8u* netAddress, const CrInt8u* fingerprint,
                                            CrInt32u pairingFlags) {
    const InfoValues v{makerName,    model,    productCode, transport,   serialNumberLength,
                       serialNumber, portPath, netAddress,  fingerprint, pairingFlags};
    return Serve(Op::CreateCameraObjectInfo, static_cast<ICrCameraObjectInfo*>(nullptr),
                 [&](OpCall& call) -> ICrCameraObjectInfo* {
                     State& s = GlobalState();
                     const MutexLock lock(StateMutex());
                     // A length no camera has is not trusted for reading the bytes.
                     const bool serialReadable = serialNumberLength <= LongestSerialLocked(s);
                     const int camera = MatchingCameraLocked(s, v);
                     Json& args = call.Args();
                     args["maker"] = WideOrNull(makerName);
                     args["model"] = WideOrNull(model);
                     args["productCode"] = productCode;
                     args["transport"] = transport;
                     args["serialLength"] = serialNumberLength;
                     // HexOrNull would read as many bytes as the caller claims, so a length beyond
                     // the longest known serial is logged as "?". If the longest is 12, a claim of
                     // 4000 reads nothing.
                     args["serial"] = serialReadable ? HexOrNull(serialNumber, serialNumberLength) : Json("?");
                     args["portPath"] = WideOrNull(portPath);
                     args["netAddress"] = HexOrNull(netAddress, kNetAddressLength);
                     args["fingerprint"] = HexOrNull(fingerprint, kFingerprintLength);
                     args["pairingFlags"] = pairingFlags;
                     call.CameraArg(camera);
                     // Tested only after the arguments are logged, so a refused call still shows
                     // its values and the matched camera. The fault is taken first, whether or not
                     // the state is initialized.
                     if (call.TakeFault() || !s.initialized) {
                         return nullptr;
                     }
                     auto record =
                         camera >= 0 ? s.records[static_cast<std::size_t>(camera)] : StrangerRecord(v, serialReadable);
                     std::uint32_t id = 0;
                     ICrCameraObjectInfo* made = HandOutCopyLocked(s, std::move(record), camera, &id);
                     args["info"] = id;
                     return made;
                 });
}

} // namespace SCRSDK
