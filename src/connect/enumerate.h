#pragma once

#include "src/sdk/guards.h"

namespace tessarin {

// One fresh enumeration. True only when the SDK returned 0 and a list.
bool EnumerateCameras(CameraListGuard& list);

} // namespace tessarin
