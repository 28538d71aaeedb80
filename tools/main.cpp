// tessarin: a command-line host for the Tessarin library.
#include "command_line.h"
#include "connection.h"
#include "failure.h"
#include "text.h"

#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>
#endif

namespace cli {
namespace {

// Parses, prepares the verb, then builds what it runs in. The locals are destroyed in reverse, so
// their order matters: the connection goes before the SDK, the SDK before the trace tap, and the
// console last because the echo refers to it.
int Run(int argc, char** argv) {
    CommandLine commandLine(Mode::Top);
    try {
        commandLine.app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // Success, thrown for --help and the like, derives from ParseError in CLI11, so it has to
        // be caught first.
        return commandLine.app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "tessarin: %s (see tessarin --help)\n", UsageFault(commandLine.app, e).c_str());
        return host::kExitUsage;
    }
    // Bad usage is found before the camera is touched.
    Verb& verb = commandLine.verbs.Chosen();
    verb.Prepare();

    host::Console console;
    host::TraceTap::Echo echo;
    if (commandLine.trace) {
        echo = [&console](const std::string& line) { console.Note("trace: " + line); };
    }
    // Set up before the SDK object so that trace text from its start and its end reaches the tap.
    host::TraceTap trace(echo);
    Context ctx{console, trace, commandLine.json};
    const host::Sdk sdk;
    if (!verb.Connects()) {
        return verb.Run(ctx);
    }
    const host::Connection connection(console, commandLine.model);
    return verb.Run(ctx);
}

} // namespace
} // namespace cli

#if defined(_WIN32)
// The narrow argv is in the ANSI code page; the tool speaks UTF-8 throughout.
static std::vector<std::string> Utf8Arguments() {
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> out;
    // CommandLineToArgvW gives null on failure; the list then stays empty and main keeps the
    // narrow argv it was given.
    for (int i = 0; wide != nullptr && i < n; ++i) {
        out.push_back(host::ToUtf8(wide[i]));
    }
    LocalFree(wide);
    return out;
}
#endif

int main(int argc, char** argv) {
    try {
#if defined(_WIN32)
        SetConsoleOutputCP(CP_UTF8);
        std::vector<std::string> args = Utf8Arguments();
        std::vector<char*> pointers;
        // Taken by reference: the pointers lead into the strings of args, which must stay alive
        // and unchanged until Run returns.
        for (auto& a : args) {
            pointers.push_back(a.data());
        }
        if (!pointers.empty()) {
            argc = static_cast<int>(pointers.size());
            argv = pointers.data();
        }
#endif
        return cli::Run(argc, argv);
    } catch (const host::Failure& f) {
        std::fprintf(stderr, "tessarin: %s\n", f.what());
        // A Failure brings its own exit status; other exceptions end with kExitCamera.
        return f.Code();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessarin: unexpected failure: %s\n", e.what());
        return host::kExitCamera;
    } catch (...) {
        std::fprintf(stderr, "tessarin: unexpected failure\n");
        return host::kExitCamera;
    }
}
