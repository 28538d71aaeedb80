/*
 * Passes each piece on unchanged through OutputDebugStringW; no newline is added.
 */
#include "src/module/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tessarin {

void DebugLog(const SCRSDK::CrChar* text) {
    OutputDebugStringW(text);
}

} // namespace tessarin
