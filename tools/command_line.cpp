/*
 * Builds the CLI11 command tree, either for the program's own arguments or for one line of the
 * shell, and words the complaint when a command is missing or unknown. The constructor sets the
 * global rules and options first and then lets AddVerbs register the commands that fit the mode.
 * UsageFault works on the same tree after a failed parse.
 */
#include "command_line.h"

#include "verbs/verbs.h"

#ifndef TESSARIN_VERSION
// Must be a string literal, since --version joins it to "tessarin " by placing the two side by
// side.
#define TESSARIN_VERSION "0"
#endif

namespace cli {
namespace {

constexpr const char* kFooter = "Exit status: 0 done, 1 the camera or its SDK refused or timed out, 2 bad usage.";

// The verbs in the order help lists them.
void AddVerbs(VerbSet& verbs, Mode mode) {
    verbs.Add("list", "Count the attached cameras and name each model with its position", MakeListVerb());
    verbs.Add("shoot", "Take pictures and wait until each one is downloaded", MakeShootVerb());
    verbs.Add("focus", "Half-press for 500 ms to focus, without a picture", MakeFocusVerb());
    verbs.Add("get", "Read raw camera settings: aperture, shutter, iso, focus (all when none named)", MakeGetVerb());
    // A group is a command with commands below it, so these two are typed as "set iso" and "set
    // focus".
    CLI::App& set = verbs.Group("set", "Change a setting and wait until the camera confirms it");
    verbs.Add(set, "iso", "Set the ISO value (1 to 16777214, the camera's own encoding)", MakeSetIsoVerb());
    verbs.Add(set, "focus", "Set the focus mode", MakeSetFocusVerb());
    // The shell verb exists only at the top, so a shell line cannot open another shell. status,
    // quit and help exist only inside the shell.
    if (mode == Mode::Top) {
#if defined(TESSARIN_SERVE)
        verbs.Add("serve", "Serve a web page and a JSON API for the camera until stopped", MakeServeVerb());
#endif
        verbs.Add("shell", "Keep one connection open and read commands from stdin, one per line", MakeShellVerb());
    } else {
        verbs.Add("status", "Connected flag, captures and downloads counted since connecting", MakeStatusVerb());
        verbs.Add("quit", "Leave the shell", MakeQuitVerb()).alias("exit");
        verbs.Add("help", "List the commands, or describe one (help shoot)", MakeHelpVerb());
    }
}

// CLI11 says what is wrong in its own words; make it one line.
std::string OneLine(std::string text) {
    // Line breaks become spaces and the trailing ones are then dropped: "a\nb\n" gives "a b".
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

} // namespace

// verbs is built from app and model, so the struct has to declare both ahead of it.
CommandLine::CommandLine(Mode mode)
    : app(mode == Mode::Top ? "Remote control of a camera through Tessarin."
                            : "Commands of the tessarin shell, one per line.",
          mode == Mode::Top ? "tessarin" : ""),
      verbs(app, mode, model) {
    app.require_subcommand(1);
    // Lets a command pass options it does not know up to the parent, so "list --json" works like
    // "--json list". Set before AddVerbs, because CLI11 subcommands inherit this when they are
    // created.
    app.fallthrough();
    if (mode == Mode::Top) {
        app.footer(kFooter);
    }
    app.add_flag("--json", json, "Machine-readable output (one JSON object per command)");
    if (mode == Mode::Top) {
        app.set_version_flag("--version", "tessarin " TESSARIN_VERSION);
        app.add_flag("--trace", trace, "Print the library's trace lines to stderr as they arrive");
    }
    AddVerbs(verbs, mode);
}

// Say which command was missing or not known, in the tool's own words.
std::string UsageFault(const CLI::App& app, const CLI::ParseError& e) {
    const CLI::App* at = &app;
    // Follows the commands that were recognised down to the deepest one: for "set foo" it stops at
    // set.
    while (!at->get_subcommands().empty()) {
        at = at->get_subcommands().front();
    }
    // With a filter, CLI11 returns the commands that are defined here and not those that were
    // parsed.
    const auto choices = at->get_subcommands([](const CLI::App*) { return true; });
    if (choices.empty() || !at->get_subcommands().empty()) {
        return OneLine(e.what());
    }
    std::string names;
    for (const auto* c : choices) {
        names += (names.empty() ? "" : ", ") + c->get_name();
    }
    const std::string whose = at == &app ? "" : at->get_name() + " ";
    const auto rest = app.remaining(true);
    // A leftover word is taken for a mistyped command: "set foo" gives unknown set command "foo"
    // (one of: iso, focus). A leftover starting with a dash is an option, so the message below
    // says that a command is needed.
    if (!rest.empty() && !rest.front().empty() && rest.front().front() != '-') {
        return "unknown " + whose + "command \"" + rest.front() + "\" (one of: " + names + ")";
    }
    return (whose.empty() ? "a command is needed" : whose + "needs a command") + " (one of: " + names + ")";
}

} // namespace cli
