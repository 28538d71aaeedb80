/*
 * Takes a series of pictures and lists the files each one brought. Prepare checks all the
 * arguments and creates the folder; Run then records the state before the first shot and goes
 * through the series. For each shot it waits for the start time, shoots, waits until the library's
 * download count has risen far enough, and looks for new files in the folder. Cadence computes the
 * start times, and Ctrl-C is checked between the steps.
 */
#include "tools/connection.h"
#include "tools/interrupt.h"
#include "tools/save_folder.h"
#include "tools/text.h"
#include "tools/verbs/verbs.h"

#include <tessarin.h>

#include <CLI/CLI.hpp>

#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

namespace cli {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr double kMaxSeconds = 86400;

// Parses and range-checks one duration, with `what` naming the option in the message. Prepare
// allows 0 for the interval, meaning no pause, but not for the timeout.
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
        // The first call anchors the grid at the start of the first shot; later calls keep that
        // anchor.
        if (!started_) {
            started_ = true;
            first_ = last;
        }
        // With a 2 s step and the first start at 0, the slots are 2, 4, 6 and so on. If the shot
        // due at 4 starts at 7.5, missed is 3 and slot_ goes from 2 to 4, so the next shot is due
        // at 8. The max makes slot_ grow on every call, so no slot is given out twice. step_ must
        // not be zero here; NextStart calls Next only for an interval above 0.
        const auto missed = (last - first_) / step_; // slots the last start was late by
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
    void Options(CLI::App& command) override {
        command.add_option("--count,-n", countText_, "Number of pictures (default 1)")->type_name("N");
        command
            .add_option("--interval", intervalText_,
                        "Seconds from the start of one shot to the start of the next (default 0: at once)")
            ->type_name("SECONDS");
        command.add_flag("--mf", manualFocus_, "Shoot without the autofocus half-press (manual focus)");
        command.add_option("--save-dir", saveDir_, "Folder for the pictures, created when missing (default ./photos)")
            ->type_name("DIR");
        command.add_option("--timeout", timeoutText_, "Seconds to wait for each download (default 15)")
            ->type_name("SECONDS");
    }

    void Prepare() override {
        const auto n = host::ParseUnsigned(countText_);
        // The upper bound also keeps the cast to int below in range.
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
        // Two forms of one folder: shownDir_ builds the names shown to the user, dir_ is used for
        // the library and for file access.
        shownDir_ = host::PathFromUtf8(saveDir_);
        // Comes last, so that a bad argument leaves no folder behind.
        dir_ = host::CreateSaveFolder(saveDir_);
    }

    int Run(Context& ctx) override {
        ctx.fields["save_dir"] = host::PathUtf8(dir_);
        ctx.fields["files"] = Json::array();
        if (!Sony_SetSavePath(host::PathTString(dir_).c_str())) {
            throw host::CallFailure("the camera refused the save folder " + host::Quoted(host::PathUtf8(dir_)));
        }
        // The baseline has to be taken before the first shot: files already present must not count
        // as landed, and WaitForDownload measures the download count from base_. The trace's
        // earlier names are fetched and dropped, since Landed should see those of this run.
        seen_ = host::FilesIn(dir_);
        base_ = Sony_GetDownloadCount();
        ctx.trace.TakeDownloads();
        Cadence cadence(intervalSeconds_);
        auto start = SteadyClock::now();
        for (int shot = 1; shot <= count_; ++shot) {
            const std::string label = "shot " + std::to_string(shot) + "/" + std::to_string(count_);
            // The first shot starts at once. After that each start is fed back as the `last` of
            // the next NextStart, which is how Cadence learns of delays.
            if (shot > 1) {
                start = NextStart(ctx, label, cadence, start,
                                  "stopped by Ctrl-C after shot " + std::to_string(shot - 1) + "/" +
                                      std::to_string(count_));
            }
            for (const auto& file : TakeShot(ctx, label, shot)) {
                // Added shot by shot, so if shot 3 fails the fields still list the files of shots
                // 1 and 2.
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
        try {
            host::StopIfInterrupted();
            // With interval 0 the cadence is left out altogether, which also avoids a division by
            // a zero step.
            return intervalSeconds_ > 0 ? WaitForSlot(ctx, label, cadence.Next(last)) : SteadyClock::now();
        } catch (const host::Failure& f) {
            // An interrupt, whether already pending or raised during the wait, gets a message
            // saying how many shots were finished; other failures pass through unchanged.
            if (f.Kind() == host::FailureKind::Interrupted) {
                throw host::Failure(host::FailureKind::Interrupted, stopped);
            }
            throw;
        }
    }

    // Waits for the shot's slot; returns when the shot starts.
    SteadyClock::time_point WaitForSlot(Context& ctx, const std::string& label, SteadyClock::time_point slot) {
        const auto now = SteadyClock::now();
        if (now > slot) {
            ctx.console.Note(label + ": " + host::SecondsText(now - slot) +
                             " late (the shot before took longer than the interval); starting now");
            // The actual time is returned, not the missed slot, so that Cadence can skip the slots
            // already gone.
            return now;
        }
        host::WaitUntil(ctx.console, label + ": next shot in " + host::SecondsText(slot - now), slot);
        return SteadyClock::now();
    }

    // One shot: returns the files it brought.
    std::vector<std::string> TakeShot(Context& ctx, const std::string& label, int shot) {
        host::StopIfInterrupted(label + ": ");
        const bool manualFocus = manualFocus_;
        const bool ok = host::WithProgress(ctx.console, label + ": shooting",
                                           [manualFocus] { return manualFocus ? Sony_ShootMF() : Sony_Shoot(); });
        // A refusal throws and so ends the whole series, not just this shot.
        if (!ok) {
            throw host::CallFailure("the camera refused the shot", label + ": ");
        }
        // The shot has ended, nothing is left pressed; its picture is still to come.
        WaitForDownload(ctx, label, shot);
        return Landed(ctx, label);
    }

    // shot counts from 1 and the comparison is cumulative: with base_ 7, shot 3 is done once the
    // count reaches 10. Returns normally when that happens, otherwise throws for a second Ctrl-C,
    // a lost connection or the timeout.
    void WaitForDownload(Context& ctx, const std::string& label, int shot) {
        const auto start = SteadyClock::now();
        const auto deadline = start + host::Seconds(timeoutSeconds_);
        // When the count is already high enough, neither this message nor the loop runs.
        if (Sony_GetDownloadCount() - base_ < shot) {
            ctx.console.Phase(label + ": waiting for the download...");
        }
        bool told = false;
        while (Sony_GetDownloadCount() - base_ < shot) {
            // A first Ctrl-C lets the picture taken come in; a second stops at once.
            if (host::InterruptCount() >= 2) {
                // The progress line is cleared before each throw, so the error doesn't land on top
                // of it.
                ctx.console.Clear();
                host::StopIfInterrupted(label + ": ");
            }
            // The loop comes round about every 20 ms; told keeps the note from being repeated. The
            // series itself stops later, at the check before the next shot.
            if (host::Interrupted() && !told) {
                told = true;
                ctx.console.Note(label + ": stopping once this picture is downloaded (Ctrl-C again to stop now)");
            }
            // Checked after the loop condition, so a download that has been counted wins even if
            // the deadline has passed.
            if (SteadyClock::now() >= deadline) {
                ctx.console.Clear();
                const std::string late = "no download arrived within " + host::SecondsText(deadline - start);
                if (!Sony_IsConnected()) {
                    throw host::Failure(host::FailureKind::NotConnected,
                                        label + ": " + host::kNotConnectedText + "; " + late);
                }
                throw host::Failure(host::FailureKind::Timeout, label + ": " + late);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ctx.console.Tick(label + ": waiting for the download... " + host::SecondsText(SteadyClock::now() - start));
        }
        ctx.console.Clear();
    }

    // What is new in the folder is what landed; when nothing new shows, the
    // files the trace names, if they exist.
    std::vector<std::string> Landed(Context& ctx, const std::string& label) {
        std::vector<std::string> landed;
        for (const auto& name : host::FilesIn(dir_)) {
            // insert reports true only for a name not seen before, and it also remembers the name,
            // so the next shot won't list the file again.
            if (seen_.insert(name).second) {
                landed.push_back(host::PathUtf8(shownDir_ / name));
            }
        }
        // Called before the early return, so the trace is read for every shot, not only when the
        // folder shows nothing new.
        const auto traced = ctx.trace.TakeDownloads();
        if (!landed.empty()) {
            return landed;
        }
        std::string missing;
        for (const auto& name : traced) {
            std::error_code ec;
            const fs::path path = dir_ / host::PathFromUtf8(name); // dir_ is ignored when name is absolute
            // The error_code overload doesn't throw; a path that can't be examined is treated as
            // missing.
            if (fs::is_regular_file(path, ec)) {
                landed.push_back(name);
            } else {
                missing += (missing.empty() ? "" : ", ") + name;
            }
        }
        // This is a note, not a failure: the shot adds no files and the series continues.
        if (landed.empty()) {
            ctx.console.Note(label + ": the camera reported a download" +
                             (missing.empty() ? std::string() : " (" + missing + ")") +
                             ", but no new file showed in the save folder");
        }
        return landed;
    }

    // The options are kept as text so that Prepare can quote exactly what was typed when it
    // rejects a value. The numbers below are set there and must not be relied on before it has
    // run.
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

    std::set<fs::path> seen_;
    int32_t base_ = 0; // the download count before the first shot
};

} // namespace

std::unique_ptr<Verb> MakeShootVerb() {
    return std::make_unique<ShootVerb>();
}

} // namespace cli
