/*
 * Turns single library calls into values a host can present: a write becomes a Write with a
 * verdict, a wait becomes a record of how it ended, and a refusal becomes a Failure. Failures are
 * returned, except in the Shooter constructor, which throws. The library hands out its reason
 * separately from a call's result, so the reason is read straight after the failing call, before
 * another call can replace it. A shot goes through Press first, then AwaitDownload or Abandon,
 * which both act on the last press the camera accepted.
 */
#include "tools/host/operations.h"

#include "tools/host/connection.h"
#include "tools/host/console.h"
#include "tools/host/save_folder.h"
#include "tools/host/text.h"

#include <tessarin.h>

#include <system_error>
#include <thread>

namespace host {

namespace fs = std::filesystem;

const char* FocusName(std::int32_t mode) {
    switch (mode) {
    case kFocusManual:
        return "mf";
    case kFocusAuto:
        return "af";
    default:
        return "other";
    }
}

std::optional<std::int32_t> ParseFocusMode(std::string_view text) {
    if (text == "af") {
        return kFocusAuto;
    }
    if (text == "mf") {
        return kFocusManual;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> IsoValue(std::int64_t value) {
    // Compared in 64 bits before the narrowing cast, so negative and oversized numbers cannot wrap
    // into range: 0 fails, 16777214 passes, and 16777215, kIsoLimit itself, fails.
    if (value < 1 || value >= static_cast<std::int64_t>(kIsoLimit)) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> ParseIso(std::string_view text) {
    const auto iso = ParseUnsigned(text);
    // Numbers past the signed range turn negative, which IsoValue refuses as well.
    return iso ? IsoValue(static_cast<std::int64_t>(*iso)) : std::nullopt;
}

std::string IsoFault(const std::string& shown) {
    return "ISO must be a whole number from 1 to " + std::to_string(kIsoLimit - 1) + ", not " + shown;
}

std::string FocusModeFault(const std::string& shown) {
    return "focus mode must be af or mf, not " + shown;
}

const char* PropertyName(Property p) {
    switch (p) {
    case Property::Aperture:
        return "aperture";
    case Property::Shutter:
        return "shutter";
    case Property::Iso:
        return "iso";
    case Property::Focus:
        return "focus";
    }
    return "?";
}

std::optional<Property> PropertyFromName(std::string_view name) {
    // Matches against PropertyName, so each spelling stands in one place. A new property must also
    // be added to kAllProperties, or its name is not found here.
    for (const Property p : kAllProperties) {
        if (name == PropertyName(p)) {
            return p;
        }
    }
    return std::nullopt;
}

std::int32_t ReadProperty(Property p) {
    switch (p) {
    case Property::Aperture:
        return Sony_GetApertureRaw();
    case Property::Shutter:
        return Sony_GetShutterSpeedRaw();
    case Property::Iso:
        return Sony_GetIsoRaw();
    case Property::Focus:
        break;
    }
    return Sony_GetFocusMode();
}

Json PropertyValue(Property p, std::int32_t raw) {
    // Tested before the focus name is looked up; otherwise a focus read that got no answer would
    // come out as "other" instead of null.
    if (raw == -1) {
        return nullptr;
    }
    return p == Property::Focus ? Json(FocusName(raw)) : Json(raw);
}

Json ReadProperties(const std::vector<Property>& properties, LastFailure* firstFailure) {
    Json out = Json::object();
    bool failed = false;
    for (const Property p : properties) {
        Json value = PropertyValue(p, ReadProperty(p));
        // Keeps only the first reason, and fetches it before the next read can replace it. If
        // aperture answers but shutter and iso do not, firstFailure holds shutter's reason and
        // both values are null. When every read succeeds, firstFailure is left untouched.
        if (value.is_null() && !failed && firstFailure != nullptr) {
            *firstFailure = ReadLastFailure();
        }
        failed = failed || value.is_null();
        out[PropertyName(p)] = std::move(value);
    }
    return out;
}

Verdict JudgeWrite(bool ok, LastFailure why, bool connected) {
    if (ok) {
        return Verdict::Confirmed;
    }
    // A dead link outranks the library's reason: a write that ended with "not confirmed" while the
    // link went is judged NotConnected.
    if (!connected) {
        return Verdict::NotConnected;
    }
    switch (why.failure) {
    case TESSARIN_FAILURE_NOT_CONNECTED:
        return Verdict::NotConnected;
    case TESSARIN_FAILURE_NOT_CONFIRMED:
        return Verdict::NotConfirmed;
    // A bad argument lands here too; WriteFailure tells it apart later by looking at the reason
    // again.
    default:
        return Verdict::Refused;
    }
}

Json WriteFields(const Write& write) {
    return Json{{write.name,
                 {{"requested", write.requested},
                  {"confirmed", write.verdict == Verdict::Confirmed},
                  {"reported", write.reported}}}};
}

std::optional<Failure> WriteFailure(const Write& write) {
    const std::string what = write.name + " " + write.requestedText;
    const std::string says = " (it reports " + write.reportedText + ")";
    // Attaches the library's reason and SDK code only when there is a reason. A NotConnected
    // verdict can rest on the link check alone and then carries none.
    const auto reasoned = [&write](Failure f) {
        if (write.why.failure != TESSARIN_FAILURE_NONE) {
            f.WithReason(Tessarin_FailureName(write.why.failure), write.why.sdkCode);
        }
        return f;
    };
    switch (write.verdict) {
    case Verdict::Confirmed:
        return std::nullopt;
    case Verdict::NotConnected:
        return reasoned(Failure(FailureKind::NotConnected, kNotConnectedText));
    case Verdict::NotConfirmed:
        // The time the library's own wait took, as measured.
        return reasoned(Failure(FailureKind::Timeout, "the camera did not confirm " + what + " within " +
                                                          SecondsText(write.took) + says));
    case Verdict::Refused:
        break;
    }
    if (write.why.failure == TESSARIN_FAILURE_BAD_ARGUMENT) {
        return reasoned(Failure(FailureKind::Usage, "the library does not take " + what));
    }
    return reasoned(Failure(FailureKind::Refused, "the camera refused " + what + SdkCodeText(write.why.sdkCode) + says));
}

namespace {

// Runs a write and reads the value back, whatever the write's outcome.
template <class W, class R>
Write Confirmed(std::string name, Json requested, std::string requestedText, W write, R readBack) {
    // The null and "nothing" stay in place unless the read-back gets an answer, so a silent camera
    // gives "it reports nothing".
    Write out{std::move(name), Verdict::Refused, std::move(requested), std::move(requestedText), nullptr, "nothing"};
    const auto start = SteadyClock::now();
    const bool ok = write();
    // Taken before the read-back, so the time named in a timeout message covers the write alone.
    out.took = SteadyClock::now() - start;
    out.why = ok ? LastFailure{} : ReadLastFailure();
    out.verdict = JudgeWrite(ok, out.why, ok || Sony_IsConnected()); // the reason read first
    // Runs after a failed write as well, and must follow ReadLastFailure because it calls the
    // library again.
    readBack(out);
    return out;
}

} // namespace

Write SetIso(std::uint32_t iso) {
    return Confirmed(
        "iso", iso, std::to_string(iso), [iso] { return Sony_SetIso(iso); },
        [](Write& out) {
            const std::int32_t now = Sony_GetIsoRaw();
            if (now != -1) {
                out.reported = now;
                out.reportedText = std::to_string(now);
            }
        });
}

Write SetFocusMode(std::int32_t mode) {
    return Confirmed(
        "focus", FocusName(mode), FocusName(mode), [mode] { return Sony_SetFocusMode(mode); },
        [](Write& out) {
            const std::int32_t now = Sony_GetFocusMode();
            if (now != -1) {
                out.reported = FocusName(now);
                out.reportedText = FocusName(now);
            }
        });
}

std::optional<Failure> FocusPulse() {
    if (!Sony_AutoFocusPulse()) {
        return CallFailure("the camera refused the autofocus pulse");
    }
    return std::nullopt;
}

DownloadWait WaitForDownloads(std::int32_t base, std::int32_t wanted, SteadyClock::duration timeout,
                              const std::function<bool()>& check) {
    const auto start = SteadyClock::now();
    DownloadWait out;
    out.limit = timeout;
    // Counts relative to base, so base has to be read before the shot: with base 7 and wanted 2,
    // the wait ends at a count of 9. The count is looked at before the clock, so a file that lands
    // during the last sleep still counts as Arrived, the value out starts with. If enough files
    // are already there, check never runs.
    while (Sony_GetDownloadCount() - base < wanted) {
        if (check && !check()) {
            out.arrival = Arrival::Stopped;
            break;
        }
        if (SteadyClock::now() - start >= timeout) {
            out.arrival = Sony_IsConnected() ? Arrival::TimedOut : Arrival::LinkLost;
            break;
        }
        std::this_thread::sleep_for(kDownloadPoll);
    }
    out.waited = SteadyClock::now() - start;
    return out;
}

Failure DownloadFailure(const DownloadWait& wait, const std::string& prefix) {
    const std::string late = "no download arrived within " + SecondsText(wait.limit);
    switch (wait.arrival) {
    case Arrival::LinkLost:
        return {FailureKind::NotConnected, prefix + kNotConnectedText + "; " + late};
    case Arrival::Stopped:
        return {FailureKind::Interrupted, prefix + "stopped by Ctrl-C"};
    case Arrival::Arrived:
    case Arrival::TimedOut:
        break;
    }
    return {FailureKind::Timeout, prefix + late};
}

// The feed is told the folder only after the library has accepted it, so a throw leaves the feed's
// folder as it was. The feed is held by reference and must outlive the Shooter.
Shooter::Shooter(fs::path dir, DownloadFeed& feed) : dir_(std::move(dir)), feed_(feed) {
    if (!Sony_SetSavePath(PathTString(dir_).c_str())) {
        throw CallFailure("the camera refused the save folder " + Quoted(PathUtf8(dir_)));
    }
    feed_.SetFolder(dir_);
}

std::optional<Failure> Shooter::Press(bool manualFocus) {
    // Before the call: the file may come while the call still sleeps.
    const PressId press = feed_.BeginPress();
    if (!(manualFocus ? Sony_ShootMF() : Sony_Shoot())) {
        Failure refused = CallFailure("the camera refused the shot");
        feed_.Withdraw(press);
        return refused;
    }
    // Only an accepted press gets this far. After two accepted shots and a refused third, taken_
    // is 2 and last_ still names the second.
    last_ = press;
    ++taken_;
    return std::nullopt;
}

// Only the latest press can be awaited here: the next accepted Press overwrites last_, so wait for
// one shot's file before taking another.
PressResult Shooter::AwaitDownload(SteadyClock::duration timeout, const std::function<bool()>& check) {
    return feed_.Await(last_, timeout, check);
}

void Shooter::Abandon() {
    feed_.Abandon(last_);
}

Failure ShotFailure(const PressResult& result, SteadyClock::duration timeout, const std::string& prefix) {
    const std::string late = "no download arrived within " + SecondsText(timeout);
    switch (result.end) {
    case PressEnd::Waiting:
        // Tested before the link, so Ctrl-C on a dead link is reported as an interruption. The
        // link is queried now, not taken from the result, so call this soon after the wait ends.
        if (result.stopped) {
            return {FailureKind::Interrupted, prefix + "stopped by Ctrl-C"};
        }
        if (!Sony_IsConnected()) {
            return {FailureKind::NotConnected, prefix + kNotConnectedText + "; " + late};
        }
        return {FailureKind::Timeout, prefix + late};
    case PressEnd::TransferError:
        return {FailureKind::Refused, prefix + "the camera could not transfer the picture" + SdkCodeText(result.code)};
    case PressEnd::LinkLost:
        return {FailureKind::NotConnected, prefix + kNotConnectedText + "; the picture is lost with it"};
    case PressEnd::Unknown:
        return {FailureKind::Refused, prefix + "no shot is waiting for its picture"};
    case PressEnd::Downloaded:
        break;
    }
    return {FailureKind::Refused, prefix + "the picture came"};
}

} // namespace host
