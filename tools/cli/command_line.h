// The command line as CLI11 reads it: the global options and every verb.
#pragma once

#include "tools/cli/verb.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

namespace cli {

// --json, --trace and --model belong to the whole line: CLI11 hands them up
// from any verb, so they go before or after it.
struct CommandLine {
    explicit CommandLine(Mode mode);
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    bool json = false;
    bool trace = false;
    std::string model;
    std::string sdk;
    CLI::App app;
    VerbSet verbs;
};

// CLI11's complaint in the tool's own words, on one line.
std::string UsageFault(const CLI::App& app, const CLI::ParseError& e);

// Whether --json is among the words, for answering a line that does not parse.
bool AsksForJson(const std::vector<std::string>& words);

// The shell's own help: the program, every command with what it does, the
// options every line takes.
std::string ShellHelp(const CLI::App& shell);

} // namespace cli
