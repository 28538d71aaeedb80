/*
 * Runs verbs line by line over one camera connection, from a terminal or a script. ShellVerb::Run
 * reads lines and hands them to Line, which parses, prepares, checks the camera and then runs the
 * verb through RunAndAnswer. A failing line is answered on the spot and the loop goes on, with the
 * highest status kept as the shell's own. QuitVerb ends the loop through kEndShell, and HelpVerb
 * prints the shell's help texts.
 */
#include "tools/cli/command_line.h"
#include "tools/cli/line_reader.h"
#include "tools/cli/verbs/verbs.h"
#include "tools/host/failure.h"
#include "tools/host/interrupt.h"
#include "tools/host/text.h"

#include <tessarin.h>

#include <algorithm>
#include <optional>

namespace cli {
namespace {

constexpr const char* kShellPrefix = "error: ";

// Trims the end of a help text, which Console::Out ends itself.
std::string Trimmed(std::string text) {
    // Strips newlines and spaces in whatever order they come; a text made of nothing else ends up
    // empty.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

class ShellVerb final : public Verb {
public:
    // Each line answers for itself, so a closing JSON object for the shell would be one too many.
    bool Answers() const override { return false; }

    int Run(Context& ctx) override {
        LineReader reader;
        int worst = host::kExitOk;
        std::string line;
        while (true) {
            const auto got = reader.Next(line);
            if (got == LineReader::Result::End) {
                break;
            }
            if (got == LineReader::Result::Interrupted) {
                // The flag has to be cleared here, or the interrupt would still be pending when
                // the next line runs.
                host::ClearInterrupt();
                // An interrupt while reading a script ends it with at least kExitInterrupted; at a
                // terminal it just drops the line being typed.
                if (!reader.Interactive()) {
                    worst = std::max(worst, host::kExitInterrupted);
                    break;
                }
                continue;
            }
            if (Blank(line)) {
                continue;
            }
            reader.Remember(line);
            const int code = Line(ctx, line);
            // Read before the clear on the next line, since the test after the run still needs to
            // know whether this line was interrupted.
            const bool stopped = host::Interrupted();
            host::ClearInterrupt();
            // Tested before the max below: kEndShell is -1, a signal and not a status, so quit
            // leaves the worst status as it was.
            if (code == kEndShell) {
                break;
            }
            // Lines ending with 0, 2 and 0 make the shell return 2: a later success does not hide
            // an earlier failure.
            worst = std::max(worst, code);
            // Ctrl-C while a script runs ends the script; at a terminal it returns to the prompt.
            if (stopped && !reader.Interactive()) {
                break;
            }
        }
        return worst;
    }

private:
    static bool Blank(const std::string& line) {
        // Leading spaces and tabs are skipped, so an indented # also starts a comment line. Such
        // lines are neither run nor remembered.
        const auto first = line.find_first_not_of(" \t");
        return first == std::string::npos || line[first] == '#';
    }

    // One shell line. Returns its exit status, or kEndShell.
    int Line(Context& ctx, const std::string& line) {
        // A new parser and an empty fields object per line keep options and results from carrying
        // over into the next line.
        CommandLine commandLine(Mode::Shell);
        Json fields = Json::object();
        const Parsed parsed = commandLine.Parse(line);
        if (parsed.outcome == Parsed::Outcome::Help) {
            return Help(ctx, parsed, ctx.json || parsed.json);
        }
        if (parsed.outcome == Parsed::Outcome::Fault) {
            const host::Failure usage(host::FailureKind::Usage, parsed.text);
            return AnswerFailure(ctx.console, ctx.json || parsed.json, usage, fields, kShellPrefix, " (try help)");
        }
        const bool json = ctx.json || commandLine.json;
        Verb* verb = nullptr;
        // These steps come before the run, so a bad argument or the wrong camera is answered here
        // without the verb having started.
        try {
            verb = &commandLine.Chosen();
            verb->Prepare();
            CheckCamera(commandLine, ctx.camera);
        } catch (const host::Failure& f) {
            return AnswerFailure(ctx.console, json, f, fields, kShellPrefix);
        }
        // A line's --trace adds to the shell's for that line only.
        const bool echoed = ctx.echoTrace.load();
        ctx.echoTrace = echoed || commandLine.trace;
        // The line shares the shell's console, trace, feed and camera, but has its own json
        // setting and fields.
        Context lineCtx{ctx.console, ctx.trace, ctx.feed, ctx.echoTrace, json, fields, ctx.camera};
        const int code = RunAndAnswer(*verb, lineCtx, kShellPrefix);
        ctx.echoTrace = echoed;
        return code;
    }

    // Help for the shell (help, --help) or for one command (shoot --help).
    static int Help(Context& ctx, const Parsed& parsed, bool json) {
        const std::string text = Trimmed(parsed.text);
        if (json) {
            ctx.console.Out(host::Line(host::Answer(Json{{"help", text}})));
        } else {
            ctx.console.Out(text);
        }
        return parsed.status;
    }

    // A line's --model or --serial names the camera it is meant for; the shell keeps the one it has.
    void CheckCamera(const CommandLine& line, const host::CameraChoice& shell) {
        if (line.model.empty() && line.serial.empty()) {
            return;
        }
        // The camera list is fetched the first time a line names a camera, then kept for the rest
        // of the shell.
        if (!connected_) {
            connected_ = ShellCamera(shell);
        }
        const auto check = [](const std::string& asked, const std::string& has, const char* option) {
            // An option left out is not compared. With the shell on serial 12, a line with
            // --serial 12 passes and one with --serial 34 is a usage failure.
            if (!asked.empty() && asked != has) {
                throw host::Failure(host::FailureKind::Usage, "this shell is connected to " + host::Quoted(has) +
                                                                  ", not to " + host::Quoted(asked) +
                                                                  " (start a shell with " + option + " " +
                                                                  host::Quoted(asked) + ")");
            }
        };
        check(line.model, connected_->model, "--model");
        check(line.serial, connected_->serial, "--serial");
    }

    // The model and serial of the camera the shell connected to: the first listed that matches its choice.
    static host::CameraChoice ShellCamera(const host::CameraChoice& shell) {
        for (const auto& c : host::ListCameras()) {
            const std::string model = c.model.value_or("?");
            const std::string serial = c.serial.value_or("?");
            if ((shell.serial.empty() || shell.serial == serial) && (shell.model.empty() || shell.model == model)) {
                return {model, serial};
            }
        }
        // With no match in the list, the shell's own choice stands in and "?" fills the gaps: a
        // shell started with --serial 12 gives model "?" and serial "12", so a line with --serial
        // 12 still passes while one asking for a model is refused.
        return {shell.model.empty() ? "?" : shell.model, shell.serial.empty() ? "?" : shell.serial};
    }

    std::optional<host::CameraChoice> connected_;
};

class QuitVerb final : public Verb {
public:
    int Run(Context&) override { return kEndShell; }
};

class HelpVerb final : public Verb {
public:
    void Options(OptionSet& options) override { options.Positional("command", topic_, "A command", "COMMAND"); }

    int Run(Context& ctx) override {
        // A fresh parser, so that help describes the shell rather than itself.
        const CommandLine about(Mode::Shell);
        std::string text;
        // No topic gives the help of the whole shell; an unknown one is a usage failure, which
        // does not end the shell.
        if (topic_.empty()) {
            text = about.ShellHelp();
        } else {
            const auto help = about.CommandHelp(topic_);
            if (!help) {
                throw host::Failure(host::FailureKind::Usage, "no command " + host::Quoted(topic_) + " (try help)");
            }
            text = *help;
        }
        if (ctx.json) {
            ctx.fields["help"] = Trimmed(text);
        } else {
            ctx.console.Out(Trimmed(text));
        }
        return host::kExitOk;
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
