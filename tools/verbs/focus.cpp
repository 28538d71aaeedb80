/*
 * Fires one autofocus pulse under a progress line, then ends with the ok status or a CallFailure.
 */
#include "tools/connection.h"
#include "tools/verbs/verbs.h"

#include <tessarin.h>

namespace cli {
namespace {

class FocusVerb final : public Verb {
public:
    int Run(Context& ctx) override {
        const bool ok = host::WithProgress(ctx.console, "focusing", [] { return Sony_AutoFocusPulse(); });
        // Set before the throw, so a refused pulse still leaves focus_pulse false in the fields.
        ctx.fields["focus_pulse"] = ok;
        if (!ok) {
            throw host::CallFailure("the camera refused the autofocus pulse");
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
