/*
 * Turns a line of words, from the program's arguments or the shell, into a chosen verb with its
 * option values filled in, or into help text or a one-line usage fault. The constructor builds one
 * CLI11 tree: the global options write into CommandLine's fields, and each verb registers its own
 * options on its subcommand through CommandOptions. Parse runs that tree and maps CLI11's
 * exceptions to a Parsed outcome. After a Run outcome, Chosen finds the verb whose subcommand was
 * parsed. The mode given at construction decides which verbs, options and help texts the tree
 * holds.
 */
#include "tools/cli/command_line.h"

#include "tools/cli/verbs/verbs.h"
#include "tools/host/failure.h"
#include "tools/host/library.h"
#include "tools/host/operations.h"
#include "tools/host/text.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <sstream>
#include <utility>

#ifndef TESSARIN_VERSION
#define TESSARIN_VERSION "0"
#endif

namespace cli {
namespace {

constexpr const char* kFooter = "--json, --trace, --model and --serial go before or after the command.\n"
                                "Exit status: 0 done, 1 the camera or its SDK refused, timed out or is not connected,\n"
                                "2 bad usage, 130 stopped by Ctrl-C.";
constexpr const char* kVerbFooter = "Also: --json, --trace, --model MODEL, --serial SERIAL (see tessarin --help).";

// A verb's declarations, one to one on its subcommand.
class CommandOptions final : public OptionSet {
public:
    explicit CommandOptions(CLI::App& command) : command_(command) {}

    // CLI11 keeps a reference to `into` and writes it during a later parse, so the variable must
    // outlive the parsing. This adapter need not: VerbSet::Add makes it as a local and drops it
    // once the verb has declared its options.
    void Option(const std::string& names, std::string& into, const std::string& about,
                const std::string& typeName) override {
        command_.add_option(names, into, about)->type_name(typeName);
    }

    void Flag(const std::string& names, bool& into, const std::string& about) override {
        command_.add_flag(names, into, about);
    }

    void Positional(const std::string& name, std::string& into, const std::string& about, const std::string& typeName,
                    Need need) override {
        CLI::Option* option = command_.add_option(name, into, about);
        // A missing required argument makes CLI11 throw RequiredError; UsageFault then builds its
        // message from the type name and description set here.
        if (need == Need::Required) {
            option->required();
        }
        option->type_name(typeName);
    }

    void Positional(const std::string& name, std::vector<std::string>& into, const std::string& about,
                    const std::string& typeName) override {
        command_.add_option(name, into, about)->type_name(typeName);
    }

private:
    CLI::App& command_;
};

// The verbs of one command line, each with the subcommand that chooses it.
class VerbSet {
public:
    explicit VerbSet(CLI::App& root) : root_(root) {}

    // A group of verbs such as "set" (set iso, set focus); one of them is required.
    CLI::App& Group(const std::string& name, const std::string& about) {
        CLI::App* group = root_.add_subcommand(name, about);
        // Exactly one: a bare "set" is a parse error, which UsageFault words as "set needs a
        // command". The group goes into commands_ only, as it has no verb of its own.
        group->require_subcommand(1);
        commands_.push_back(group);
        return *group;
    }

    CLI::App& Add(const std::string& name, const std::string& about, std::unique_ptr<Verb> verb) {
        return Add(root_, name, about, std::move(verb));
    }

    CLI::App& Add(CLI::App& group, const std::string& name, const std::string& about, std::unique_ptr<Verb> verb) {
        CLI::App* command = group.add_subcommand(name, about);
        CommandOptions options(*command);
        // Options binds to the Verb object itself. Moving the unique_ptr into verbs_ afterwards
        // leaves that object at the same address, so the bound references stay valid.
        verb->Options(options);
        commands_.push_back(command);
        verbs_.emplace_back(command, std::move(verb));
        return *command;
    }

    // Every subcommand added, groups included.
    const std::vector<CLI::App*>& Commands() const { return commands_; }

    // For "set iso" both set and iso count as parsed, but groups are not in verbs_, so only iso
    // can match.
    Verb& Chosen() const {
        for (const auto& [command, verb] : verbs_) {
            if (command->parsed()) {
                return *verb;
            }
        }
        // The app and its groups each require a subcommand, so a successful parse has a match
        // above; this answers a call made without one.
        throw host::Failure(host::FailureKind::Usage, "no command given");
    }

private:
    CLI::App& root_;
    std::vector<CLI::App*> commands_;
    std::vector<std::pair<CLI::App*, std::unique_ptr<Verb>>> verbs_;
};

// The verbs in the order help lists them.
void AddVerbs(VerbSet& verbs, Mode mode) {
    verbs.Add("list", "Count the attached cameras and name each one's model and serial with its position", MakeListVerb());
    verbs.Add("shoot", "Take pictures and wait until each one is downloaded", MakeShootVerb());
    verbs.Add("focus",
              "Half-press for half a second to focus, without a picture",
              MakeFocusVerb());
    verbs.Add("get", "Read raw camera settings: aperture, shutter, iso, focus (all when none named)", MakeGetVerb());
    CLI::App& set = verbs.Group("set", "Change a setting and wait until the camera confirms it");
    // kIsoLimit itself is excluded, so the help names the value just below it.
    verbs.Add(set, "iso",
              "Set the ISO value (1 to " + std::to_string(host::kIsoLimit - 1) + ", the camera's own encoding)",
              MakeSetIsoVerb());
    verbs.Add(set, "focus", "Set the focus mode", MakeSetFocusVerb());
    if (mode == Mode::Top) {
#if defined(TESSARIN_SERVE)
        verbs.Add("serve", "Serve a web page and a JSON API for the camera until stopped", MakeServeVerb());
#endif
#if defined(TESSARIN_RIG)
        verbs.Add("agent", "Hold one camera of a rig and shoot its takes, over an MQTT broker, until stopped",
                  MakeAgentVerb());
        CLI::App& rig = verbs.Group("rig", "Drive a rig of cameras, each held by its agent, over an MQTT broker");
        verbs.Add(rig, "shoot", "Fire a take on every camera at one moment and gather the pictures",
                  MakeRigShootVerb());
        verbs.Add(rig, "status", "List the rig's cameras and their states", MakeRigStatusVerb());
#if defined(TESSARIN_RIG_SERVE)
        verbs.Add(rig, "serve", "Serve a page over the rig: its cameras, a take button, the last take's pictures",
                  MakeRigServeVerb());
#endif
#endif
        verbs.Add("shell", "Keep one connection open and read commands, one per line", MakeShellVerb());
        verbs.Add("doctor", "Check the camera SDK library: every entry point Tessarin needs, found or missing",
                  MakeDoctorVerb());
    } else {
        verbs.Add("status", "Connected flag, captures and downloads counted since connecting", MakeStatusVerb());
        verbs.Add("quit", "Leave the shell (so does exit, or the end of input)", MakeQuitVerb()).alias("exit");
        verbs.Add("help", "List the commands, or describe one (help shoot)", MakeHelpVerb());
    }
    // Runs after the last Add so that groups and nested verbs get the footer too. It points to
    // "tessarin --help", so shell commands go without it; ShellHelp names the shared options
    // there.
    for (CLI::App* command : verbs.Commands()) {
        if (mode == Mode::Top) {
            command->footer(kVerbFooter);
        }
    }
}

// Each line-break character becomes one space and trailing spaces go: "a\r\nb\n" gives "a  b",
// with the inner double space kept.
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// "set iso", or "" for the top.
std::string PathOf(const CLI::App& app, const CLI::App* at) {
    std::string path;
    // Climbs from the innermost command, putting each parent's name in front: "iso", then "set
    // iso". The null test ends the climb if `at` does not lie under `app`.
    for (; at != nullptr && at != &app; at = at->get_parent()) {
        path = at->get_name() + (path.empty() ? "" : " " + path);
    }
    return path;
}

// A word with a leading dash that ParseSeconds accepts counts as a value, and so does a lone "-".
// UsageFault then treats them as stray words, not as unknown options.
bool LooksLikeOption(const std::string& word) {
    return word.size() > 1 && word.front() == '-' && !host::ParseSeconds(word);
}

// The name CLI11 puts before its own text ("--count: 1 required N missing").
std::string NameIn(const std::string& what) {
    // Stops at the first colon or space, whichever comes first. With neither, find_first_of gives
    // npos and the whole text is returned.
    const auto end = what.find_first_of(": ");
    return what.substr(0, end);
}

// The option a conversion fault is about: "Could not convert: --trace = x",
// or "--json: too many inputs for a flag".
std::string ConvertedName(const std::string& what) {
    constexpr std::string_view kCould = "Could not convert: ";
    if (what.starts_with(kCould)) {
        const std::string rest = what.substr(kCould.size());
        // "--trace = x" is cut to "--trace"; without " = " the whole rest is kept.
        return rest.substr(0, rest.find(" = "));
    }
    return NameIn(what);
}

// The subcommand the parse went deepest into, or the app itself.
const CLI::App* Deepest(const CLI::App& app) {
    const CLI::App* at = &app;
    // Called without a filter, get_subcommands returns only the subcommands that were parsed, so
    // "set iso" leads from the app to set to iso.
    while (!at->get_subcommands().empty()) {
        at = at->get_subcommands().front();
    }
    return at;
}

// CLI11's complaint in the tool's own words, on one line.
std::string UsageFault(const CLI::App& app, const CLI::ParseError& e) {
    // The order of the checks decides which fault is named when several apply: an unknown option
    // first, then a missing or unknown command, then a stray argument, and only then what the
    // exception's type says. The words CLI11 could not place are more telling than the exception,
    // which may only report a consequence of them.
    const CLI::App* at = Deepest(app);
    const std::string path = PathOf(app, at);
    const std::string where = path.empty() ? "" : " for " + path;
    // True gathers the unplaced words of the subcommands as well as the app's own.
    const auto rest = app.remaining(true);
    const auto option = std::find_if(rest.begin(), rest.end(), LooksLikeOption);
    if (option != rest.end()) {
        // Drops an attached value: "--speed=3" is reported as "--speed".
        const std::string name = option->substr(0, option->find('='));
        return "unknown option " + host::Quoted(name) + where;
    }
    // With a filter, get_subcommands returns the declared subcommands, parsed or not. Any found
    // here mean the parse stopped at the app or a group: "set foo" stops at set, and the answer
    // calls foo an unknown set command and offers iso and focus.
    const auto choices = at->get_subcommands([](const CLI::App*) { return true; });
    if (!choices.empty()) {
        std::string names;
        for (const auto* c : choices) {
            names += (names.empty() ? "" : ", ") + c->get_name();
        }
        const std::string whose = path.empty() ? "" : path + " ";
        if (!rest.empty()) {
            return "unknown " + whose + "command " + host::Quoted(rest.front()) + " (one of: " + names + ")";
        }
        return (path.empty() ? "a command is needed" : path + " needs a command") + " (one of: " + names + ")";
    }
    if (!rest.empty()) {
        return "unexpected argument " + host::Quoted(rest.front()) + where;
    }
    // CLI11 also throws RequiredError for a missing subcommand, but that case has returned above,
    // so a missing argument is left. The first required one without a value is named.
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
        for (const CLI::Option* o : at->get_options()) {
            if (o->get_required() && o->count() == 0) {
                return path + " needs " + o->get_type_name() + " (" + o->get_description() + ")";
            }
        }
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        const std::string what = e.what();
        // An option given twice: "--model: At Most 1 required but received 2".
        constexpr std::string_view kReceived = " required but received ";
        const auto received = what.find(kReceived);
        // These tests read CLI11's message wording, so they must be checked again whenever the
        // library's messages change. For the example above, the name is "--model" and the text
        // after kReceived is "2", giving "--model takes one value, not 2".
        if (received != std::string::npos && what.find(": At Most 1") != std::string::npos) {
            return NameIn(what) + " takes one value, not " + what.substr(received + kReceived.size());
        }
        return what.find("flag override") != std::string::npos ? NameIn(what) + " takes no value"
                                                               : NameIn(what) + " needs a value";
    }
    // Every option declared here stores into strings, which take any text, so a conversion can
    // fail only on a flag.
    if (dynamic_cast<const CLI::ConversionError*>(&e) != nullptr) {
        return ConvertedName(e.what()) + " takes no value";
    }
    return OneLine(e.what());
}

// Searches the raw words because a parse that threw may not have set the json field. Only the
// exact word counts, not "--json=true".
bool AsksForJson(const std::vector<std::string>& words) {
    return std::find(words.begin(), words.end(), "--json") != words.end();
}

} // namespace

struct CommandLine::Parser {
    explicit Parser(Mode mode)
        : app(mode == Mode::Top ? "Remote control of a camera through Tessarin."
                                : "Commands of the tessarin shell, one per line.",
              mode == Mode::Top ? "tessarin" : ""),
          verbs(app) {}

    // Must stay ahead of verbs, which holds a reference to it and pointers to its subcommands:
    // members are built in this order and destroyed in reverse.
    CLI::App app;
    VerbSet verbs;
};

CommandLine::CommandLine(Mode mode) : parser_(std::make_unique<Parser>(mode)) {
    CLI::App& app = parser_->app;
    app.require_subcommand(1);
    // Subcommands copy this setting when they are created, so it has to come before AddVerbs.
    // Without it, "shoot --json" would be an unknown option of shoot.
    app.fallthrough();
    if (mode == Mode::Top) {
        app.footer(kFooter);
        // Says which camera SDK the library would load and what it is, without loading the library
        // (an SDK file without a version resource is opened to look for the simulator's marker).
        app.set_version_flag("--version", [] { return "tessarin " TESSARIN_VERSION "\n" + host::SdkSummary(); });
        app.add_option("--sdk", sdk,
                       "The camera SDK library to use or check (default: the one beside the library, " +
                           std::string(host::SdkFileName()) + ")")
            ->type_name("FILE");
    }
    // CLI11 holds these fields by reference and writes them during Parse, so the CommandLine must
    // stay where it was built.
    app.add_flag("--json", json, "Machine-readable output: one JSON object per command");
    app.add_flag("--trace", trace, "Print the library's trace lines to stderr as they arrive");
    app.add_option("--model", model,
                   mode == Mode::Top ? "Connect to the first camera of this model (default: the first camera)"
                                     : "Run only if the shell's camera is of this model")
        ->type_name("MODEL");
    app.add_option("--serial", serial,
                   mode == Mode::Top ? "Connect to the camera with this serial number (tessarin list shows them)"
                                     : "Run only if the shell's camera has this serial number")
        ->type_name("SERIAL");
    AddVerbs(parser_->verbs, mode);
}

// Defined here because unique_ptr needs the complete Parser to destroy it, and the header only
// declares that type.
CommandLine::~CommandLine() = default;

Parsed CommandLine::Parse(int argc, char** argv) {
    CLI::App& app = parser_->app;
    try {
        // Help and version requests arrive as CLI::Success, which derives from ParseError, so its
        // handler must come first or they would be answered as usage faults. app.exit writes the
        // requested text into `out` and returns the status.
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        std::ostringstream out;
        const int status = app.exit(e, out);
        return {Parsed::Outcome::Help, out.str(), false, status};
    } catch (const CLI::ParseError& e) {
        // Skips the program's name; with argc 0 the min keeps the range empty.
        const std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
        return {Parsed::Outcome::Fault, UsageFault(app, e), AsksForJson(words), 0};
    }
    return {};
}

Parsed CommandLine::Parse(const std::string& line) {
    CLI::App& app = parser_->app;
    try {
        // False says that the line does not begin with a program name. The handlers split it with
        // CLI11's own split_up, so quoted words are divided as the parser divides them.
        app.parse(line, false);
    } catch (const CLI::Success&) {
        // The shell has no --version, so Success here means help was asked for: at the top it is
        // ShellHelp, after "set iso" it is that command's own.
        const CLI::App* at = Deepest(app);
        return {Parsed::Outcome::Help, at == &app ? ShellHelp() : at->help(), AsksForJson(CLI::detail::split_up(line)),
                host::kExitOk};
    } catch (const CLI::ParseError& e) {
        return {Parsed::Outcome::Fault, UsageFault(app, e), AsksForJson(CLI::detail::split_up(line)), 0};
    }
    return {};
}

Verb& CommandLine::Chosen() const {
    return parser_->verbs.Chosen();
}

std::string CommandLine::ShellHelp() const {
    std::string out = "tessarin shell: one connection to the camera, one command per line.\n\nCommands:\n";
    std::size_t width = 0;
    // The filter accepts everything, so this lists all declared commands in the order AddVerbs
    // added them, not just those of the last parse.
    const auto commands = parser_->app.get_subcommands([](const CLI::App*) { return true; });
    for (const auto* c : commands) {
        width = std::max(width, c->get_name().size());
    }
    for (const auto* c : commands) {
        // Pads names so the descriptions line up: the longest is "status" with 6 letters, so
        // "list" gets 6 + 2 - 4 = 4 spaces. A group's verbs follow, indented to that same column.
        out += "  " + c->get_name() + std::string(width + 2 - c->get_name().size(), ' ') + c->get_description() + "\n";
        for (const auto* sub : c->get_subcommands([](const CLI::App*) { return true; })) {
            out += "  " + std::string(width + 2, ' ') + c->get_name() + " " + sub->get_name() + ": " +
                   sub->get_description() + "\n";
        }
    }
    out += "\nEvery line also takes --json (answer in JSON), --trace (the library's trace lines)\n"
           "--model MODEL and --serial SERIAL (run only if the shell's camera is that one).\n"
           "help COMMAND shows a command's options. Ctrl-C stops the running command.\n";
    return out;
}

std::optional<std::string> CommandLine::CommandHelp(const std::string& name) const {
    try {
        // Looks among the top-level commands only: "set" is found, "iso" is not, and CLI11 reports
        // a miss by throwing OptionNotFound.
        return parser_->app.get_subcommand(name)->help();
    } catch (const CLI::OptionNotFound&) {
        return std::nullopt;
    }
}

} // namespace cli
