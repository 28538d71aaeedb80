/*
 * Lists the cameras the library finds, as text lines or as a count with an array, and opens no
 * connection to do so.
 */
#include "tools/cli/verbs/verbs.h"
#include "tools/host/connection.h"
#include "tools/host/failure.h"

namespace cli {
namespace {

class ListVerb final : public Verb {
public:
    // UsesLibrary keeps its default of true, because ListCameras needs the library even without a
    // connection.
    bool Connects() const override { return false; }

    int Run(Context& ctx) override {
        const auto cameras = host::ListCameras();
        if (ctx.json) {
            Json list = Json::array();
            for (const auto& c : cameras) {
                // An unreadable model or serial becomes null here, while the text output below
                // puts a phrase in its place. An empty list is a success with count 0.
                list.push_back({{"position", c.position},
                                {"model", c.model ? Json(*c.model) : Json(nullptr)},
                                {"serial", c.serial ? Json(*c.serial) : Json(nullptr)}});
            }
            ctx.fields["count"] = cameras.size();
            ctx.fields["cameras"] = list;
            return host::kExitOk;
        }
        ctx.console.Out(std::to_string(cameras.size()) + (cameras.size() == 1 ? " camera" : " cameras"));
        for (const auto& c : cameras) {
            ctx.console.Out(std::to_string(c.position) + ": " + c.model.value_or("(model name not available)") +
                            ", serial " + c.serial.value_or("(not available)"));
        }
        return host::kExitOk;
    }
};

} // namespace

std::unique_ptr<Verb> MakeListVerb() {
    return std::make_unique<ListVerb>();
}

} // namespace cli
