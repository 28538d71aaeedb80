// libFuzzer target: the input decodes into a simulated set-up and a sequence
// of exported calls, notifications, faults and host waits (tests/model's
// decoder), which must keep to the reference model step by step.
#include "tests/model/program.h"
#include "tests/model/runner.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {
// Longer inputs add steps, up to this many.
constexpr std::size_t kMaxSteps = 24;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto workspace = std::make_unique<tmodel::Workspace>();
    tmodel::BytesSource source(data, size);
    const tmodel::Program program = tmodel::Decode(source, kMaxSteps);
    if (const auto mismatch = tmodel::RunProgram(program, nullptr)) {
        std::fprintf(stderr, "model mismatch %s", tmodel::Report(program, *mismatch).c_str());
        std::fflush(stderr);
        std::abort();
    }
    // Ends each input without the simulator's thread: LeakSanitizer, which
    // libFuzzer runs after an input that allocated more than it freed, takes
    // that live thread's thread_local allocations for leaks.
    tmodel::Finish();
    return 0;
}
