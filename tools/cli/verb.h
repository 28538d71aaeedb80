// A verb of the command line: its options, a check that runs before the camera
// is touched (so bad usage costs no connect), and the run. A new verb is a file
// in verbs/ and one line in AddVerbs (command_line.cpp).
#pragma once

#include "tools/cli/options.h"
#include "tools/host/answer.h"
#include "tools/host/connection.h"
#include "tools/host/console.h"
#include "tools/host/download_feed.h"
#include "tools/host/trace_tap.h"

#include <atomic>
#include <string>

namespace cli {

using host::Json;

struct Context {
    host::Console& console;
    host::TraceTap& trace;
    // The camera's downloads, each with the press it belongs to.
    host::DownloadFeed& feed;
    // Whether trace lines are echoed to stderr now (--trace).
    std::atomic<bool>& echoTrace;
    bool json = false;
    // The verb's own fields of the JSON answer, filled as the run goes so that
    // a failure still tells what was done before it.
    Json& fields;
    // The --model and --serial the connection was made with (both "" for the first camera).
    host::CameraChoice camera;
};

// Where a command line comes from: the program's arguments, or a shell line.
enum class Mode { Top, Shell };

// What a run returns to end the shell.
constexpr int kEndShell = -1;

class Verb {
public:
    virtual ~Verb() = default;
    // Declares the verb's own options and arguments.
    virtual void Options(OptionSet& /*options*/) {}
    // Checks the arguments and readies what the run needs; throws
    // Failure(Usage) naming the fault.
    virtual void Prepare() {}
    // Whether the run needs a connection; without one it has the SDK only.
    virtual bool Connects() const { return true; }
    // Whether the run calls the library (all but doctor, which checks what it needs).
    virtual bool UsesLibrary() const { return true; }
    // Whether the command answers as a whole (the shell answers per line).
    virtual bool Answers() const { return true; }
    // Text output goes to the console when !ctx.json; JSON output is only ctx.fields.
    virtual int Run(Context& ctx) = 0;
};

// Runs a chosen verb and answers for it: with ctx.json one JSON object on
// stdout, and a failure as one line on stderr, `prefix` before it.
// Returns the exit status, or kEndShell.
int RunAndAnswer(Verb& verb, Context& ctx, const std::string& prefix);

// Answers for a failure, also one outside any verb's run (bad usage, no
// connection): the line on stderr (`hint` after it), and with `json` the
// failure object with `fields`. Returns the failure's exit status.
int AnswerFailure(host::Console& console, bool json, const host::Failure& failure, const Json& fields,
                  const std::string& prefix, const std::string& hint = "");

} // namespace cli
