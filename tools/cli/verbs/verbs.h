// Every verb, one file each; AddVerbs (command_line.cpp) lists them.
#pragma once

#include "tools/cli/verb.h"

#include <memory>

namespace cli {

std::unique_ptr<Verb> MakeListVerb();
std::unique_ptr<Verb> MakeShootVerb();
std::unique_ptr<Verb> MakeFocusVerb();
std::unique_ptr<Verb> MakeGetVerb();
std::unique_ptr<Verb> MakeSetIsoVerb();   // set.cpp
std::unique_ptr<Verb> MakeSetFocusVerb(); // set.cpp
std::unique_ptr<Verb> MakeStatusVerb();
std::unique_ptr<Verb> MakeDoctorVerb();
// The shell and its own commands (shell.cpp).
std::unique_ptr<Verb> MakeShellVerb();
std::unique_ptr<Verb> MakeQuitVerb();
std::unique_ptr<Verb> MakeHelpVerb();
// tools/serve/verb.cpp.
std::unique_ptr<Verb> MakeServeVerb();
// tools/rig/verbs.cpp.
std::unique_ptr<Verb> MakeAgentVerb();
std::unique_ptr<Verb> MakeRigShootVerb();
std::unique_ptr<Verb> MakeRigStatusVerb();
std::unique_ptr<Verb> MakeRigServeVerb();

} // namespace cli
