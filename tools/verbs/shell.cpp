/*
 * Runs an interactive or piped session in which every line that isn't blank is parsed and run like
 * a small command line of its own. ShellVerb reads the lines and ShellLine carries one through
 * parsing, Prepare and Run, turning usage errors and host::Failure into a note and a status so
 * that the session goes on. Quit ends the loop through kEndShell, and help prints from a separate
 * parser.
 */
#include "command_line.h"
#include "failure.h"
#include "verbs/verbs.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#if defined(_WIN32)
#include <io.h>
#define TESSARIN_STDIN_IS_TTY() (_isatty(_fileno(stdin)) != 0)
#else
#include <unistd.h>
#define TESSARIN_STDIN_IS_TTY() (isatty(fileno(stdin)) != 0)
#endif

namespace cli {
namespace {

// One shell line. Returns its exit status, or kEndShell.
int ShellLine(Context& ctx, const std::string& line) {
    // Built anew for each line, so options and verb state from one line can't leak into the next.
    CommandLine commandLine(Mode::Shell);
    try {
        // The false says that the line does not begin with a program name.
        commandLine.app.parse(line, false);
    } catch (const CLI::Success&) {
        std::cout << commandLine.app.help() << std::flush;
        return host::kExitOk;
    } catch (const CLI::ParseError& e) {
        ctx.console.Note("error: " + UsageFault(commandLine.app, e) + " (try help)");
        return host::kExitUsage;
    }
    // The JSON setting comes from this line, not from the context the shell was started with.
    Context lineCtx{ctx.console, ctx.trace, commandLine.json};
    try {
        Verb& verb = commandLine.verbs.Chosen();
        verb.Prepare();
        return verb.Run(lineCtx);
    } catch (const host::Failure& f) {
        ctx.console.Note("error: " + std::string(f.what()));
        return f.Code();
    }
}

// Spaces and tabs before the # are skipped, so "  # note" counts as blank; a # after a command
// does not.
bool Blank(const std::string& line) {
    const auto first = line.find_first_not_of(" \t");
    return first == std::string::npos || line[first] == '#';
}

class ShellVerb final : public Verb {
public:
    int Run(Context& ctx) override {
        // Piped input gets no prompt, which keeps it out of the output.
        const bool prompt = TESSARIN_STDIN_IS_TTY();
        int worst = host::kExitOk;
        std::string line;
        while (true) {
            if (prompt) {
                std::cout << "tessarin> " << std::flush;
            }
            if (!std::getline(std::cin, line)) {
                if (prompt) {
                    std::cout << "\n";
                }
                break;
            }
            // getline strips only the \n, so input with CRLF endings leaves a \r that would stick
            // to the last argument.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (Blank(line)) {
                continue;
            }
            const int code = ShellLine(ctx, line);
            if (code == kEndShell) {
                break;
            }
            // The shell ends with the highest status seen: 0, 2, 0 gives 2. kEndShell is handled
            // above and never enters this.
            worst = std::max(worst, code);
        }
        return worst;
    }
};

class QuitVerb final : public Verb {
public:
    int Run(Context&) override { return kEndShell; }
};

class HelpVerb final : public Verb {
public:
    void Options(CLI::App& command) override {
        command.add_option("command", topic_, "A command")->type_name("COMMAND");
    }

    int Run(Context&) override {
        // A fresh parser, so that help describes the shell rather than itself.
        const CommandLine about(Mode::Shell);
        if (topic_.empty()) {
            std::cout << about.app.help() << std::flush;
            return host::kExitOk;
        }
        try {
            // get_subcommand throws OptionNotFound for an unknown name, which becomes a usage
            // failure below.
            std::cout << about.app.get_subcommand(topic_)->help() << std::flush;
            return host::kExitOk;
        } catch (const CLI::OptionNotFound&) {
            throw host::Failure(host::kExitUsage, "no command \"" + topic_ + "\" (try help)");
        }
    }

private:
    std::string topic_;
};

} // namespace

std::unique_ptr<Verb> MakeShellVerb() {
    return std::make_unique<ShellVerb>();
}

std::unique_ptr<Verb> MakeQuitVerb() {
    return std::make_unique<QuitVerb>();
}

std::unique_ptr<Verb> MakeHelpVerb() {
    return std::make_unique<HelpVerb>();
}

} // namespace cli
