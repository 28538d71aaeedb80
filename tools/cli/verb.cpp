/*
 * Turns the end of a verb's run into an exit status and its output: RunAndAnswer prints the
 * collected fields on success and passes failures to AnswerFailure, which reports them with
 * whatever fields were filled by then.
 */
#include "tools/cli/verb.h"

#include "tools/host/failure.h"

#include <cstdio>
#include <filesystem>

namespace cli {

int AnswerFailure(host::Console& console, bool json, const host::Failure& failure, const Json& fields,
                  const std::string& prefix, const std::string& hint) {
    console.Clear();
    console.Note(prefix + failure.what() + hint);
    if (json) {
        console.Out(host::Line(host::FailedAnswer(failure, fields, true)));
    }
    return failure.Code();
}

int RunAndAnswer(Verb& verb, Context& ctx, const std::string& prefix) {
    try {
        const int code = verb.Run(ctx);
        if (ctx.json && verb.Answers()) {
            ctx.console.Out(host::Line(host::Answer(ctx.fields)));
        }
        return code;
    } catch (const host::Failure& f) {
        return AnswerFailure(ctx.console, ctx.json, f, ctx.fields, prefix);
    } catch (const std::filesystem::filesystem_error& e) {
        // Recast as an Io failure, so a filesystem error gets the same answer format and exit
        // path.
        return AnswerFailure(ctx.console, ctx.json, host::Failure(host::FailureKind::Io, e.what()), ctx.fields, prefix);
    }
}

} // namespace cli
