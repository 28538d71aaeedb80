// A verb of the command line: its options, a check that runs before the camera
// is touched (so bad usage costs no connect), and the run. A new verb is a file
// in verbs/ and one line in AddVerbs (command_line.cpp).
#pragma once

#include "console.h"
#include "trace_tap.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
}

namespace cli {

struct Context {
    host::Console& console;
    host::TraceTap& trace;
    bool json = false;
};

// Where a command line comes from: the program's arguments, or a shell line.
enum class Mode { Top, Shell };

// What a run returns to end the shell.
constexpr int kEndShell = -1;

class Verb {
public:
    virtual ~Verb() = default;
    // Declares the verb's own options and arguments.
    virtual void Options(CLI::App& /*command*/) {}
    // Checks the arguments and readies what the run needs; throws
    // Failure(kExitUsage) naming the fault.
    virtual void Prepare() {}
    // Whether the run needs a connection; without one it has the SDK only.
    virtual bool Connects() const { return true; }
    virtual int Run(Context& ctx) = 0;
};

// The verbs of one command line, each with the subcommand that chooses it.
class VerbSet {
public:
    // In Mode::Top every verb that connects takes --model into `model`.
    VerbSet(CLI::App& root, Mode mode, std::string& model);

    // A group of verbs such as "set" (set iso, set focus); one of them is required.
    CLI::App& Group(const std::string& name, const std::string& about);
    CLI::App& Add(const std::string& name, const std::string& about, std::unique_ptr<Verb> verb);
    CLI::App& Add(CLI::App& group, const std::string& name, const std::string& about, std::unique_ptr<Verb> verb);

    // The verb the parsed command line chose; throws Failure(kExitUsage) when none.
    Verb& Chosen() const;

private:
    void AddModel(CLI::App& command);

    CLI::App& root_;
    Mode mode_;
    std::string& model_;
    std::vector<std::pair<CLI::App*, std::unique_ptr<Verb>>> verbs_;
};

} // namespace cli
