// Ctrl-C as a request, not a kill: the library call in progress ends as it
// would (a shot is finished, its half-press released), and the host stops at
// its next check.
#pragma once

#include <string>

namespace host {

// Catches Ctrl-C (SIGINT; the console's Ctrl-C event on Windows) for its
// lifetime; before and after, Ctrl-C ends the process as usual.
class InterruptCatcher {
public:
    InterruptCatcher();
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;
};

// Whether Ctrl-C came since the last ClearInterrupt, and how often.
bool Interrupted();
int InterruptCount();
void ClearInterrupt();

// Throws Failure(Interrupted), "stopped by Ctrl-C" after `prefix`, when Ctrl-C came.
void StopIfInterrupted(const std::string& prefix = "");

} // namespace host
