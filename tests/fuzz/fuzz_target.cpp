// libFuzzer target: the input decodes into a simulated set-up and a sequence
// of exported calls, notifications, faults and host waits (tests/model's
// decoder), which must keep to the reference model step by step.
#include "tests/model/program.h"
#include "tests/model/runner.h"

#include <tessarin_sim/control.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {
// Longer inputs add steps, up to this many.
constexpr std::size_t kMaxSteps = 24;

struct Setup {
    Setup() {
        // No thread at all: what falls due is delivered as the clock advances.
        tsim::UseVirtualClock(true);
        tsim::DeliverOnCaller(true);
    }
    tmodel::Workspace workspace;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto setup = std::make_unique<Setup>();
    tmodel::BytesSource source(data, size);
    const tmodel::Program program = tmodel::Decode(source, kMaxSteps);
    if (const auto mismatch = tmodel::RunProgram(program, nullptr)) {
        std::fprintf(stderr, "model mismatch %s", tmodel::Report(program, *mismatch).c_str());
        std::fflush(stderr);
        std::abort();
    }
    // Each input leaves the simulator as it found it, tombstones included: it
    // runs the same alone as after any other, and frees all it allocated, so
    // that the leak check libFuzzer runs after an input that did not is kept
    // for real leaks.
    tmodel::Finish();
    tsim::Reset();
    tsim::ForgetHandedOut();
    return 0;
}
