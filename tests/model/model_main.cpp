// Seeded random programs against the reference model.
//
//   tessarin_model_check [--first-seed S] [--count N] [--max-steps L]
//                        [--histogram] [--write-corpus DIR --corpus-size K]
//
// Runs the programs of seeds S .. S+N-1. On the first mismatch it shrinks the
// program, prints the seed and the smallest failing program, and exits 1.
// --write-corpus saves, instead of checking, the K programs of seeds from S on
// as fuzz inputs (the choices each decoded from). --histogram shows how often
// each step ran and succeeded.
#include "tests/model/program.h"
#include "tests/model/runner.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The defaults describe a plain checking run. A non-empty corpus switches main to writing files,
// and then count and histogram have no effect; corpusSize matters only in that mode.
struct Options {
    std::uint64_t first = 1;
    std::uint64_t count = 1000;
    std::size_t maxSteps = 14;
    std::string corpus;
    std::uint64_t corpusSize = 40;
    bool histogram = false;
};

// Returns false on an unknown option or a missing value, which main turns into the usage text.
// Numbers are read with base 0, so 0x10 means 16 and 010 means 8.
bool Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--histogram") {
            o->histogram = true;
            continue;
        }
        // Every option from here on takes a value, so this test must come before the ++i that
        // reads it; otherwise argv would be read past its last argument.
        if (i + 1 >= argc) {
            return false;
        }
        const char* v = argv[++i];
        if (a == "--first-seed") {
            o->first = std::strtoull(v, nullptr, 0);
        } else if (a == "--count") {
            o->count = std::strtoull(v, nullptr, 0);
        } else if (a == "--max-steps") {
            o->maxSteps = static_cast<std::size_t>(std::strtoull(v, nullptr, 0));
        } else if (a == "--write-corpus") {
            o->corpus = v;
        } else if (a == "--corpus-size") {
            o->corpusSize = std::strtoull(v, nullptr, 0);
        } else {
            return false;
        }
    }
    return true;
}

// Decode is called only for its side effect: the source records each byte it hands out, and those
// bytes are the file. The program itself is thrown away. The first file that cannot be written
// ends the run with 1.
int WriteCorpus(const Options& o) {
    for (std::uint64_t k = 0; k < o.corpusSize; ++k) {
        tmodel::RandomSource source(o.first + k);
        (void)tmodel::Decode(source, o.maxSteps);
        char name[64];
        // The name carries the seed, padded to six digits: seed 7 gives /seed-000007. Longer seeds
        // simply widen it, and the 20 digits of the largest one still fit the buffer.
        std::snprintf(name, sizeof name, "/seed-%06llu", static_cast<unsigned long long>(o.first + k));
        std::ofstream out(o.corpus + name, std::ios::binary);
        const auto& bytes = source.Recorded();
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // This also catches a directory that does not exist, because a stream that failed to open
        // stays failed through the write.
        if (!out) {
            std::fprintf(stderr, "cannot write %s%s\n", o.corpus.c_str(), name);
            return 1;
        }
    }
    std::printf("wrote %llu corpus files\n", static_cast<unsigned long long>(o.corpusSize));
    return 0;
}

} // namespace

// Exit codes: 0 when no program mismatched or the corpus was written, 1 for a mismatch or a failed
// write, 2 for bad arguments.
int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: %s [--first-seed S] [--count N] [--max-steps L] [--write-corpus DIR "
                     "--corpus-size K]\n",
                     argv[0]);
        return 2;
    }
    if (!o.corpus.empty()) {
        return WriteCorpus(o);
    }
    const auto start = std::chrono::steady_clock::now();
    tmodel::Workspace workspace;
    tmodel::RunStats stats;
    // The upper end is exclusive: first 5 and count 3 run seeds 5, 6 and 7.
    for (std::uint64_t seed = o.first; seed < o.first + o.count; ++seed) {
        tmodel::RandomSource source(seed);
        const tmodel::Program program = tmodel::Decode(source, o.maxSteps);
        if (const auto mismatch = tmodel::RunProgram(program, &stats)) {
            std::printf("MISMATCH with seed %llu (rerun: --first-seed %llu --count 1 --max-steps %zu)\n%s",
                        static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed), o.maxSteps,
                        tmodel::Report(program, *mismatch).c_str());
            // Flushed before shrinking starts, so the seed and the full report are already out if
            // shrinking takes long or dies.
            std::fflush(stdout);
            const tmodel::Program small = tmodel::Shrink(program);
            // The mismatch above belongs to the longer program, so the small one is run again to
            // get its own. No statistics are passed, as this path returns before the totals are
            // printed.
            if (const auto again = tmodel::RunProgram(small, nullptr)) {
                std::printf("\nshortest failing program found (%zu steps):\n%s", small.steps.size(),
                            tmodel::Report(small, *again).c_str());
            }
            std::fflush(stdout);
            tmodel::Finish();
            return 1;
        }
    }
    tmodel::Finish();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("model: %zu sequences (seeds %llu..%llu), %zu exported calls, %zu SDK calls, %zu notifications, "
                "%zu faults, %zu steps; %lld ms\n",
                stats.programs, static_cast<unsigned long long>(o.first),
                static_cast<unsigned long long>(o.first + o.count - 1), stats.exportedCalls, stats.sdkCalls,
                stats.notices, stats.faults, stats.steps, static_cast<long long>(ms));
    if (o.histogram) {
        // The position in runs is the numeric value of the Act, which is why the index can be cast
        // back to look up its name.
        for (std::size_t i = 0; i < stats.runs.size(); ++i) {
            std::printf("  %-28s %9zu runs %9zu succeeded\n", tmodel::ActName(static_cast<tmodel::Act>(i)),
                        stats.runs[i], stats.successes[i]);
        }
    }
    std::fflush(stdout);
    return 0;
}
