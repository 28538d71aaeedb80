// Test build only: the library's sleeps advance the simulator's clock.
#include "src/module/platform.h"

#include <tessarin_sim/control.h>

namespace tessarin {

void SleepFor(std::uint32_t ms) {
    tsim::SleepFor(ms);
}

} // namespace tessarin
