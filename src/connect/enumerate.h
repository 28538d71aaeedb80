#pragma once

#include "src/sdk/guards.h"

namespace tessarin {

// One fresh enumeration: the SDK's result. Usable only when that is
// CrError_None and the list is not null.
SCRSDK::CrError EnumerateCameras(CameraListGuard& list);

} // namespace tessarin
