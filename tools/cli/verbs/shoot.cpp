/*
 * Takes a series of pictures and reports the file each shot brought. Prepare checks the options
 * and creates the folder; Run then loops over the shots, where NextStart waits for the start time
 * and TakeShot presses, waits for the download and names the file. Cadence works out start times
 * from the actual start of the shot before, so NextStart's result has to be fed back into its next
 * call. Files are added to the answer as they land, so a series that fails or is stopped still
 * lists what it saved.
 */
#include "tools/cli/verbs/verbs.h"
#include "tools/host/interrupt.h"
#include "tools/host/operations.h"
#include "tools/host/save_folder.h"
#include "tools/host/text.h"

#include <filesystem>

namespace cli {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// The message in SecondsArg spells this limit out as text, so the two must change together.
constexpr double kMaxSeconds = 86400;

// Parses a seconds option or throws a usage failure naming it. zeroOk separates --interval, where
// 0 means no waiting, from --timeout, where 0 is refused.
double SecondsArg(const std::string& text, const char* what, bool zeroOk) {
    const auto value = host::ParseSeconds(text);
    if (!value || *value < 0 || (!zeroOk && *value == 0) || *value > kMaxSeconds) {
        throw host::Failure(host::FailureKind::Usage, std::string(what) + " must be a number of seconds " +
                                                          (zeroOk ? "from 0" : "above 0") + " to 86400, not " +
                                                          host::Quoted(text));
    }
    return *value;
}

// Shots start on a fixed grid, start to start on the steady clock, so a long
// series does not drift. A shot whose work runs past the next slot is reported,
// the next starts at once, and the one after it takes the next free slot.
class Cadence {
public:
    explicit Cadence(double seconds) : step_(host::Seconds(seconds)) {}

    // The start of the next shot, given that the last one started at `last`.
    SteadyClock::time_point Next(SteadyClock::time_point last) {
        // The grid is anchored at the first shot's real start, not at construction, so time spent
        // before that shot does not shift it. NextStart asks for a slot only when the interval is
        // above 0.
        if (!started_) {
            started_ = true;
            first_ = last;
        }
        const auto missed = (last - first_) / step_; // slots the last start was late by
        // With a 10 s step and a first start at 0, the first call gives slot 1, at 10 s. If that
        // shot only starts at 25 s, missed is 2 and the next slot is 3, at 30 s. Taking the max
        // with the old slot means a start measured slightly early, say at 9.99 s, still moves on
        // to slot 2 instead of repeating slot 1.
        slot_ = std::max(slot_, static_cast<long long>(missed)) + 1;
        return first_ + slot_ * step_;
    }

private:
    SteadyClock::duration step_;
    bool started_ = false;
    SteadyClock::time_point first_{};
    long long slot_ = 0;
};

class ShootVerb final : public Verb {
public:
    void Options(OptionSet& options) override {
        options.Option("--count,-n", countText_, "Number of pictures (default 1)", "N");
        options.Option("--interval", intervalText_,
                       "Seconds from the start of one shot to the start of the next (default 0: at once)", "SECONDS");
        options.Flag("--mf", manualFocus_, "Shoot without the autofocus half-press (manual focus)");
        options.Option("--save-dir", saveDir_, "Folder for the pictures, created when missing (default ./photos)",
                       "DIR");
        options.Option("--timeout", timeoutText_, "Seconds to wait for each download (default 15)", "SECONDS");
    }

    void Prepare() override {
        // Kept as text until here, so that a bad value gets this tool's own message. The upper
        // limit also keeps the cast to int within range.
        const auto n = host::ParseUnsigned(countText_);
        if (!n || *n == 0 || *n > 100000) {
            throw host::Failure(host::FailureKind::Usage,
                                "--count must be a whole number from 1 to 100000, not " + host::Quoted(countText_));
        }
        count_ = static_cast<int>(*n);
        intervalSeconds_ = SecondsArg(intervalText_, "--interval", true);
        timeoutSeconds_ = SecondsArg(timeoutText_, "--timeout", false);
        if (saveDir_.empty()) {
            throw host::Failure(host::FailureKind::Usage, "--save-dir must not be empty");
        }
        // The library takes the folder as UTF-16: other bytes would name another folder.
        if (host::ToUtf8(host::ToTString(saveDir_).c_str()) != saveDir_) {
            throw host::Failure(host::FailureKind::Usage, "--save-dir must be UTF-8 text");
        }
        shownDir_ = host::PathFromUtf8(saveDir_);
        // Comes last, so that options refused above leave no new folder behind.
        dir_ = host::CreateSaveFolder(saveDir_);
    }

    int Run(Context& ctx) override {
        ctx.fields["save_dir"] = host::PathUtf8(dir_);
        // Set to an empty array before the first shot, so a failure in that shot still answers
        // with a files list.
        ctx.fields["files"] = Json::array();
        host::Shooter shooter(dir_, ctx.feed);
        Cadence cadence(intervalSeconds_);
        auto start = SteadyClock::now();
        for (int shot = 1; shot <= count_; ++shot) {
            const std::string label = "shot " + std::to_string(shot) + "/" + std::to_string(count_);
            // The first shot starts at once; waiting applies between shots, so a count of 1 never
            // asks for a slot.
            if (shot > 1) {
                start = NextStart(ctx, label, cadence, start,
                                  "stopped by Ctrl-C after shot " + std::to_string(shot - 1) + "/" +
                                      std::to_string(count_));
            }
            // A shot may bring no file, in which case nothing is added and the series goes on.
            for (const auto& file : TakeShot(ctx, shooter, label)) {
                ctx.fields["files"].push_back(file);
                if (!ctx.json) {
                    ctx.console.Out(file);
                }
            }
        }
        if (!ctx.json) {
            const std::size_t n = ctx.fields["files"].size();
            ctx.console.Note(std::to_string(n) + (n == 1 ? " file" : " files") + " saved in " + host::PathUtf8(dir_));
        }
        return host::kExitOk;
    }

private:
    // When the next shot may start, after the one that started at `last`.
    SteadyClock::time_point NextStart(Context& ctx, const std::string& label, Cadence& cadence,
                                      SteadyClock::time_point last, const std::string& stopped) {
        // An interrupt, whether pending or arriving during the wait, is rethrown with the progress
        // made, such as "stopped by Ctrl-C after shot 2/5". Other failures pass through unchanged.
        try {
            // Needed for an interval of 0 too, where no wait follows that could notice the
            // interrupt.
            host::StopIfInterrupted();
            return intervalSeconds_ > 0 ? WaitForSlot(ctx, label, cadence.Next(last)) : SteadyClock::now();
        } catch (const host::Failure& f) {
            if (f.Kind() == host::FailureKind::Interrupted) {
                throw host::Failure(host::FailureKind::Interrupted, stopped);
            }
            throw;
        }
    }

    // Waits for the shot's slot; returns when the shot starts.
    SteadyClock::time_point WaitForSlot(Context& ctx, const std::string& label, SteadyClock::time_point slot) {
        const auto now = SteadyClock::now();
        // For a slot at 10 s reached at 12.5 s, this notes 2.5 s of delay and returns 12.5 s, the
        // real start, from which Cadence picks the next free slot.
        if (now > slot) {
            ctx.console.Note(label + ": " + host::SecondsText(now - slot) +
                             " late (the shot before took longer than the interval); starting now");
            return now;
        }
        host::WaitUntil(ctx.console, label + ": next shot in " + host::SecondsText(slot - now), slot);
        // Returns the time after waking rather than the slot, because Cadence measures lateness
        // from real starts.
        return SteadyClock::now();
    }

    // One shot: returns the files it brought.
    std::vector<std::string> TakeShot(Context& ctx, host::Shooter& shooter, const std::string& label) {
        // Last check before the press: an interrupt that arrived since the previous one stops the
        // series with no new picture taken.
        host::StopIfInterrupted(label + ": ");
        // A local copy lets the lambda capture the value itself instead of this.
        const bool manualFocus = manualFocus_;
        const auto refused = host::WithProgress(ctx.console, label + ": shooting",
                                                [&shooter, manualFocus] { return shooter.Press(manualFocus); });
        // Press returns a failure instead of throwing it; an empty result means the press went
        // through and the download can be awaited.
        if (refused) {
            throw Prefixed(*refused, label);
        }
        // The shot has ended, nothing is left pressed; its picture may still be to come.
        return Landed(ctx, label, WaitForDownload(ctx, shooter, label));
    }

    // Builds a new failure with the label in front, copying kind, reason and SDK code so that the
    // exit status and the details of the answer survive.
    static host::Failure Prefixed(const host::Failure& f, const std::string& label) {
        host::Failure out(f.Kind(), label + ": " + f.what());
        out.WithReason(f.Reason(), f.SdkCode());
        return out;
    }

    host::Download WaitForDownload(Context& ctx, host::Shooter& shooter, const std::string& label) {
        const auto start = SteadyClock::now();
        bool shown = false;
        bool told = false;
        const auto timeout = host::Seconds(timeoutSeconds_);
        // The callback drives the display and decides whether to go on: true keeps waiting, false
        // ends the wait early. Its first call opens the progress phase, and later ones update the
        // elapsed time.
        const auto result = shooter.AwaitDownload(timeout, [&] {
            if (!shown) {
                shown = true;
                ctx.console.Phase(label + ": waiting for the download...");
            } else {
                ctx.console.Tick(label + ": waiting for the download... " +
                                 host::SecondsText(SteadyClock::now() - start));
            }
            // A first Ctrl-C lets the picture taken come in; a second stops at once.
            if (host::InterruptCount() >= 2) {
                return false;
            }
            // The told flag keeps this note to one per shot. The series itself stops at the
            // interrupt check before the next shot.
            if (host::Interrupted() && !told) {
                told = true;
                ctx.console.Note(label + ": stopping once this picture is downloaded (Ctrl-C again to stop now)");
            }
            return true;
        });
        ctx.console.Clear();
        // A timeout or a second Ctrl-C ends here: the press is abandoned before the failure is
        // thrown. Below this point the download is taken as present, which rests on the Downloaded
        // result.
        if (result.end != host::PressEnd::Downloaded) {
            shooter.Abandon();
            throw host::ShotFailure(result, timeout, label + ": ");
        }
        return *result.download;
    }

    // The file the camera reported for the shot, shown under the folder as the user wrote it.
    std::vector<std::string> Landed(Context& ctx, const std::string& label, const host::Download& download) {
        std::error_code ec;
        // An empty path or one that is not a regular file gives a note and an empty list, not a
        // failure. The error_code form treats a failed file check the same way.
        if (download.file.empty() || !fs::is_regular_file(download.file, ec)) {
            ctx.console.Note(label + ": the camera reported a download" +
                             (download.reported.empty() ? std::string() : " (" + download.reported + ")") +
                             ", but no new file showed in the save folder");
            return {};
        }
        // A file directly in the save folder is shown as photos/name when the user gave photos,
        // although dir_ is absolute; a file elsewhere keeps its reported path.
        const fs::path shown = download.file.parent_path() == dir_ ? shownDir_ / download.file.filename() : download.file;
        return {host::PathUtf8(shown)};
    }

    std::string countText_ = "1";
    std::string intervalText_ = "0";
    std::string timeoutText_ = "15";
    std::string saveDir_ = "photos";
    bool manualFocus_ = false;

    int count_ = 1;
    double intervalSeconds_ = 0;
    double timeoutSeconds_ = 15;
    fs::path shownDir_; // as the user wrote it
    fs::path dir_;      // absolute
};

} // namespace

std::unique_ptr<Verb> MakeShootVerb() {
    return std::make_unique<ShootVerb>();
}

} // namespace cli
