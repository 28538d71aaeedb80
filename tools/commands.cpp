/*
 * Checks command-line values and carries out the camera commands through the Sony_ calls. The
 * plan_ functions turn text into numbers, folders or property lists and throw kExitUsage when a
 * value is bad; the run_ functions take those results, talk to the camera and throw kExitCamera
 * when it refuses or stays silent. Output goes through ctx.console, as JSON or as text lines.
 * Shooting keeps the most state: the file names already seen, the download count at the start and
 * the names taken from the trace.
 */
#include "commands.h"

#include "text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>
#include <thread>

namespace cli {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using SteadyClock = std::chrono::steady_clock;

namespace {

// An exclusive bound: 16777214 is the largest value accepted and 16777215 is refused. The message
// in plan_iso spells the number out, so change both together.
constexpr std::uint32_t kIsoLimit = 0xFFFFFF; // the camera takes 24 bits, all ones excluded
// One day. The message in seconds_arg repeats the number as text.
constexpr double kMaxSeconds = 86400;

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

double seconds_arg(const std::string& text, const char* what, bool zero_ok) {
    const auto value = parse_seconds(text);
    // zero_ok decides the lower end: "0" passes for --interval, but is refused for --timeout.
    if (!value || *value < 0 || (!zero_ok && *value == 0) || *value > kMaxSeconds) {
        throw Failure(kExitUsage, std::string(what) + " must be a number of seconds " +
                                      (zero_ok ? "from 0" : "above 0") + " to 86400, not " + quoted(text));
    }
    return *value;
}

// Returns bare file names without the folder, so that run_shoot can compare listings and put the
// folder as the user typed it in front. Subfolders are not entered.
std::set<fs::path> files_in(const fs::path& dir) {
    std::set<fs::path> out;
    std::error_code ec;
    // The error_code forms do not throw. A failed step sets ec and ends the loop, and the check
    // after it reports the failure, so a partial listing is not returned.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec so that one entry whose type cannot be read is skipped instead of
        // failing the whole listing.
        std::error_code type_ec;
        if (it->is_regular_file(type_ec)) {
            out.insert(it->path().filename());
        }
    }
    if (ec) {
        throw Failure(kExitCamera, "cannot read the save folder " + quoted(path_utf8(dir)) + ": " + ec.message());
    }
    return out;
}

void wait_with_progress(Console& console, const std::string& label, double seconds) {
    const auto start = SteadyClock::now();
    // The clock counts in whole ticks, so fractional seconds need an explicit cast.
    const auto end = start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
    console.phase(label + "...");
    while (SteadyClock::now() < end) {
        // Sleeps at most 100 ms at a time to keep the progress text moving, and less at the end so
        // as not to overshoot: 250 ms are slept as about 100, 100 and 50.
        std::this_thread::sleep_for(
            std::min<SteadyClock::duration>(end - SteadyClock::now(), std::chrono::milliseconds(100)));
        console.tick(label + "... " + seconds_text(SteadyClock::now() - start));
    }
    console.clear();
}

// Must agree with plan_focus_mode, which maps the same words back to 0 and 1. A reading of -1
// would come out as "other", so callers test for it first.
const char* focus_name(int32_t mode) {
    switch (mode) {
    case 0:
        return "mf";
    case 1:
        return "af";
    default:
        return "other";
    }
}

// These names are both the output labels and the words plan_get accepts, so changing one changes
// the command line as well.
const char* property_name(Property p) {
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

int32_t read_property(Property p) {
    switch (p) {
    case Property::Aperture:
        return Sony_GetApertureRaw();
    case Property::Shutter:
        return Sony_GetShutterSpeedRaw();
    case Property::Iso:
        return Sony_GetIsoRaw();
    case Property::Focus:
        return Sony_GetFocusMode();
    }
    // The same value run_get takes to mean that the camera did not answer.
    return -1;
}

// Confirmed writes report what the camera says afterwards, whatever the outcome.
int report_write(Context& ctx, const char* name, const Json& requested, const std::string& requested_text,
                 bool confirmed, const Json& reported, const std::string& reported_text) {
    // JSON is printed before the throw below, so an unconfirmed write still shows what the camera
    // reports. An ISO write that worked might give
    // {"iso":{"requested":400,"confirmed":true,"reported":400}}. Text mode prints a line here only
    // on success.
    if (ctx.json) {
        ctx.console.out(
            Json{{name, {{"requested", requested}, {"confirmed", confirmed}, {"reported", reported}}}}.dump());
    } else if (confirmed) {
        ctx.console.out(std::string(name) + " " + requested_text + " (confirmed by the camera)");
    }
    if (!confirmed) {
        throw Failure(kExitCamera, std::string("the camera did not confirm ") + name + " " + requested_text +
                                       " (it reports " + reported_text + ")");
    }
    return kExitOk;
}

} // namespace

ShootPlan plan_shoot(const std::string& count, const std::string& interval, const std::string& timeout, bool mf,
                     const std::string& save_dir) {
    // The numbers are checked before the folder is created, so a bad --timeout leaves no new
    // folder behind.
    ShootPlan plan;
    const auto n = parse_unsigned(count);
    if (!n || *n == 0 || *n > 100000) {
        throw Failure(kExitUsage, "--count must be a whole number from 1 to 100000, not " + quoted(count));
    }
    plan.count = static_cast<int>(*n);
    plan.interval_s = seconds_arg(interval, "--interval", true);
    plan.timeout_s = seconds_arg(timeout, "--timeout", false);
    plan.manual_focus = mf;
    if (save_dir.empty()) {
        throw Failure(kExitUsage, "--save-dir must not be empty");
    }
    // Two forms of one folder: shown_dir keeps the user's spelling for the file names printed,
    // while dir is absolute and goes to the library and the directory scan.
    plan.shown_dir = path_from_utf8(save_dir);
    std::error_code ec;
    // Made absolute first, then tidied as text without looking at links: from /work,
    // "photos/../raw" becomes /work/raw. The steps after it run only while ec is clear, so the
    // first error is the one reported.
    plan.dir = fs::absolute(plan.shown_dir, ec).lexically_normal();
    if (!ec) {
        fs::create_directories(plan.dir, ec);
    }
    // Catches a path that exists but is not a folder, and gives the message below a reason to
    // print.
    if (!ec && !fs::is_directory(plan.dir, ec)) {
        ec = std::make_error_code(std::errc::not_a_directory);
    }
    if (ec) {
        throw Failure(kExitUsage, "cannot create the save folder " + quoted(save_dir) + ": " + ec.message());
    }
    return plan;
}

std::vector<Property> plan_get(const std::vector<std::string>& names) {
    static const Property all[] = {Property::Aperture, Property::Shutter, Property::Iso, Property::Focus};
    // No names means all four properties, in the order of the array.
    if (names.empty()) {
        return {std::begin(all), std::end(all)};
    }
    std::vector<Property> out;
    for (const auto& name : names) {
        const auto* found =
            std::find_if(std::begin(all), std::end(all), [&](Property p) { return name == property_name(p); });
        if (found == std::end(all)) {
            throw Failure(kExitUsage, "unknown property " + quoted(name) + " (aperture, shutter, iso or focus)");
        }
        // Order and repeats are kept. For "iso iso" the text output has two lines, while the JSON
        // object holds the key once.
        out.push_back(*found);
    }
    return out;
}

std::uint32_t plan_iso(const std::string& value) {
    const auto iso = parse_unsigned(value);
    if (!iso || *iso == 0 || *iso >= kIsoLimit) {
        throw Failure(kExitUsage, "ISO must be a whole number from 1 to 16777214, not " + quoted(value));
    }
    // The cast loses nothing, since the value is below 2^24 here.
    return static_cast<std::uint32_t>(*iso);
}

std::int32_t plan_focus_mode(const std::string& value) {
    if (value == "af") {
        return 1;
    }
    if (value == "mf") {
        return 0;
    }
    throw Failure(kExitUsage, "focus mode must be af or mf, not " + quoted(value));
}

int run_list(Context& ctx) {
    const auto cameras = list_cameras();
    if (ctx.json) {
        Json list = Json::array();
        for (const auto& c : cameras) {
            // An unreadable model becomes null, so the array still has as many entries as count
            // says.
            list.push_back({{"position", c.position}, {"model", c.model ? Json(*c.model) : Json(nullptr)}});
        }
        ctx.console.out(Json{{"count", cameras.size()}, {"cameras", list}}.dump());
        return kExitOk;
    }
    ctx.console.out(std::to_string(cameras.size()) + (cameras.size() == 1 ? " camera" : " cameras"));
    for (const auto& c : cameras) {
        ctx.console.out(std::to_string(c.position) + ": " + c.model.value_or("(model name not available)"));
    }
    return kExitOk;
}

int run_shoot(Context& ctx, const ShootPlan& plan) {
    // Done before the first shot, so the pictures go to the folder that is scanned below.
    if (!Sony_SetSavePath(path_tstring(plan.dir).c_str())) {
        throw Failure(kExitCamera, "the camera refused the save folder " + quoted(path_utf8(plan.dir)));
    }
    // The files present before the first shot, which are therefore not reported as new pictures.
    std::set<fs::path> seen = files_in(plan.dir);
    // The counter may already stand above zero, so the waits below use the difference: with a base
    // of 7, shot 3 waits until the count reaches 10.
    const int32_t base = Sony_GetDownloadCount();
    // The result is dropped on purpose, so that names traced before this run are not credited to
    // the first shot.
    ctx.trace.take_downloads();
    Json files = Json::array();
    for (int shot = 1; shot <= plan.count; ++shot) {
        const std::string label = "shot " + std::to_string(shot) + "/" + std::to_string(plan.count);
        // The pause begins after the previous shot has been downloaded and listed, so the time
        // from start to start is longer than the interval. There is no pause before the first
        // shot.
        if (shot > 1 && plan.interval_s > 0) {
            wait_with_progress(ctx.console,
                               "next shot in " + seconds_text(std::chrono::duration_cast<SteadyClock::duration>(
                                                     std::chrono::duration<double>(plan.interval_s))),
                               plan.interval_s);
        }
        // Success here means that the shot was taken; its picture is awaited separately below.
        const bool ok = with_progress(ctx.console, label + ": shooting",
                                      [&plan] { return plan.manual_focus ? Sony_ShootMF() : Sony_Shoot(); });
        if (!ok) {
            throw Failure(kExitCamera, label + ": the camera refused the shot");
        }
        const auto start = SteadyClock::now();
        // The timeout covers the download alone and starts afresh for each shot, once the shooting
        // call has returned.
        const auto deadline =
            start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(plan.timeout_s));
        // Skips the waiting message when the picture arrived while the shot was still being
        // handled.
        if (Sony_GetDownloadCount() - base < shot) {
            ctx.console.phase(label + ": waiting for the download...");
        }
        while (Sony_GetDownloadCount() - base < shot) {
            // Tested after the count, so a picture that has arrived wins even when the deadline
            // has passed too.
            if (SteadyClock::now() >= deadline) {
                ctx.console.clear();
                throw Failure(kExitCamera, label + ": no download arrived within " + seconds_text(deadline - start));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ctx.console.tick(label + ": waiting for the download... " + seconds_text(SteadyClock::now() - start));
        }
        ctx.console.clear();
        // What is new in the folder is what landed; the trace names it when nothing new shows.
        std::vector<std::string> landed;
        for (const auto& name : files_in(plan.dir)) {
            // insert both tests and records the name: second is true only when it was not in the
            // set, so a file is reported for one shot and not again for the next. A picture that
            // replaces a file of the same name does not count as new.
            if (seen.insert(name).second) {
                landed.push_back(path_utf8(plan.shown_dir / name));
            }
        }
        // Taken even when the folder shows new files, so that these names do not spill over into
        // the next shot.
        const auto traced = ctx.trace.take_downloads();
        if (landed.empty()) {
            landed = traced;
        }
        // Neither source named a file. The download was counted, so this is a note and the series
        // goes on.
        if (landed.empty()) {
            ctx.console.note(label + ": downloaded, but no new file showed in the save folder");
        }
        for (const auto& file : landed) {
            files.push_back(file);
            if (!ctx.json) {
                ctx.console.out(file);
            }
        }
    }
    // Reached once all shots are done, since the failures above throw. Text mode has already
    // printed each file as it landed, so only the total is left.
    if (ctx.json) {
        ctx.console.out(Json{{"save_dir", path_utf8(plan.dir)}, {"files", files}}.dump());
    } else {
        const std::size_t n = files.size();
        ctx.console.note(std::to_string(n) + (n == 1 ? " file" : " files") + " saved in " + path_utf8(plan.dir));
    }
    return kExitOk;
}

int run_focus(Context& ctx) {
    const bool ok = with_progress(ctx.console, "focusing", [] { return Sony_AutoFocusPulse(); });
    // The JSON answer comes before the throw, so a refused pulse still prints focus_pulse as
    // false.
    if (ctx.json) {
        ctx.console.out(Json{{"focus_pulse", ok}}.dump());
    } else if (ok) {
        ctx.console.out("autofocus pulse done");
    }
    if (!ok) {
        throw Failure(kExitCamera, "the camera refused the autofocus pulse");
    }
    return kExitOk;
}

int run_get(Context& ctx, const std::vector<Property>& properties) {
    Json values = Json::object();
    std::vector<std::string> failed;
    for (const Property p : properties) {
        const int32_t v = read_property(p);
        const char* name = property_name(p);
        // A property without an answer does not stop the others: it is null in the JSON, gets no
        // text line and is collected for the message at the end.
        if (v == -1) {
            failed.emplace_back(name);
            values[name] = nullptr;
        } else if (p == Property::Focus) {
            // Focus is shown by name, while the other properties keep the camera's raw number.
            values[name] = focus_name(v);
        } else {
            values[name] = v;
        }
        if (!ctx.json && v != -1) {
            ctx.console.out(std::string(name) + " " +
                            (p == Property::Focus ? std::string(focus_name(v)) : std::to_string(v)));
        }
    }
    if (ctx.json) {
        ctx.console.out(values.dump());
    }
    // Thrown after the output, so the values that could be read are shown even though the command
    // fails.
    if (!failed.empty()) {
        std::string list;
        for (const auto& f : failed) {
            list += (list.empty() ? "" : ", ") + f;
        }
        throw Failure(kExitCamera, "the camera did not answer for " + list);
    }
    return kExitOk;
}

int run_set_iso(Context& ctx, std::uint32_t iso) {
    const bool ok =
        with_progress(ctx.console, "setting iso " + std::to_string(iso), [iso] { return Sony_SetIso(iso); });
    // Read back even when the write failed, so that the failure can name the value the camera
    // really has.
    const int32_t now = Sony_GetIsoRaw();
    // A reading of -1 means no answer: null in the JSON and "nothing" in the message.
    return report_write(ctx, "iso", iso, std::to_string(iso), ok, now == -1 ? Json(nullptr) : Json(now),
                        now == -1 ? "nothing" : std::to_string(now));
}

int run_set_focus(Context& ctx, std::int32_t mode) {
    const bool ok = with_progress(ctx.console, std::string("setting focus ") + focus_name(mode),
                                  [mode] { return Sony_SetFocusMode(mode); });
    // Compared with -1 before it is named, because focus_name would call a missing answer "other".
    const int32_t now = Sony_GetFocusMode();
    return report_write(ctx, "focus", focus_name(mode), focus_name(mode), ok,
                        now == -1 ? Json(nullptr) : Json(focus_name(now)), now == -1 ? "nothing" : focus_name(now));
}

int run_status(Context& ctx) {
    // A missing connection is reported as a value, and the command still returns kExitOk.
    const bool connected = Sony_IsConnected();
    const int32_t captured = Sony_GetCapturedCount();
    const int32_t downloaded = Sony_GetDownloadCount();
    if (ctx.json) {
        ctx.console.out(Json{{"connected", connected}, {"captured", captured}, {"downloaded", downloaded}}.dump());
    } else {
        ctx.console.out(std::string("connected ") + (connected ? "yes" : "no"));
        ctx.console.out("captured " + std::to_string(captured));
        ctx.console.out("downloaded " + std::to_string(downloaded));
    }
    return kExitOk;
}

} // namespace cli
