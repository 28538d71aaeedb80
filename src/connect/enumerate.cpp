/*
 * Answers the host's questions about attached cameras, running a new enumeration for each call and
 * keeping nothing between calls. An index therefore counts positions in that call's own list, and
 * may mean another camera if the list changed since `Sony_GetCameraCount`. Both text readers go
 * through one template that checks arguments, handles the list and reports failure, and differ
 * only in the copy step they pass in.
 */
#include "src/connect/enumerate.h"

#include "src/connect/serial_text.h"
#include "src/module/failure.h"
#include "src/module/remote_state.h"

#include <tessarin.h>

namespace tessarin {
namespace {

// A text of the camera at `index` of a fresh enumeration into buffer, with the
// buffer rules both readers share; `copy` answers false when the record has none.
template <typename Copy> bool ReadCameraText(int32_t index, TessarinChar* buffer, int32_t bufferLength, Copy copy) {
    // Comes before any write to the buffer; a length of at least 1 leaves room for the NUL.
    if (buffer == nullptr || bufferLength <= 0 || index < 0) {
        return Fail(TESSARIN_FAILURE_BAD_ARGUMENT);
    }
    if (!IsInitialised()) {
        return Fail(TESSARIN_FAILURE_NOT_INITIALISED);
    }
    // From here on a failure leaves an empty string, while the two failures above leave the buffer
    // untouched.
    buffer[0] = 0;
    CameraListGuard list;
    if (const SCRSDK::CrError error = EnumerateCameras(list); error != SCRSDK::CrError_None || !list) {
        return Refused(error);
    }
    // `index` is known not to be negative, so with two cameras just 0 and 1 pass.
    if (index >= static_cast<int32_t>(list->GetCount())) {
        return Fail(TESSARIN_FAILURE_NO_SUCH_CAMERA);
    }
    const SCRSDK::ICrCameraObjectInfo* record = list->GetCameraObjectInfo(static_cast<SCRSDK::CrInt32u>(index));
    if (record == nullptr || !copy(*record, buffer, bufferLength)) {
        buffer[0] = 0;
        return Refused(SCRSDK::CrError_None);
    }
    return Succeed(true);
}

} // namespace

SCRSDK::CrError EnumerateCameras(CameraListGuard& list) {
    return SCRSDK::EnumCameraObjects(list.Out(), 3);
}

} // namespace tessarin

extern "C" TESSARIN_API int32_t TESSARIN_CALL Sony_GetCameraCount(void) noexcept {
    using namespace tessarin;
    if (!IsInitialised()) {
        // -1 marks failure, since 0 is a valid count.
        return Fail<int32_t>(TESSARIN_FAILURE_NOT_INITIALISED, -1);
    }
    CameraListGuard list;
    if (const SCRSDK::CrError error = EnumerateCameras(list); error != SCRSDK::CrError_None || !list) {
        return Refused<int32_t>(error, -1);
    }
    return Succeed(static_cast<int32_t>(list->GetCount()));
}

extern "C" TESSARIN_API bool TESSARIN_CALL Sony_GetCameraModelAt(int32_t index, TessarinChar* buffer,
                                                                 int32_t bufferLength) noexcept {
    return tessarin::ReadCameraText(
        index, buffer, bufferLength,
        [](const SCRSDK::ICrCameraObjectInfo& record, TessarinChar* out, int32_t outLength) {
            const SCRSDK::CrChar* model = record.GetModel();
            if (model == nullptr) {
                return false;
            }
            // Stops one short of the buffer's end to keep room for the NUL: with `outLength` 4,
            // "ABCDE" becomes "ABC". A cut text still counts as success.
            int32_t n = 0;
            for (; n < outLength - 1 && model[n] != 0; ++n) {
                out[n] = model[n];
            }
            out[n] = 0;
            return true;
        });
}

extern "C" TESSARIN_API bool TESSARIN_CALL Tessarin_GetCameraSerialAt(int32_t index, TessarinChar* buffer,
                                                                      int32_t bufferLength) noexcept {
    return tessarin::ReadCameraText(
        index, buffer, bufferLength,
        [](const SCRSDK::ICrCameraObjectInfo& record, TessarinChar* out, int32_t outLength) {
            const tessarin::SerialText serial(record);
            if (serial.Empty()) {
                return false;
            }
            serial.CopyTo(out, outLength);
            return true;
        });
}
