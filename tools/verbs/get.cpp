/*
 * Reads camera settings and reports them by name. Prepare turns the names from the command line
 * into Property values, and Run reads them in that order, filling the fields and, outside JSON
 * mode, printing a line for each value. A setting that can't be read doesn't stop the others; the
 * failures are gathered and thrown at the end.
 */
#include "tools/connection.h"
#include "tools/text.h"
#include "tools/verbs/properties.h"
#include "tools/verbs/verbs.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace cli {
namespace {

class GetVerb final : public Verb {
public:
    void Options(CLI::App& command) override {
        command.add_option("property", names_, "aperture, shutter, iso or focus")->type_name("PROPERTY");
    }

    void Prepare() override {
        if (names_.empty()) {
            // No names means all four, in the order of kAllProperties.
            properties_.assign(std::begin(kAllProperties), std::end(kAllProperties));
            return;
        }
        for (const auto& name : names_) {
            const auto* found = std::find_if(std::begin(kAllProperties), std::end(kAllProperties),
                                             [&](Property p) { return name == PropertyName(p); });
            if (found == std::end(kAllProperties)) {
                throw host::Failure(host::FailureKind::Usage,
                                    "unknown property " + host::Quoted(name) + " (aperture, shutter, iso or focus)");
            }
            // Repeats are kept: "iso iso" reads and prints twice but fills one field.
            properties_.push_back(*found);
        }
    }

    int Run(Context& ctx) override {
        Json& values = ctx.fields;
        std::string failed;
        for (const Property p : properties_) {
            const int32_t v = ReadProperty(p);
            const char* name = PropertyName(p);
            // A failed read becomes null in the fields and has no printed line.
            if (v == -1) {
                failed += (failed.empty() ? "" : ", ") + std::string(name);
                values[name] = nullptr;
                continue;
            }
            const std::string text = p == Property::Focus ? std::string(FocusName(v)) : std::to_string(v);
            // Focus goes out as a word, the rest as raw numbers: focus 1 gives "af", iso 400 gives
            // 400.
            values[name] = p == Property::Focus ? Json(text) : Json(v);
            if (!ctx.json) {
                ctx.console.Out(std::string(name) + " " + text);
            }
        }
        if (!failed.empty()) {
            throw host::CallFailure("the camera did not answer for " + failed);
        }
        return host::kExitOk;
    }

private:
    std::vector<std::string> names_;
    std::vector<Property> properties_;
};

} // namespace

std::unique_ptr<Verb> MakeGetVerb() {
    return std::make_unique<GetVerb>();
}

} // namespace cli
