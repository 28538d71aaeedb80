// How far past its deadline the shipped SleepFor wakes, at the lengths the
// library sleeps. Each iteration is one sleep; the reported time is the sleep
// itself, and the counters are the overshoot in microseconds.
#include "bench/bench_main.h"
#include "src/module/platform.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

void SleepOvershoot(benchmark::State& state) {
    const auto ms = static_cast<std::uint32_t>(state.range(0));
    std::vector<double> overUs;
    overUs.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        tessarin::SleepFor(ms);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        overUs.push_back(took.count() * 1e6 - ms * 1e3);
    }
    state.counters["over_p50_us"] = bench::Percentile(overUs, 50);
    state.counters["over_p99_us"] = bench::Percentile(overUs, 99);
    state.counters["over_max_us"] = overUs.empty() ? 0.0 : overUs.back();
    state.counters["samples"] = static_cast<double>(overUs.size());
}

void Register() {
    // Enough samples for a 99th percentile, in about 80 s altogether.
    struct Length {
        std::int64_t ms;
        std::int64_t samples;
    };
    for (const Length l : {Length{35, 300}, Length{100, 200}, Length{500, 100}}) {
        benchmark::RegisterBenchmark("SleepFor", SleepOvershoot)
            ->Arg(l.ms)
            ->Iterations(bench::Smoke() ? 1 : l.samples)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

const bench::Registration kRegistration(Register);

} // namespace
