/*
 * Tells the host how many cameras there are and which model sits at an index. Each query makes its
 * own enumeration and keeps the list only for that call, so an index can mean another camera by
 * the next call.
 */
#include "src/connect/enumerate.h"

#include "src/module/remote_state.h"

#include <tessarin.h>

namespace tessarin {

bool EnumerateCameras(CameraListGuard& list) {
    return SCRSDK::EnumCameraObjects(list.Out(), 3) == SCRSDK::CrError_None && list;
}

} // namespace tessarin

extern "C" TESSARIN_API int32_t TESSARIN_CALL Sony_GetCameraCount(void) noexcept {
    if (!tessarin::IsInitialised()) {
        return -1;
    }
    tessarin::CameraListGuard list;
    // -1 stands for "not initialised" or a failed enumeration, while 0 means a list came back
    // empty.
    if (!tessarin::EnumerateCameras(list)) {
        return -1;
    }
    return static_cast<int32_t>(list->GetCount());
}

extern "C" TESSARIN_API bool TESSARIN_CALL Sony_GetCameraModelAt(int32_t index, TessarinChar* buffer,
                                                                 int32_t bufferLength) noexcept {
    if (!tessarin::IsInitialised() || buffer == nullptr || bufferLength <= 0 || index < 0) {
        return false;
    }
    // Emptied once the arguments have passed, so later failures leave an empty string. Refused
    // arguments leave the buffer untouched.
    buffer[0] = 0;
    tessarin::CameraListGuard list;
    if (!tessarin::EnumerateCameras(list)) {
        return false;
    }
    if (index >= static_cast<int32_t>(list->GetCount())) {
        return false;
    }
    const SCRSDK::ICrCameraObjectInfo* record = list->GetCameraObjectInfo(static_cast<SCRSDK::CrInt32u>(index));
    const SCRSDK::CrChar* model = record != nullptr ? record->GetModel() : nullptr;
    if (model == nullptr) {
        return false;
    }
    int32_t n = 0;
    // One unit is kept for the terminator and longer names are cut without an error: a buffer of 4
    // turns "ABCDE" into "ABC" and the call returns true.
    for (; n < bufferLength - 1 && model[n] != 0; ++n) {
        buffer[n] = model[n];
    }
    buffer[n] = 0;
    return true;
}
