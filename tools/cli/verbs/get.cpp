/*
 * Reads camera properties and prints them as name and value, or collects them as JSON fields.
 * Prepare turns the names into properties before the run, and Run reads them in that order. One
 * failed read does not stop the others: the failure is thrown after the loop, when the good values
 * are already out.
 */
#include "tools/cli/verbs/verbs.h"
#include "tools/host/connection.h"
#include "tools/host/operations.h"
#include "tools/host/text.h"

namespace cli {
namespace {

class GetVerb final : public Verb {
public:
    void Options(OptionSet& options) override {
        options.Positional("property", names_, "aperture, shutter, iso or focus", "PROPERTY");
    }

    void Prepare() override {
        // No names means all properties. A name given twice is read and printed twice, but has one
        // JSON field.
        if (names_.empty()) {
            properties_.assign(std::begin(host::kAllProperties), std::end(host::kAllProperties));
            return;
        }
        for (const auto& name : names_) {
            const auto p = host::PropertyFromName(name);
            if (!p) {
                throw host::Failure(host::FailureKind::Usage,
                                    "unknown property " + host::Quoted(name) + " (aperture, shutter, iso or focus)");
            }
            properties_.push_back(*p);
        }
    }

    int Run(Context& ctx) override {
        std::string failed;
        host::LastFailure why; // of the first read that failed, read at once
        for (const host::Property p : properties_) {
            const char* name = host::PropertyName(p);
            const Json value = host::PropertyValue(p, host::ReadProperty(p));
            // Stored even when null, so the JSON answer shows which reads failed.
            ctx.fields[name] = value;
            if (value.is_null()) {
                if (failed.empty()) {
                    why = host::ReadLastFailure();
                }
                // Builds the list for the message: failures of aperture and iso give "aperture,
                // iso".
                failed += (failed.empty() ? "" : ", ") + std::string(name);
            } else if (!ctx.json) {
                ctx.console.Out(std::string(name) + " " + (value.is_string() ? value.get<std::string>() : value.dump()));
            }
        }
        if (!failed.empty()) {
            throw host::CameraFailure(why, "the camera did not answer for " + failed);
        }
        return host::kExitOk;
    }

private:
    std::vector<std::string> names_;
    std::vector<host::Property> properties_;
};

} // namespace

std::unique_ptr<Verb> MakeGetVerb() {
    return std::make_unique<GetVerb>();
}

} // namespace cli
