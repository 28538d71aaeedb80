// The simulator's one lock. It guards the State and what hangs off it: the
// dispatcher's clock and queue, the call log, what has been handed out, and
// each device's open fields. A function whose name ends in "Locked" expects it
// held and says so (TESSARIN_REQUIRES), which clang's -Wthread-safety checks.
#pragma once

#include "common/locks.h"

namespace tsim::detail {

using tessarin::Mutex;
using tessarin::MutexLock;
using tessarin::UniqueLock;

// Never destroyed, like the State: late calls at process exit still find it.
Mutex& StateMutex();

} // namespace tsim::detail
