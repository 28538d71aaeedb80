/*
 * Sets the ISO value or the focus mode and answers with what the camera reports afterwards. Both
 * verbs go through the same steps: Options binds the typed word to text_, Prepare turns it into a
 * number or throws a usage failure, and Run sends that number and passes the resulting host::Write
 * to Present. Run reads the parsed member and not the text, so Prepare has to come first.
 */
#include "tools/cli/verbs/verbs.h"
#include "tools/host/operations.h"
#include "tools/host/text.h"

namespace cli {
namespace {

// Confirmed writes answer with what the camera says afterwards, whatever the verdict.
int Present(Context& ctx, const host::Write& write) {
    const Json fields = host::WriteFields(write);
    // Copied before the failure check, so the fields are already in ctx.fields when the throw
    // below leaves this function.
    for (const auto& [key, value] : fields.items()) {
        ctx.fields[key] = value;
    }
    if (const auto failure = host::WriteFailure(write)) {
        throw *failure;
    }
    if (!ctx.json) {
        ctx.console.Out(write.name + " " + write.requestedText + " (confirmed by the camera)");
    }
    return host::kExitOk;
}

class SetIsoVerb final : public Verb {
public:
    void Options(OptionSet& options) override {
        options.Positional("iso", text_, "ISO value", "N", OptionSet::Need::Required);
    }

    void Prepare() override {
        const auto iso = host::ParseIso(text_);
        if (!iso) {
            throw host::Failure(host::FailureKind::Usage, host::IsoFault(host::Quoted(text_)));
        }
        iso_ = *iso;
    }

    int Run(Context& ctx) override {
        // The local copy lets the lambda capture the number by value instead of capturing this.
        const std::uint32_t iso = iso_;
        return Present(ctx, host::WithProgress(ctx.console, "setting iso " + std::to_string(iso),
                                               [iso] { return host::SetIso(iso); }));
    }

private:
    std::string text_;
    std::uint32_t iso_ = 0;
};

class SetFocusVerb final : public Verb {
public:
    void Options(OptionSet& options) override {
        options.Positional("mode", text_, "af (autofocus) or mf (manual)", "af|mf", OptionSet::Need::Required);
    }

    void Prepare() override {
        const auto mode = host::ParseFocusMode(text_);
        if (!mode) {
            throw host::Failure(host::FailureKind::Usage, host::FocusModeFault(host::Quoted(text_)));
        }
        mode_ = *mode;
    }

    int Run(Context& ctx) override {
        const std::int32_t mode = mode_;
        return Present(ctx, host::WithProgress(ctx.console, std::string("setting focus ") + host::FocusName(mode),
                                               [mode] { return host::SetFocusMode(mode); }));
    }

private:
    std::string text_;
    // Holds manual focus until Prepare stores the parsed mode over it.
    std::int32_t mode_ = host::kFocusManual;
};

} // namespace

std::unique_ptr<Verb> MakeSetIsoVerb() {
    return std::make_unique<SetIsoVerb>();
}

std::unique_ptr<Verb> MakeSetFocusVerb() {
    return std::make_unique<SetFocusVerb>();
}

} // namespace cli
