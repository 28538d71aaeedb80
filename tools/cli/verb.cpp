#include "tools/cli/verb.h"

#include "tools/host/failure.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>

namespace cli {

VerbSet::VerbSet(CLI::App& root) : root_(root) {}

CLI::App& VerbSet::Group(const std::string& name, const std::string& about) {
    CLI::App* group = root_.add_subcommand(name, about);
    group->require_subcommand(1);
    commands_.push_back(group);
    return *group;
}

CLI::App& VerbSet::Add(const std::string& name, const std::string& about, std::unique_ptr<Verb> verb) {
    return Add(root_, name, about, std::move(verb));
}

CLI::App& VerbSet::Add(CLI::App& group, const std::string& name, const std::string& about, std::unique_ptr<Verb> verb) {
    CLI::App* command = group.add_subcommand(name, about);
    verb->Options(*command);
    commands_.push_back(command);
    verbs_.emplace_back(command, std::move(verb));
    return *command;
}

Verb& VerbSet::Chosen() const {
    for (const auto& [command, verb] : verbs_) {
        if (command->parsed()) {
            return *verb;
        }
    }
    throw host::Failure(host::FailureKind::Usage, "no command given");
}

int AnswerFailure(host::Console& console, bool json, const host::Failure& failure, const Json& fields,
                  const std::string& prefix, const std::string& hint) {
    console.Clear();
    console.Note(prefix + failure.what() + hint);
    if (json) {
        console.Out(host::Line(host::FailedAnswer(failure, fields)));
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
        return AnswerFailure(ctx.console, ctx.json, host::Failure(host::FailureKind::Io, e.what()), ctx.fields, prefix);
    }
}

} // namespace cli
