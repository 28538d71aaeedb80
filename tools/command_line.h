// The command line as CLI11 reads it: the global options and every verb.
#pragma once

#include "verb.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

namespace cli {

struct CommandLine {
    explicit CommandLine(Mode mode);
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    bool json = false;
    bool trace = false;
    std::string model;
    CLI::App app;
    VerbSet verbs;
};

// CLI11's complaint in the tool's own words, on one line.
std::string UsageFault(const CLI::App& app, const CLI::ParseError& e);

} // namespace cli
