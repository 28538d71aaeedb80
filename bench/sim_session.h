// The shipped library on the simulated camera with the real clock.
#pragma once

#include <tessarin_sim/control.h>

#include <filesystem>

namespace bench {

// Connect at once, writes that take effect in 5 ms: the camera never makes the
// library wait longer than its own sleeps do.
tsim::Scenario FastScenario();

// Initialises the library on `scenario` and, when `connect` is set, connects to
// the first camera with downloads going into a fresh temporary folder. The
// destructor releases the library and removes the folder.
class SimSession {
public:
    SimSession(const tsim::Scenario& scenario, bool connect);
    ~SimSession();
    SimSession(const SimSession&) = delete;
    SimSession& operator=(const SimSession&) = delete;

    bool Ok() const { return ok_; }

private:
    bool ok_ = false;
    std::filesystem::path folder_;
};

} // namespace bench
