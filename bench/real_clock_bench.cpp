// The timed operations of the shipped library against the simulated camera on
// the real clock, each as a ratio of its wall time to the sum of its own sleeps
// (the floor), and the connect's time when the camera confirms at once.
#include "bench/bench_main.h"
#include "bench/sim_session.h"

#include <tessarin.h>

#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Mean(const std::vector<double>& values) {
    double sum = 0;
    for (const double v : values) {
        sum += v;
    }
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

// Alternates, so that every write really changes the camera's value.
bool SetIsoAlternately() {
    static bool high = false;
    high = !high;
    return Sony_SetIso(high ? 200U : 100U);
}

// One call per iteration; time is the call alone. ratio = wall time / floor.
void TimedAction(benchmark::State& state, bool (*action)(), double floorMs) {
    const bench::SimSession session(bench::FastScenario(), true);
    if (!session.Ok()) {
        bench::Fail(state, "could not connect to the simulated camera");
        return;
    }
    std::vector<double> ratios;
    ratios.reserve(static_cast<std::size_t>(state.max_iterations));
    const std::size_t readsBefore = tsim::CallCount(tsim::Op::GetSelectDeviceProperties);
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool ok = action();
        const double took = Seconds(Clock::now() - start);
        state.SetIterationTime(took);
        if (!ok) {
            bench::Fail(state, "the operation returned false");
            break;
        }
        ratios.push_back(took * 1e3 / floorMs);
    }
    // A confirmed write that matched on its first read-back reads once.
    state.counters["reads_per_call"] =
        benchmark::Counter(static_cast<double>(tsim::CallCount(tsim::Op::GetSelectDeviceProperties) - readsBefore),
                           benchmark::Counter::kAvgIterations);
    state.counters["floor_ms"] = floorMs;
    state.counters["ratio"] = Mean(ratios);
    state.counters["ratio_p50"] = bench::Percentile(ratios, 50);
    state.counters["ratio_max"] = ratios.empty() ? 0.0 : ratios.back();
}

// A connect while the camera confirms with no delay: whether it gets in before
// the first test of the flag (no sleep) depends on the simulator's thread.
void ConnectImmediate(benchmark::State& state) {
    const bench::SimSession session(bench::FastScenario(), false);
    if (!session.Ok()) {
        bench::Fail(state, "could not initialise");
        return;
    }
    std::vector<double> us;
    std::vector<double> unsleptUs;
    us.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool ok = Sony_ConnectFirstCamera();
        const double took = Seconds(Clock::now() - start);
        state.SetIterationTime(took);
        Sony_Disconnect();
        if (!ok) {
            bench::Fail(state, "connect returned false");
            break;
        }
        us.push_back(took * 1e6);
        // Any sleep is 100 ms; far below that, none happened.
        if (took < 0.05) {
            unsleptUs.push_back(took * 1e6);
        }
    }
    state.counters["no_sleep_share"] =
        us.empty() ? 0.0 : static_cast<double>(unsleptUs.size()) / static_cast<double>(us.size());
    state.counters["p50_us"] = bench::Percentile(us, 50);
    state.counters["no_sleep_p50_us"] = bench::Percentile(unsleptUs, 50);
    state.counters["no_sleep_max_us"] = unsleptUs.empty() ? 0.0 : unsleptUs.back();
}

// A connect while already live returns before touching the SDK.
void ConnectWhileLive(benchmark::State& state) {
    const bench::SimSession session(bench::FastScenario(), true);
    if (!session.Ok()) {
        bench::Fail(state, "could not connect to the simulated camera");
        return;
    }
    for (auto _ : state) {
        if (!Sony_ConnectFirstCamera()) {
            bench::Fail(state, "connect while live returned false");
            break;
        }
    }
}

void Register() {
    const bool smoke = bench::Smoke();
    struct Action {
        const char* name;
        bool (*fn)();
        double floorMs;
        std::int64_t iterations;
    };
    // About 15 s, 3.5 s, 10 s and 5 s.
    for (const Action& a : {Action{"Shoot", Sony_Shoot, 1535, 10}, Action{"ShootMF", Sony_ShootMF, 35, 100},
                            Action{"AutoFocusPulse", Sony_AutoFocusPulse, 500, 20},
                            Action{"SetIsoConfirmedFirstRead", SetIsoAlternately, 100, 50}}) {
        benchmark::RegisterBenchmark(a.name, TimedAction, a.fn, a.floorMs)
            ->Iterations(smoke ? 1 : a.iterations)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("ConnectImmediate", ConnectImmediate)
        ->Iterations(smoke ? 1 : 100)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("ConnectWhileLive", ConnectWhileLive);
}

const bench::Registration kRegistration(Register);

} // namespace
