// A camera held by one process at a time, as a real one is: with
// TESSARIN_SIM_OWNERS naming a folder, each open camera holds a lock file
// there, named by its serial, for as long as a device of it is open; the
// system lets go of it when the process ends, however it ends. Without the
// variable each process has its cameras to itself.
#pragma once

#include "sim/cameras.h"

#include <string>

namespace tsim::detail {

// The name a camera is held by across processes.
std::string OwnerKey(const CameraRecord& record, std::size_t position);
// Holds the camera for this process; false when another process holds it.
bool ClaimCamera(const std::string& key);
void ReleaseCamera(const std::string& key);
void ReleaseAllCameras();

} // namespace tsim::detail
