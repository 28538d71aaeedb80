#include "failure.h"
#include "text.h"
#include "verbs/properties.h"
#include "verbs/verbs.h"

#include <tessarin.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

namespace cli {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint32_t kIsoLimit = 0xFFFFFF; // the camera takes 24 bits, all ones excluded

// Confirmed writes report what the camera says afterwards, whatever the outcome.
int ReportWrite(Context& ctx, const char* name, const Json& requested, const std::string& requestedText, bool confirmed,
                const Json& reported, const std::string& reportedText) {
    if (ctx.json) {
        ctx.console.Out(
            Json{{name, {{"requested", requested}, {"confirmed", confirmed}, {"reported", reported}}}}.dump());
    } else if (confirmed) {
        ctx.console.Out(std::string(name) + " " + requestedText + " (confirmed by the camera)");
    }
    if (!confirmed) {
        throw host::Failure(host::kExitCamera, std::string("the camera did not confirm ") + name + " " + requestedText +
                                                   " (it reports " + reportedText + ")");
    }
    return host::kExitOk;
}

class SetIsoVerb final : public Verb {
public:
    void Options(CLI::App& command) override {
        command.add_option("iso", text_, "ISO value")->required()->type_name("N");
    }

    void Prepare() override {
        const auto iso = host::ParseUnsigned(text_);
        if (!iso || *iso == 0 || *iso >= kIsoLimit) {
            throw host::Failure(host::kExitUsage,
                                "ISO must be a whole number from 1 to 16777214, not " + host::Quoted(text_));
        }
        iso_ = static_cast<std::uint32_t>(*iso);
    }

    int Run(Context& ctx) override {
        const std::uint32_t iso = iso_;
        const bool ok =
            host::WithProgress(ctx.console, "setting iso " + std::to_string(iso), [iso] { return Sony_SetIso(iso); });
        const int32_t now = Sony_GetIsoRaw();
        return ReportWrite(ctx, "iso", iso, std::to_string(iso), ok, now == -1 ? Json(nullptr) : Json(now),
                           now == -1 ? "nothing" : std::to_string(now));
    }

private:
    std::string text_;
    std::uint32_t iso_ = 0;
};

class SetFocusVerb final : public Verb {
public:
    void Options(CLI::App& command) override {
        command.add_option("mode", text_, "af (autofocus) or mf (manual)")->required()->type_name("af|mf");
    }

    void Prepare() override {
        if (text_ == "af") {
            mode_ = 1;
        } else if (text_ == "mf") {
            mode_ = 0;
        } else {
            throw host::Failure(host::kExitUsage, "focus mode must be af or mf, not " + host::Quoted(text_));
        }
    }

    int Run(Context& ctx) override {
        const std::int32_t mode = mode_;
        const bool ok = host::WithProgress(ctx.console, std::string("setting focus ") + FocusName(mode),
                                           [mode] { return Sony_SetFocusMode(mode); });
        const int32_t now = Sony_GetFocusMode();
        return ReportWrite(ctx, "focus", FocusName(mode), FocusName(mode), ok,
                           now == -1 ? Json(nullptr) : Json(FocusName(now)), now == -1 ? "nothing" : FocusName(now));
    }

private:
    std::string text_;
    std::int32_t mode_ = 0;
};

} // namespace

std::unique_ptr<Verb> MakeSetIsoVerb() {
    return std::make_unique<SetIsoVerb>();
}

std::unique_ptr<Verb> MakeSetFocusVerb() {
    return std::make_unique<SetFocusVerb>();
}

} // namespace cli
