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

void CameraCount(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const bench::SimSession session(Cameras(n), false);
    if (!session.Ok()) {
        bench::Fail(state, "could not initialise");
        return;
    }
    std::int64_t calls = 0;
    for (auto _ : state) {
        if (Sony_GetCameraCount() != n) {
            bench::Fail(state, "wrong camera count");
            break;
        }
        TrimLog(state, calls);
    }
    ReportPerCamera(state, n);
}

// The model name at the last position: one enumeration, as for a count.
void ModelAtLast(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const bench::SimSession session(Cameras(n), false);
    if (!session.Ok()) {
        bench::Fail(state, "could not initialise");
        return;
    }
    TessarinChar name[64];
    std::int64_t calls = 0;
    for (auto _ : state) {
        if (!Sony_GetCameraModelAt(static_cast<std::int32_t>(n - 1), name, 64)) {
            bench::Fail(state, "model read failed");
            break;
        }
        TrimLog(state, calls);
    }
    ReportPerCamera(state, n);
}

// What a host does to list the cameras: the count, then every model name.
void ListAll(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const bench::SimSession session(Cameras(n), false);
    if (!session.Ok()) {
        bench::Fail(state, "could not initialise");
        return;
    }
    TessarinChar name[64];
    std::int64_t calls = 0;
    for (auto _ : state) {
        const std::int32_t count = Sony_GetCameraCount();
        for (std::int32_t i = 0; i < count; ++i) {
            if (!Sony_GetCameraModelAt(i, name, 64)) {
                bench::Fail(state, "model read failed");
                break;
            }
        }
        TrimLog(state, calls);
    }
    ReportPerCamera(state, n);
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
