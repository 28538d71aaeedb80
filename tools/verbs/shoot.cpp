#include "failure.h"
#include "save_folder.h"
#include "text.h"
#include "verbs/verbs.h"

#include <tessarin.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <thread>

namespace cli {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using SteadyClock = std::chrono::steady_clock;

constexpr double kMaxSeconds = 86400;

double SecondsArg(const std::string& text, const char* what, bool zeroOk) {
    const auto value = host::ParseSeconds(text);
    if (!value || *value < 0 || (!zeroOk && *value == 0) || *value > kMaxSeconds) {
        throw host::Failure(host::kExitUsage, std::string(what) + " must be a number of seconds " +
                                                  (zeroOk ? "from 0" : "above 0") + " to 86400, not " +
                                                  host::Quoted(text));
    }
    return *value;
}

class ShootVerb final : public Verb {
public:
    void Options(CLI::App& command) override {
        command.add_option("--count,-n", countText_, "Number of pictures (default 1)")->type_name("N");
        command
            .add_option("--interval", intervalText_, "Seconds to wait between a download and the next shot (default 0)")
            ->type_name("SECONDS");
        command.add_flag("--mf", manualFocus_, "Shoot without the autofocus half-press (manual focus)");
        command.add_option("--save-dir", saveDir_, "Folder for the pictures, created when missing (default ./photos)")
            ->type_name("DIR");
        command.add_option("--timeout", timeoutText_, "Seconds to wait for each download (default 15)")
            ->type_name("SECONDS");
    }

    void Prepare() override {
        const auto n = host::ParseUnsigned(countText_);
        if (!n || *n == 0 || *n > 100000) {
            throw host::Failure(host::kExitUsage,
                                "--count must be a whole number from 1 to 100000, not " + host::Quoted(countText_));
        }
        count_ = static_cast<int>(*n);
        intervalSeconds_ = SecondsArg(intervalText_, "--interval", true);
        timeoutSeconds_ = SecondsArg(timeoutText_, "--timeout", false);
        if (saveDir_.empty()) {
            throw host::Failure(host::kExitUsage, "--save-dir must not be empty");
        }
        shownDir_ = host::PathFromUtf8(saveDir_);
        dir_ = host::CreateSaveFolder(saveDir_);
    }

    int Run(Context& ctx) override {
        if (!Sony_SetSavePath(host::PathTString(dir_).c_str())) {
            throw host::Failure(host::kExitCamera,
                                "the camera refused the save folder " + host::Quoted(host::PathUtf8(dir_)));
        }
        seen_ = host::FilesIn(dir_);
        base_ = Sony_GetDownloadCount();
        ctx.trace.TakeDownloads();
        Json files = Json::array();
        for (int shot = 1; shot <= count_; ++shot) {
            for (const auto& file : TakeShot(ctx, shot)) {
                files.push_back(file);
                if (!ctx.json) {
                    ctx.console.Out(file);
                }
            }
        }
        if (ctx.json) {
            ctx.console.Out(Json{{"save_dir", host::PathUtf8(dir_)}, {"files", files}}.dump());
        } else {
            const std::size_t n = files.size();
            ctx.console.Note(std::to_string(n) + (n == 1 ? " file" : " files") + " saved in " + host::PathUtf8(dir_));
        }
        return host::kExitOk;
    }

private:
    // One shot, after the interval: returns the files it brought.
    std::vector<std::string> TakeShot(Context& ctx, int shot) {
        const std::string label = "shot " + std::to_string(shot) + "/" + std::to_string(count_);
        if (shot > 1 && intervalSeconds_ > 0) {
            host::WaitWithProgress(ctx.console, "next shot in " + host::SecondsText(host::Seconds(intervalSeconds_)),
                                   intervalSeconds_);
        }
        const bool manualFocus = manualFocus_;
        const bool ok = host::WithProgress(ctx.console, label + ": shooting",
                                           [manualFocus] { return manualFocus ? Sony_ShootMF() : Sony_Shoot(); });
        if (!ok) {
            throw host::Failure(host::kExitCamera, label + ": the camera refused the shot");
        }
        WaitForDownload(ctx, label, shot);
        return Landed(ctx, label);
    }

    void WaitForDownload(Context& ctx, const std::string& label, int shot) {
        const auto start = SteadyClock::now();
        const auto deadline = start + host::Seconds(timeoutSeconds_);
        if (Sony_GetDownloadCount() - base_ < shot) {
            ctx.console.Phase(label + ": waiting for the download...");
        }
        while (Sony_GetDownloadCount() - base_ < shot) {
            if (SteadyClock::now() >= deadline) {
                ctx.console.Clear();
                throw host::Failure(host::kExitCamera,
                                    label + ": no download arrived within " + host::SecondsText(deadline - start));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ctx.console.Tick(label + ": waiting for the download... " + host::SecondsText(SteadyClock::now() - start));
        }
        ctx.console.Clear();
    }

    // What is new in the folder is what landed; the trace names it when nothing new shows.
    std::vector<std::string> Landed(Context& ctx, const std::string& label) {
        std::vector<std::string> landed;
        for (const auto& name : host::FilesIn(dir_)) {
            if (seen_.insert(name).second) {
                landed.push_back(host::PathUtf8(shownDir_ / name));
            }
        }
        const auto traced = ctx.trace.TakeDownloads();
        if (landed.empty()) {
            landed = traced;
        }
        if (landed.empty()) {
            ctx.console.Note(label + ": downloaded, but no new file showed in the save folder");
        }
        return landed;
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

    std::set<fs::path> seen_;
    int32_t base_ = 0; // the download count before the first shot
};

} // namespace

std::unique_ptr<Verb> MakeShootVerb() {
    return std::make_unique<ShootVerb>();
}

} // namespace cli
