/*
 * Builds the tree of subcommands on the parser and keeps each Verb beside the subcommand that
 * selects it. Add has to run before parsing, because it declares the verb's options; Chosen is for
 * afterwards and returns a reference to a verb the set still owns.
 */
#include "verb.h"

#include "failure.h"

#include <CLI/CLI.hpp>

namespace cli {

VerbSet::VerbSet(CLI::App& root, Mode mode, std::string& model) : root_(root), mode_(mode), model_(model) {}

void VerbSet::AddModel(CLI::App& command) {
    if (mode_ == Mode::Top) {
        command.add_option("--model", model_, "Connect to the first camera of this model (default: the first camera)")
            ->type_name("MODEL");
    }
}

CLI::App& VerbSet::Group(const std::string& name, const std::string& about) {
    CLI::App* group = root_.add_subcommand(name, about);
    group->require_subcommand(1);
    AddModel(*group);
    return *group;
}

CLI::App& VerbSet::Add(const std::string& name, const std::string& about, std::unique_ptr<Verb> verb) {
    return Add(root_, name, about, std::move(verb));
}

CLI::App& VerbSet::Add(CLI::App& group, const std::string& name, const std::string& about, std::unique_ptr<Verb> verb) {
    CLI::App* command = group.add_subcommand(name, about);
    // The addresses are compared: a verb inside a group gets no --model here, since Group has put
    // it on the group command.
    if (&group == &root_ && verb->Connects()) {
        AddModel(*command);
    }
    verb->Options(*command);
    // Options ran first because the move leaves the local pointer null.
    verbs_.emplace_back(command, std::move(verb));
    return *command;
}

Verb& VerbSet::Chosen() const {
    for (const auto& [command, verb] : verbs_) {
        if (command->parsed()) {
            return *verb;
        }
    }
    throw host::Failure(host::kExitUsage, "no command given");
}

} // namespace cli
