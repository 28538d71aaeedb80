// Test build only: the library's sleeps advance the simulator's clock.
#include "frame/platform.h"

#include <tessarin_sim/control.h>

namespace tessarin {

void SleepFor(std::uint32_t ms) { tsim::sleep_for(ms); }

} // namespace tessarin
