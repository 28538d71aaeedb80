/*
 * Asks the library for its connected flag and its capture and download counts, then gives them as
 * JSON fields or as three text lines.
 */
#include "tools/cli/verbs/verbs.h"
#include "tools/host/failure.h"

#include <tessarin.h>

namespace cli {
namespace {

class StatusVerb final : public Verb {
public:
    int Run(Context& ctx) override {
        // Being disconnected is a result here and not a failure: connected is then false or "no",
        // and the status returned is still kExitOk.
        const bool connected = Sony_IsConnected();
        const int32_t captured = Sony_GetCapturedCount();
        const int32_t downloaded = Sony_GetDownloadCount();
        if (ctx.json) {
            ctx.fields["connected"] = connected;
            ctx.fields["captured"] = captured;
            ctx.fields["downloaded"] = downloaded;
        } else {
            ctx.console.Out(std::string("connected ") + (connected ? "yes" : "no"));
            ctx.console.Out("captured " + std::to_string(captured));
            ctx.console.Out("downloaded " + std::to_string(downloaded));
        }
        return host::kExitOk;
    }
};

} // namespace

std::unique_ptr<Verb> MakeStatusVerb() {
    return std::make_unique<StatusVerb>();
}

} // namespace cli
