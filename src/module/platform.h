// The two facilities every part of the library uses; one implementation per platform.
#pragma once

#include "src/sdk/scrsdk.h"

#include <cstdint>

namespace tessarin {

// Suspends the calling thread for at least `ms` milliseconds of a monotonic clock.
void SleepFor(std::uint32_t ms);

// Hands one NUL-terminated wide string to the debugger-output channel. A line is
// the caller's business: it writes "\n" itself, as a piece of its own or at the
// end of one.
void DebugLog(const SCRSDK::CrChar* text);

} // namespace tessarin
