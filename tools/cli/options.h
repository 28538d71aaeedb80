// How a verb declares its options and arguments: each call is one option of
// the parser, registered by the command line (command_line.cpp), so that no
// verb depends on the parser's headers.
#pragma once

#include <string>
#include <vector>

namespace cli {

class OptionSet {
public:
    enum class Need { Optional, Required };

    virtual ~OptionSet() = default;

    // An option with a value: `names` such as "--count,-n", `typeName` the
    // value's name in help ("N").
    virtual void Option(const std::string& names, std::string& into, const std::string& about,
                        const std::string& typeName) = 0;
    // An option without a value.
    virtual void Flag(const std::string& names, bool& into, const std::string& about) = 0;
    // An argument by position; the list form takes every word left.
    virtual void Positional(const std::string& name, std::string& into, const std::string& about,
                            const std::string& typeName, Need need = Need::Optional) = 0;
    virtual void Positional(const std::string& name, std::vector<std::string>& into, const std::string& about,
                            const std::string& typeName) = 0;
};

} // namespace cli
