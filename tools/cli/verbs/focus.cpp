/*
 * Sends one autofocus pulse with progress shown, and throws the refusal it gets back as a value so
 * that RunAndAnswer answers for it.
 */
#include "tools/cli/verbs/verbs.h"
#include "tools/host/operations.h"

namespace cli {
namespace {

class FocusVerb final : public Verb {
public:
    int Run(Context& ctx) override {
        const auto refused = host::WithProgress(ctx.console, "focusing", [] { return host::FocusPulse(); });
        // Set before the throw, so a refusal still answers with focus_pulse false.
        ctx.fields["focus_pulse"] = !refused;
        if (refused) {
            throw *refused;
        }
        if (!ctx.json) {
            ctx.console.Out("autofocus pulse done");
        }
        return host::kExitOk;
    }
};

} // namespace

std::unique_ptr<Verb> MakeFocusVerb() {
    return std::make_unique<FocusVerb>();
}

} // namespace cli
