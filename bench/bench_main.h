// What every benchmark program shares: the --smoke switch, failure reporting
// and late registration.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace bench {

// --smoke: every benchmark runs as little as it can, only to show it still works.
bool Smoke();

// Stops this benchmark with `why` and makes the program exit non-zero.
void Fail(benchmark::State& state, const char* why);

// Fixed iteration counts depend on --smoke, so benchmarks register from main,
// after the command line is read.
struct Registration {
    explicit Registration(void (*fn)());
};

// Nearest-rank percentile (p in 0..100) of `values`, which it sorts.
double Percentile(std::vector<double>& values, double p);

} // namespace bench
