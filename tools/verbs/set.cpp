/*
 * Writes ISO or focus mode to the camera and reports whether the write was confirmed. In both
 * verbs Prepare turns the text into a number, and Run times the write through TimedWrite, reads
 * the setting back and hands everything to ReportWrite. That function fills the fields and picks
 * the outcome: the ok status, or a failure for a lost connection, a timeout or a refusal.
 */
#include "tools/connection.h"
#include "tools/text.h"
#include "tools/verbs/properties.h"
#include "tools/verbs/verbs.h"

#include <tessarin.h>

#include <CLI/CLI.hpp>

#include <chrono>

namespace cli {
namespace {

constexpr std::uint32_t kIsoLimit = 0xFFFFFF; // the camera takes 24 bits, all ones excluded

// A write that ends false after at least this long ran out the library's 20
// read-backs 100 ms apart; one that ends sooner was refused.
constexpr auto kConfirmWait = std::chrono::milliseconds(2000);

using SteadyClock = std::chrono::steady_clock;

// The write run with the progress line, and how long the library took.
template <class F> bool TimedWrite(Context& ctx, const std::string& label, SteadyClock::duration& took, F write) {
    // took is captured by reference because the caller needs it after the return; it covers the
    // library call alone, not the work of WithProgress around it.
    return host::WithProgress(ctx.console, label, [&took, write] {
        const auto start = SteadyClock::now();
        const bool ok = write();
        took = SteadyClock::now() - start;
        return ok;
    });
}

// Confirmed writes report what the camera says afterwards, whatever the outcome.
int ReportWrite(Context& ctx, const char* name, const Json& requested, const std::string& requestedText, bool confirmed,
                SteadyClock::duration took, const Json& reported, const std::string& reportedText) {
    // Filled before any throw, so a failed write still shows what was asked for and what the
    // camera reported.
    ctx.fields[name] = {{"requested", requested}, {"confirmed", confirmed}, {"reported", reported}};
    if (confirmed) {
        if (!ctx.json) {
            ctx.console.Out(std::string(name) + " " + requestedText + " (confirmed by the camera)");
        }
        return host::kExitOk;
    }
    const std::string says = " (it reports " + reportedText + ")";
    // Tested before the time, so a write that failed with the connection gone is reported as
    // NotConnected however long it took.
    if (!Sony_IsConnected()) {
        throw host::Failure(host::FailureKind::NotConnected, host::kNotConnectedText);
    }
    // A false result after 2100 ms is a Timeout, one after 300 ms a Refused.
    if (took >= kConfirmWait) {
        throw host::Failure(host::FailureKind::Timeout, std::string("the camera did not confirm ") + name + " " +
                                                            requestedText + " within " +
                                                            host::SecondsText(kConfirmWait) + says);
    }
    throw host::Failure(host::FailureKind::Refused,
                        std::string("the camera refused ") + name + " " + requestedText + says);
}

class SetIsoVerb final : public Verb {
public:
    void Options(CLI::App& command) override {
        command.add_option("iso", text_, "ISO value")->required()->type_name("N");
    }

    void Prepare() override {
        const auto iso = host::ParseUnsigned(text_);
        // The limit itself is excluded: 0xFFFFFF is 16777215, so 16777214 is the highest ISO
        // accepted. The test for an unparsed value must come first, as the others dereference it.
        if (!iso || *iso == 0 || *iso >= kIsoLimit) {
            throw host::Failure(host::FailureKind::Usage,
                                "ISO must be a whole number from 1 to 16777214, not " + host::Quoted(text_));
        }
        // The range check above makes this narrowing lossless.
        iso_ = static_cast<std::uint32_t>(*iso);
    }

    int Run(Context& ctx) override {
        const std::uint32_t iso = iso_;
        SteadyClock::duration took{};
        const bool ok = TimedWrite(ctx, "setting iso " + std::to_string(iso), took, [iso] { return Sony_SetIso(iso); });
        // Read even when the write failed, because the failure message quotes the value. A -1 here
        // becomes null in the fields and "nothing" in the text.
        const int32_t now = Sony_GetIsoRaw();
        return ReportWrite(ctx, "iso", iso, std::to_string(iso), ok, took, now == -1 ? Json(nullptr) : Json(now),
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
            throw host::Failure(host::FailureKind::Usage, "focus mode must be af or mf, not " + host::Quoted(text_));
        }
    }

    int Run(Context& ctx) override {
        // A local copy lets the lambda capture the number by value instead of the verb's this
        // pointer.
        const std::int32_t mode = mode_;
        SteadyClock::duration took{};
        const bool ok = TimedWrite(ctx, std::string("setting focus ") + FocusName(mode), took,
                                   [mode] { return Sony_SetFocusMode(mode); });
        const int32_t now = Sony_GetFocusMode();
        // Requested and reported modes both go out as words, so a reported mode other than 0 or 1
        // appears as "other" and its number is not shown.
        return ReportWrite(ctx, "focus", FocusName(mode), FocusName(mode), ok, took,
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
