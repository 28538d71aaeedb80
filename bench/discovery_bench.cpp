// Discovery through the shipped library against 1, 10 and 100 simulated
// cameras. Every call enumerates afresh, so a count costs one enumeration of
// n cameras, and reading every model name costs n + 1 of them.
#include "bench/bench_main.h"
#include "bench/sim_session.h"

#include <tessarin.h>

#include <cstdint>

namespace {

constexpr std::int64_t kClearLogEvery = 4096;

tsim::Scenario Cameras(std::int64_t n) {
    tsim::Scenario s;
    s.cameras.assign(static_cast<std::size_t>(n), tsim::CameraSpec{});
    return s;
}

// The simulator logs every call; dropping the log now and then keeps its
// growth out of the figures.
void TrimLog(benchmark::State& state, std::int64_t& calls) {
    if (++calls % kClearLogEvery == 0) {
        state.PauseTiming();
        tsim::ClearCalls();
        state.ResumeTiming();
    }
}

void ReportPerCamera(benchmark::State& state, std::int64_t n) {
    state.SetComplexityN(n);
    state.SetItemsProcessed(state.iterations() * n);
    // Time per camera: inverted rate of n per iteration.
    state.counters["per_camera"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Runs `step` once an iteration against state.range(0) cameras; `step` takes
// the camera count and returns why it failed, or nullptr.
template <typename Step>
void AgainstCameras(benchmark::State& state, Step step) {
    const std::int64_t n = state.range(0);
    const bench::SimSession session(Cameras(n), false);
    if (!session.Ok()) {
        bench::Fail(state, "could not initialise");
        return;
    }
    std::int64_t calls = 0;
    for (auto _ : state) {
        if (const char* why = step(n)) {
            bench::Fail(state, why);
            break;
        }
        TrimLog(state, calls);
    }
    ReportPerCamera(state, n);
}

void CameraCount(benchmark::State& state) {
    AgainstCameras(state, [](std::int64_t n) -> const char* {
        return Sony_GetCameraCount() == n ? nullptr : "wrong camera count";
    });
}

// The model name at the last position: one enumeration, as for a count.
void ModelAtLast(benchmark::State& state) {
    TessarinChar name[64];
    AgainstCameras(state, [&name](std::int64_t n) -> const char* {
        return Sony_GetCameraModelAt(static_cast<std::int32_t>(n - 1), name, 64) ? nullptr : "model read failed";
    });
}

// What a host does to list the cameras: the count, then every model name.
void ListAll(benchmark::State& state) {
    TessarinChar name[64];
    AgainstCameras(state, [&name](std::int64_t) -> const char* {
        const std::int32_t count = Sony_GetCameraCount();
        for (std::int32_t i = 0; i < count; ++i) {
            if (!Sony_GetCameraModelAt(i, name, 64)) {
                return "model read failed";
            }
        }
        return nullptr;
    });
}

void Register() {
    struct Family {
        const char* name;
        void (*fn)(benchmark::State&);
        benchmark::BigO fit;
    };
    for (const Family& f :
         {Family{"CameraCount", CameraCount, benchmark::oN}, Family{"ModelAtLast", ModelAtLast, benchmark::oN},
          Family{"ListAll", ListAll, benchmark::oNSquared}}) {
        benchmark::RegisterBenchmark(f.name, f.fn)
            ->Arg(1)
            ->Arg(10)
            ->Arg(100)
            ->Complexity(f.fit)
            ->Unit(benchmark::kMicrosecond);
    }
}

const bench::Registration kRegistration(Register);

} // namespace
