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
#include "program.h"
#include "runner.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct Options {
    std::uint64_t first = 1;
    std::uint64_t count = 1000;
    std::size_t max_steps = 14;
    std::string corpus;
    std::uint64_t corpus_size = 40;
    bool histogram = false;
};

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--histogram") {
            o->histogram = true;
            continue;
        }
        if (i + 1 >= argc) {
            return false;
        }
        const char* v = argv[++i];
        if (a == "--first-seed") {
            o->first = std::strtoull(v, nullptr, 0);
        } else if (a == "--count") {
            o->count = std::strtoull(v, nullptr, 0);
        } else if (a == "--max-steps") {
            o->max_steps = static_cast<std::size_t>(std::strtoull(v, nullptr, 0));
        } else if (a == "--write-corpus") {
            o->corpus = v;
        } else if (a == "--corpus-size") {
            o->corpus_size = std::strtoull(v, nullptr, 0);
        } else {
            return false;
        }
    }
    return true;
}

int write_corpus(const Options& o) {
    for (std::uint64_t k = 0; k < o.corpus_size; ++k) {
        tmodel::RandomSource source(o.first + k);
        (void)tmodel::decode(source, o.max_steps);
        char name[64];
        std::snprintf(name, sizeof name, "/seed-%06llu", static_cast<unsigned long long>(o.first + k));
        std::ofstream out(o.corpus + name, std::ios::binary);
        const auto& bytes = source.recorded();
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s%s\n", o.corpus.c_str(), name);
            return 1;
        }
    }
    std::printf("wrote %llu corpus files\n", static_cast<unsigned long long>(o.corpus_size));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: %s [--first-seed S] [--count N] [--max-steps L] [--write-corpus DIR "
                     "--corpus-size K]\n",
                     argv[0]);
        return 2;
    }
    if (!o.corpus.empty()) {
        return write_corpus(o);
    }
    const auto start = std::chrono::steady_clock::now();
    tmodel::Workspace workspace;
    tmodel::RunStats stats;
    for (std::uint64_t seed = o.first; seed < o.first + o.count; ++seed) {
        tmodel::RandomSource source(seed);
        const tmodel::Program program = tmodel::decode(source, o.max_steps);
        if (const auto mismatch = tmodel::run_program(program, &stats)) {
            std::printf("MISMATCH with seed %llu (rerun: --first-seed %llu --count 1 --max-steps %zu)\n%s",
                        static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed), o.max_steps,
                        tmodel::report(program, *mismatch).c_str());
            std::fflush(stdout);
            const tmodel::Program small = tmodel::shrink(program);
            if (const auto again = tmodel::run_program(small, nullptr)) {
                std::printf("\nshortest failing program found (%zu steps):\n%s", small.steps.size(),
                            tmodel::report(small, *again).c_str());
            }
            std::fflush(stdout);
            tmodel::finish();
            return 1;
        }
    }
    tmodel::finish();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("model: %zu sequences (seeds %llu..%llu), %zu exported calls, %zu SDK calls, %zu notifications, "
                "%zu faults, %zu steps; %lld ms\n",
                stats.programs, static_cast<unsigned long long>(o.first),
                static_cast<unsigned long long>(o.first + o.count - 1), stats.exported_calls, stats.sdk_calls,
                stats.notices, stats.faults, stats.steps, static_cast<long long>(ms));
    if (o.histogram) {
        for (std::size_t i = 0; i < stats.runs.size(); ++i) {
            std::printf("  %-28s %9zu runs %9zu succeeded\n", tmodel::act_name(static_cast<tmodel::Act>(i)),
                        stats.runs[i], stats.successes[i]);
        }
    }
    std::fflush(stdout);
    return 0;
}
