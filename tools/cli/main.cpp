// tessarin: a command-line host for the Tessarin library.
#include "tools/cli/command_line.h"
#include "tools/host/connection.h"
#include "tools/host/download_feed.h"
#include "tools/host/failure.h"
#include "tools/host/interrupt.h"
#include "tools/host/library.h"
#include "tools/host/text.h"

#include <atomic>
#include <cstdio>
#include <optional>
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

constexpr const char* kPrefix = "tessarin: ";

// Works in two stages: first whatever can be refused without a camera, from parsing to loading the
// library, then the SDK, the connection and the verb. A host::Failure in either try block becomes
// the command's answer; other exceptions pass on to main.
int Run(int argc, char** argv) {
    host::Console console;
    CommandLine commandLine(Mode::Top);
    const Parsed parsed = commandLine.Parse(argc, argv);
    if (parsed.outcome == Parsed::Outcome::Help) {
        std::fputs(parsed.text.c_str(), stdout);
        return parsed.status;
    }
    if (parsed.outcome == Parsed::Outcome::Fault) {
        // commandLine.json is not relied on after a failed parse; parsed.json comes from the raw
        // words.
        return AnswerFailure(console, parsed.json, host::Failure(host::FailureKind::Usage, parsed.text), Json::object(),
                             kPrefix, " (see tessarin --help)");
    }
    const bool json = commandLine.json;
    // Declared outside both try blocks so that either handler can still report what was gathered
    // before the fault.
    Json fields = Json::object();
    // Bad usage is found before the camera is touched.
    Verb& verb = commandLine.Chosen();
    try {
        verb.Prepare();
        // A camera choice would have no effect on a verb that does not connect, so it is refused
        // instead of being ignored.
        if (!verb.Connects() && !commandLine.model.empty()) {
            throw host::Failure(host::FailureKind::Usage, "--model is for commands that connect to a camera");
        }
        if (!verb.Connects() && !commandLine.serial.empty()) {
            throw host::Failure(host::FailureKind::Usage, "--serial is for commands that connect to a camera");
        }
        if (!commandLine.model.empty() && !commandLine.serial.empty()) {
            throw host::Failure(host::FailureKind::Usage, "--model and --serial each choose the camera: give one");
        }
        // The choice of SDK file has to be made before the library is loaded below.
        if (!commandLine.sdk.empty()) {
            host::UseSdk(host::PathFromUtf8(commandLine.sdk));
        }
        if (verb.UsesLibrary()) {
            host::LoadLibraryOrFail();
        }
    } catch (const host::Failure& f) {
        return AnswerFailure(console, json, f, fields, kPrefix);
    }

    // The callback reads this by reference for each line, so a later change applies from the next
    // line on. It is atomic so that one thread may set it while another delivers trace lines.
    std::atomic<bool> echo{commandLine.trace};
    host::TraceTap trace([&console, &echo](const std::string& line) {
        if (echo) {
            console.Note("trace: " + line);
        }
    });
    host::DownloadFeed feed;
    const host::CameraChoice camera{commandLine.model, commandLine.serial};
    Context ctx{console, trace, feed, echo, json, fields, camera};
    // In place before connecting, and outlives the connection and the SDK, so Ctrl-C is caught
    // during their setup and teardown.
    const host::InterruptCatcher interrupts;
    try {
        // Declared before the connection so that it is destroyed after it. Both are gone by the
        // time the handler below answers a failure.
        std::optional<host::Sdk> sdk;
        if (verb.UsesLibrary()) {
            sdk.emplace();
        }
        std::optional<host::Connection> connection;
        if (verb.Connects()) {
            connection.emplace(console, camera);
            // A Ctrl-C that came while connecting is acted on here, before the verb starts.
            host::StopIfInterrupted();
        }
        return RunAndAnswer(verb, ctx, kPrefix);
    } catch (const host::Failure& f) {
        return AnswerFailure(console, json, f, fields, kPrefix);
    }
}

} // namespace
} // namespace cli

#if defined(_WIN32)
// The narrow argv is in the ANSI code page; the tool speaks UTF-8 throughout.
static std::vector<std::string> Utf8Arguments() {
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> out;
    // CommandLineToArgvW returns null on failure; the list then stays empty and main keeps the
    // argv it was given. The result is a single block, so one LocalFree releases it all.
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
        // These point into the strings of args, so both vectors must live until Run returns and
        // args must not change meanwhile. There is no null pointer after the last entry: readers
        // have to go by argc.
        std::vector<char*> pointers;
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
        // Reached by a Failure thrown outside Run's try blocks, such as one from Chosen.
        std::fprintf(stderr, "tessarin: %s\n", f.what());
        return f.Code();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessarin: unexpected failure: %s\n", e.what());
        return host::kExitCamera;
    } catch (...) {
        std::fprintf(stderr, "tessarin: unexpected failure\n");
        return host::kExitCamera;
    }
}
