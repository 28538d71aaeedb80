// Runs a program against the library on the simulated SDK under the virtual
// clock, step by step beside the reference model, and reports the first step
// where they part.
#pragma once

#include "tests/model/program.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tmodel {

struct RunStats {
    std::size_t programs = 0;
    std::size_t steps = 0;
    std::size_t exportedCalls = 0; // calls of the 22 functions the programs made
    std::size_t sdkCalls = 0;      // SDK calls the library made
    std::size_t notices = 0;       // fire / post steps
    std::size_t faults = 0;        // faults set up front or added
    // Per step kind: how often it ran and how often it succeeded (true, or an
    // integer result other than -1), to see which states the programs reach.
    std::array<std::size_t, 28> runs{};
    std::array<std::size_t, 28> successes{};
    void Add(const RunStats& o);
};

struct Mismatch {
    std::size_t step = 0; // index into Program::steps
    std::string message;
};

// A scratch folder the runs work in (their save folders live there); the
// process's working folder is moved into it while the object lives.
class Workspace {
public:
    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

private:
    std::filesystem::path previous_;
    std::filesystem::path dir_;
};

// Needs a live Workspace. Leaves the library released and the simulator
// configured with the program's scenario.
std::optional<Mismatch> RunProgram(const Program& program, RunStats* stats);

// Releases the library and stops the simulator's thread (for a clean exit).
void Finish();

// Removes steps, faults and scripted notices while the program still fails
// (any mismatch), and returns the smallest failing program found.
Program Shrink(const Program& failing, std::size_t maxRuns = 4000);

// The report for a failing program: its mismatch and the program itself.
std::string Report(const Program& program, const Mismatch& mismatch);

} // namespace tmodel
