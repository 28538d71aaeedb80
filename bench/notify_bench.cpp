// The notification handler called directly, as the SDK's threads call it:
// throughput from 1, 2 and 8 threads with and without a debug listener, counts
// lost (expected minus counted), and heap allocations per notification.
#include "bench/alloc_counter.h"
#include "bench/bench_main.h"
#include "src/module/remote_state.h"
#include "src/sdk/values.h"

#include <tessarin.h>

#include <cstdint>
#include <string>

namespace {

enum class Kind : std::int64_t { Capture, Download };

SCRSDK::CrChar g_fileName[] = TESSARIN_WIDE("/photos/TSIM0001.JPG");

void Listener(const TessarinChar* piece, void*) {
    benchmark::DoNotOptimize(piece[0]);
}

std::atomic<std::int32_t>& CounterOf(Kind kind) {
    return kind == Kind::Capture ? tessarin::g_remote.capturedCount : tessarin::g_remote.downloadCount;
}

void Notify(benchmark::State& state, Kind kind, bool listening) {
    SCRSDK::IDeviceCallback* sink = tessarin::NotificationSink();
    std::atomic<std::int32_t>& counter = CounterOf(kind);

    // Thread 0 prepares before the start barrier, which no thread passes until it arrives.
    if (state.thread_index() == 0) {
        counter.store(0);
        Tessarin_SetDebugListener(listening ? Listener : nullptr, nullptr);
    }
    const std::uint64_t allocsBefore = bench::ThreadAllocations();
    if (kind == Kind::Capture) {
        for (auto _ : state) {
            sink->OnWarning(tessarin::kWarnImageCaptured);
        }
    } else {
        for (auto _ : state) {
            sink->OnCompleteDownload(g_fileName, 0);
        }
    }
    const std::uint64_t allocs = bench::ThreadAllocations() - allocsBefore;
    state.SetItemsProcessed(state.iterations());
    // Summed over the threads, then divided by the iterations of all threads.
    state.counters["allocs_per_notif"] =
        benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);

    // Every thread has passed the stop barrier: all increments are in.
    if (state.thread_index() == 0) {
        Tessarin_SetDebugListener(nullptr, nullptr);
        const auto expected =
            static_cast<std::uint64_t>(state.iterations()) * static_cast<std::uint64_t>(state.threads());
        // The counter is 32 bits wide and wraps; compare modulo 2^32.
        const auto counted = static_cast<std::uint32_t>(counter.load());
        const auto lost = static_cast<std::uint32_t>(static_cast<std::uint32_t>(expected) - counted);
        state.counters["lost"] = static_cast<double>(lost);
        if (lost != 0) {
            bench::Fail(state, "notifications were lost");
        }
    }
    if (!listening && allocs != 0) {
        bench::Fail(state, "the handler allocated without a listener");
    }
}

void Register() {
    for (const bool listening : {false, true}) {
        for (const Kind kind : {Kind::Capture, Kind::Download}) {
            const std::string name = std::string("Notify/") +
                                     (kind == Kind::Capture ? "capture_warning" : "download_complete") +
                                     (listening ? "/listener" : "/no_listener");
            benchmark::RegisterBenchmark(name.c_str(), Notify, kind, listening)
                ->Threads(1)
                ->Threads(2)
                ->Threads(8)
                ->UseRealTime();
        }
    }
}

const bench::Registration kRegistration(Register);

} // namespace
