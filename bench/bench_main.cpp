/*
 * Supplies the main of the benchmark programs: it strips --smoke, lets the library parse the rest,
 * calls the queued registration functions and runs the benchmarks. Registration objects queue
 * those functions during static initialisation, so they run only once Smoke() has its final value.
 * A failure recorded by Fail makes the exit code 1.
 */
#include "bench/bench_main.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace bench {
namespace {

bool g_smoke = false;
std::atomic<bool> g_failed{false};

// Built on first use, so a Registration in another file can push before this file's own statics
// are initialised.
std::vector<void (*)()>& Registrations() {
    static std::vector<void (*)()> list;
    return list;
}

} // namespace

bool Smoke() {
    return g_smoke;
}

void Fail(benchmark::State& state, const char* why) {
    g_failed.store(true);
    state.SkipWithError(why);
}

Registration::Registration(void (*fn)()) {
    Registrations().push_back(fn);
}

double Percentile(std::vector<double>& values, double p) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    // Ten values at p = 50 give rank 5, index 4. At p = 0 the rank is raised to 1, or the
    // subtraction would wrap.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
    const auto index = static_cast<std::size_t>(std::max(rank, 1.0)) - 1;
    return values[std::min(index, values.size() - 1)];
}

} // namespace bench

int main(int argc, char** argv) {
    // Take --smoke out before the library sees the arguments.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            bench::g_smoke = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    for (auto* fn : bench::Registrations()) {
        fn();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return bench::g_failed.load() ? 1 : 0;
}
