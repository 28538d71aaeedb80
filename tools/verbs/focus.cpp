#include "failure.h"
#include "verbs/verbs.h"

#include <tessarin.h>

#include <nlohmann/json.hpp>

namespace cli {
namespace {

using Json = nlohmann::ordered_json;

class FocusVerb final : public Verb {
public:
    int Run(Context& ctx) override {
        const bool ok = host::WithProgress(ctx.console, "focusing", [] { return Sony_AutoFocusPulse(); });
        if (ctx.json) {
            ctx.console.Out(Json{{"focus_pulse", ok}}.dump());
        } else if (ok) {
            ctx.console.Out("autofocus pulse done");
        }
        if (!ok) {
            throw host::Failure(host::kExitCamera, "the camera refused the autofocus pulse");
        }
        return host::kExitOk;
    }
};

} // namespace

std::unique_ptr<Verb> MakeFocusVerb() {
    return std::make_unique<FocusVerb>();
}

} // namespace cli
