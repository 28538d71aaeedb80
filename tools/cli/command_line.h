// The command line: the global options and every verb. Only command_line.cpp
// sees the parser (CLI11), which compiles once there rather than in every file.
#pragma once

#include "tools/cli/verb.h"

#include <memory>
#include <optional>
#include <string>

namespace cli {

// What parsing a command line came to.
struct Parsed {
    enum class Outcome { Run, Help, Fault };
    Outcome outcome = Outcome::Run;
    // Help: the text to print; Fault: the usage fault on one line.
    std::string text;
    // Whether --json is among the words, for answering a line that does not parse.
    bool json = false;
    // Help: the exit status.
    int status = 0;
};

// --json, --trace, --model and --serial belong to the whole line: CLI11 hands them up
// from any verb, so they go before or after it.
class CommandLine {
public:
    explicit CommandLine(Mode mode);
    ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // The program's arguments; help is as the parser prints it.
    Parsed Parse(int argc, char** argv);
    // A shell line; help is the shell's own, or the named command's.
    Parsed Parse(const std::string& line);

    // The verb the parsed command line chose; throws Failure(Usage) when none.
    Verb& Chosen() const;

    // The shell's own help: the program, every command with what it does, the
    // options every line takes.
    std::string ShellHelp() const;
    // A command's help, by its name or alias; none when there is no such command.
    std::optional<std::string> CommandHelp(const std::string& name) const;

    bool json = false;
    bool trace = false;
    std::string model;
    std::string serial;
    std::string sdk;

private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
};

} // namespace cli
