// tessarin: a command-line host for the Tessarin library.
#include "camera.h"
#include "commands.h"
#include "console.h"
#include "text.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>
#define TESSARIN_STDIN_IS_TTY() (_isatty(_fileno(stdin)) != 0)
#else
#include <unistd.h>
#define TESSARIN_STDIN_IS_TTY() (isatty(fileno(stdin)) != 0)
#endif

#ifndef TESSARIN_VERSION
#define TESSARIN_VERSION "0"
#endif

namespace cli {
namespace {

enum class Mode { Top, Shell };

// Everything the command line can say; checked by the plan_* functions.
struct Args {
    bool json = false;
    bool trace = false;
    std::string model;
    std::string count = "1";
    std::string interval = "0";
    std::string timeout = "15";
    std::string save_dir = "photos";
    bool mf = false;
    std::vector<std::string> properties;
    std::string iso;
    std::string focus_mode;
    std::string help_topic;
};

struct Verbs {
    CLI::App* list = nullptr;
    CLI::App* shoot = nullptr;
    CLI::App* focus = nullptr;
    CLI::App* get = nullptr;
    CLI::App* set_iso = nullptr;
    CLI::App* set_focus = nullptr;
    CLI::App* shell = nullptr;
    CLI::App* status = nullptr;
    CLI::App* quit = nullptr;
    CLI::App* help = nullptr;
};

constexpr const char* kFooter = "Exit status: 0 done, 1 the camera or its SDK refused or timed out, 2 bad usage.";

std::unique_ptr<CLI::App> make_app(Args& a, Verbs& v, Mode mode) {
    auto app = std::make_unique<CLI::App>(mode == Mode::Top ? "Remote control of a camera through Tessarin."
                                                            : "Commands of the tessarin shell, one per line.",
                                          mode == Mode::Top ? "tessarin" : "");
    app->require_subcommand(1);
    app->fallthrough();
    if (mode == Mode::Top) {
        app->footer(kFooter);
    }
    app->add_flag("--json", a.json, "Machine-readable output (one JSON object per command)");
    if (mode == Mode::Top) {
        app->set_version_flag("--version", "tessarin " TESSARIN_VERSION);
        app->add_flag("--trace", a.trace, "Print the library's trace lines to stderr as they arrive");
    }
    const auto add_model = [&a, mode](CLI::App* sub) {
        if (mode == Mode::Top) {
            sub->add_option("--model", a.model, "Connect to the first camera of this model (default: the first camera)")
                ->type_name("MODEL");
        }
    };

    v.list = app->add_subcommand("list", "Count the attached cameras and name each model with its position");

    v.shoot = app->add_subcommand("shoot", "Take pictures and wait until each one is downloaded");
    add_model(v.shoot);
    v.shoot->add_option("--count,-n", a.count, "Number of pictures (default 1)")->type_name("N");
    v.shoot->add_option("--interval", a.interval, "Seconds to wait between a download and the next shot (default 0)")
        ->type_name("SECONDS");
    v.shoot->add_flag("--mf", a.mf, "Shoot without the autofocus half-press (manual focus)");
    v.shoot->add_option("--save-dir", a.save_dir, "Folder for the pictures, created when missing (default ./photos)")
        ->type_name("DIR");
    v.shoot->add_option("--timeout", a.timeout, "Seconds to wait for each download (default 15)")->type_name("SECONDS");

    v.focus = app->add_subcommand("focus", "Half-press for 500 ms to focus, without a picture");
    add_model(v.focus);

    v.get = app->add_subcommand("get", "Read raw camera settings: aperture, shutter, iso, focus (all when none named)");
    add_model(v.get);
    v.get->add_option("property", a.properties, "aperture, shutter, iso or focus")->type_name("PROPERTY");

    CLI::App* set = app->add_subcommand("set", "Change a setting and wait until the camera confirms it");
    set->require_subcommand(1);
    add_model(set);
    v.set_iso = set->add_subcommand("iso", "Set the ISO value (1 to 16777214, the camera's own encoding)");
    v.set_iso->add_option("iso", a.iso, "ISO value")->required()->type_name("N");
    v.set_focus = set->add_subcommand("focus", "Set the focus mode");
    v.set_focus->add_option("mode", a.focus_mode, "af (autofocus) or mf (manual)")->required()->type_name("af|mf");

    if (mode == Mode::Top) {
        v.shell = app->add_subcommand("shell", "Keep one connection open and read commands from stdin, one per line");
        add_model(v.shell);
    } else {
        v.status = app->add_subcommand("status", "Connected flag, captures and downloads counted since connecting");
        v.quit = app->add_subcommand("quit", "Leave the shell")->alias("exit");
        v.help = app->add_subcommand("help", "List the commands, or describe one (help shoot)");
        v.help->add_option("command", a.help_topic, "A command")->type_name("COMMAND");
    }
    return app;
}

// CLI11 says what is wrong in its own words; make it one line.
std::string one_line(std::string text) {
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

// Say which command was missing or not known, in the tool's own words.
std::string usage_fault(const CLI::App& app, const CLI::ParseError& e) {
    const CLI::App* at = &app;
    while (!at->get_subcommands().empty()) {
        at = at->get_subcommands().front();
    }
    const auto choices = at->get_subcommands([](const CLI::App*) { return true; });
    if (choices.empty() || !at->get_subcommands().empty()) {
        return one_line(e.what());
    }
    std::string names;
    for (const auto* c : choices) {
        names += (names.empty() ? "" : ", ") + c->get_name();
    }
    const std::string whose = at == &app ? "" : at->get_name() + " ";
    const auto rest = app.remaining(true);
    if (!rest.empty() && !rest.front().empty() && rest.front().front() != '-') {
        return "unknown " + whose + "command \"" + rest.front() + "\" (one of: " + names + ")";
    }
    return (whose.empty() ? "a command is needed" : whose + "needs a command") + " (one of: " + names + ")";
}

int run_verb(Context& ctx, const Args& a, const Verbs& v) {
    if (v.list->parsed()) {
        return run_list(ctx);
    }
    if (v.shoot->parsed()) {
        return run_shoot(ctx, plan_shoot(a.count, a.interval, a.timeout, a.mf, a.save_dir));
    }
    if (v.focus->parsed()) {
        return run_focus(ctx);
    }
    if (v.get->parsed()) {
        return run_get(ctx, plan_get(a.properties));
    }
    if (v.set_iso->parsed()) {
        return run_set_iso(ctx, plan_iso(a.iso));
    }
    if (v.set_focus->parsed()) {
        return run_set_focus(ctx, plan_focus_mode(a.focus_mode));
    }
    if (v.status != nullptr && v.status->parsed()) {
        return run_status(ctx);
    }
    throw Failure(kExitUsage, "no command given");
}

// Bad usage is found before the camera is touched.
void check_args(const Args& a, const Verbs& v) {
    if (v.shoot->parsed()) {
        plan_shoot(a.count, a.interval, a.timeout, a.mf, a.save_dir);
    } else if (v.get->parsed()) {
        plan_get(a.properties);
    } else if (v.set_iso->parsed()) {
        plan_iso(a.iso);
    } else if (v.set_focus->parsed()) {
        plan_focus_mode(a.focus_mode);
    }
}

// One shell line. Returns its exit status, or -1 when the shell should end.
int shell_line(Context& ctx, const std::string& line) {
    Args a;
    Verbs v;
    auto app = make_app(a, v, Mode::Shell);
    try {
        app->parse(line, false);
    } catch (const CLI::Success&) {
        std::cout << app->help() << std::flush;
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        ctx.console.note("error: " + usage_fault(*app, e) + " (try help)");
        return kExitUsage;
    }
    if (v.quit->parsed()) {
        return -1;
    }
    if (v.help->parsed()) {
        // A fresh parser, so that help describes the shell rather than itself.
        Args unused;
        Verbs fresh;
        const auto about = make_app(unused, fresh, Mode::Shell);
        if (a.help_topic.empty()) {
            std::cout << about->help() << std::flush;
            return kExitOk;
        }
        try {
            std::cout << about->get_subcommand(a.help_topic)->help() << std::flush;
            return kExitOk;
        } catch (const CLI::OptionNotFound&) {
            ctx.console.note("error: no command \"" + a.help_topic + "\" (try help)");
            return kExitUsage;
        }
    }
    Context line_ctx{ctx.console, ctx.trace, a.json};
    try {
        return run_verb(line_ctx, a, v);
    } catch (const Failure& f) {
        ctx.console.note("error: " + std::string(f.what()));
        return f.code();
    }
}

bool blank(const std::string& line) {
    const auto first = line.find_first_not_of(" \t");
    return first == std::string::npos || line[first] == '#';
}

int run_shell(Context& ctx) {
    const bool prompt = TESSARIN_STDIN_IS_TTY();
    int worst = kExitOk;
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
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (blank(line)) {
            continue;
        }
        const int code = shell_line(ctx, line);
        if (code < 0) {
            break;
        }
        worst = std::max(worst, code);
    }
    return worst;
}

int run(int argc, char** argv) {
    Args a;
    Verbs v;
    auto app = make_app(a, v, Mode::Top);
    try {
        app->parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app->exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "tessarin: %s (see tessarin --help)\n", usage_fault(*app, e).c_str());
        return kExitUsage;
    }
    check_args(a, v);

    Console console;
    TraceTap trace(console, a.trace);
    Context ctx{console, trace, a.json};
    const Sdk sdk;
    if (v.list->parsed()) {
        return run_list(ctx);
    }
    const Connection connection(console, a.model);
    if (v.shell->parsed()) {
        return run_shell(ctx);
    }
    return run_verb(ctx, a, v);
}

} // namespace
} // namespace cli

#if defined(_WIN32)
// The narrow argv is in the ANSI code page; the tool speaks UTF-8 throughout.
static std::vector<std::string> utf8_arguments() {
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> out;
    for (int i = 0; wide != nullptr && i < n; ++i) {
        out.push_back(cli::to_utf8(wide[i]));
    }
    LocalFree(wide);
    return out;
}
#endif

int main(int argc, char** argv) {
    try {
#if defined(_WIN32)
        SetConsoleOutputCP(CP_UTF8);
        std::vector<std::string> args = utf8_arguments();
        std::vector<char*> pointers;
        for (auto& a : args) {
            pointers.push_back(a.data());
        }
        if (!pointers.empty()) {
            argc = static_cast<int>(pointers.size());
            argv = pointers.data();
        }
#endif
        return cli::run(argc, argv);
    } catch (const cli::Failure& f) {
        std::fprintf(stderr, "tessarin: %s\n", f.what());
        return f.code();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessarin: unexpected failure: %s\n", e.what());
        return cli::kExitCamera;
    } catch (...) {
        std::fprintf(stderr, "tessarin: unexpected failure\n");
        return cli::kExitCamera;
    }
}
