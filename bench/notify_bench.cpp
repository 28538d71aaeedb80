// The notification handler called directly, as the SDK's threads call it:
// throughput from 1, 2 and 8 threads without a listener, with the trace
// listener and with the event listener, counts lost (expected minus counted),
// and heap allocations per notification.
#include "bench/alloc_counter.h"
#include "bench/bench_main.h"
#include "src/module/remote_state.h"
#include "src/sdk/values.h"

#include <tessarin.h>

#include <cstdint>
#include <string>

namespace {

enum class Kind : std::int64_t { Capture, Download };
enum class Listening : std::int64_t { None, Trace, Events };

SCRSDK::CrChar g_fileName[] = TESSARIN_WIDE("/photos/TSIM0001.JPG");

void Listener(const TessarinChar* piece, void*) {
    benchmark::DoNotOptimize(piece[0]);
}

void EventListener(const TessarinEvent* event, void*) {
    benchmark::DoNotOptimize(event->count);
}

std::atomic<std::int32_t>& CounterOf(Kind kind) {
    return kind == Kind::Capture ? tessarin::g_remote.capturedCount : tessarin::g_remote.downloadCount;
}

void Notify(benchmark::State& state, Kind kind, Listening listening) {
    SCRSDK::IDeviceCallback* sink = tessarin::NotificationSink();
    std::atomic<std::int32_t>& counter = CounterOf(kind);

    // Thread 0 prepares before the start barrier, which no thread passes until it arrives.
    if (state.thread_index() == 0) {
        counter.store(0);
        Tessarin_SetDebugListener(listening == Listening::Trace ? Listener : nullptr, nullptr);
        Tessarin_SetEventListener(listening == Listening::Events ? EventListener : nullptr, nullptr);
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
        Tessarin_SetEventListener(nullptr, nullptr);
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
    if (listening != Listening::Trace && allocs != 0) {
        bench::Fail(state, "the handler allocated without a trace listener");
    }
}

void Register() {
    for (const Listening listening : {Listening::None, Listening::Trace, Listening::Events}) {
        for (const Kind kind : {Kind::Capture, Kind::Download}) {
            const char* const suffix = listening == Listening::None    ? "/no_listener"
                                       : listening == Listening::Trace ? "/listener"
                                                                       : "/event_listener";
            const std::string name =
                std::string("Notify/") + (kind == Kind::Capture ? "capture_warning" : "download_complete") + suffix;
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
