// The camera's operations as every host carries them out: confirmed writes
// with their verdict, shots with the files they brought, the wait for
// downloads, and the names of values. Each returns what happened; presenting
// it (text, JSON, an HTTP status) is the caller's. Nothing here prints, so a
// worker thread may call them, one call into the library at a time.
#pragma once

#include "tools/host/answer.h"
#include "tools/host/connection.h"
#include "tools/host/download_feed.h"
#include "tools/host/failure.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace host {

using SteadyClock = std::chrono::steady_clock;

// ---- Names of values --------------------------------------------------------

// Focus modes as the library numbers them; any other number is another mode.
inline constexpr std::int32_t kFocusManual = 0;
inline constexpr std::int32_t kFocusAuto = 1;
// "mf", "af", or "other".
const char* FocusName(std::int32_t mode);
// The mode named "af" or "mf"; nothing for any other text.
std::optional<std::int32_t> ParseFocusMode(std::string_view text);

// The camera takes ISO in 24 bits, all ones excluded.
inline constexpr std::uint32_t kIsoLimit = 0xFFFFFF;
// A whole number from 1 to kIsoLimit - 1, given as a number or as text
// (decimal, or hexadecimal after 0x).
std::optional<std::uint32_t> IsoValue(std::int64_t value);
std::optional<std::uint32_t> ParseIso(std::string_view text);
// Why a value is no ISO value or focus mode, `shown` as the caller shows what
// it was given ("\"ten\"" on a command line, a JSON value in a request).
std::string IsoFault(const std::string& shown);
std::string FocusModeFault(const std::string& shown);

// The settings a host reads, by the names users give them.
enum class Property { Aperture, Shutter, Iso, Focus };
inline constexpr Property kAllProperties[] = {Property::Aperture, Property::Shutter, Property::Iso, Property::Focus};
const char* PropertyName(Property p); // "aperture", "shutter", "iso", "focus"
std::optional<Property> PropertyFromName(std::string_view name);
// The raw value, or -1 when the camera did not answer.
std::int32_t ReadProperty(Property p);
// A value read as an answer gives it: the focus mode by name, the others as
// numbers, null when the camera did not answer.
Json PropertyValue(Property p, std::int32_t raw);
// Every setting in `properties`, by name, as PropertyValue gives it; with
// `firstFailure`, the reason of the first read that failed, read at once.
Json ReadProperties(const std::vector<Property>& properties, LastFailure* firstFailure = nullptr);

// ---- Confirmed writes -------------------------------------------------------

enum class Verdict {
    Confirmed,    // the camera reads the value back
    Refused,      // the call failed before its wait ran out
    NotConfirmed, // the whole wait for the read-back ran out
    NotConnected, // the link is gone
};

// The verdict on a write that returned `ok` with the library's reason `why`,
// `connected` being whether the library was live after it: a link that went
// during the wait for the read-back is not a confirmation merely late.
Verdict JudgeWrite(bool ok, LastFailure why, bool connected);

struct Write {
    std::string name; // "iso", "focus"
    Verdict verdict = Verdict::Refused;
    Json requested;
    std::string requestedText;
    Json reported; // what the camera says afterwards; null when it says nothing
    std::string reportedText;
    LastFailure why{};          // the library's reason, when the write failed
    SteadyClock::duration took{}; // how long the write took, its wait included
};

// {name: {"requested", "confirmed", "reported"}}, whatever the verdict.
Json WriteFields(const Write& write);
// The failure a write that is not confirmed ends with; nothing when confirmed.
std::optional<Failure> WriteFailure(const Write& write);

Write SetIso(std::uint32_t iso);
Write SetFocusMode(std::int32_t mode);

// ---- Focus -------------------------------------------------------------------

// Half-presses for the library's focus time and lets go; the failure when the
// camera refuses.
std::optional<Failure> FocusPulse();

// ---- Downloads --------------------------------------------------------------

// The count-based wait below is what the server's worker still uses.
enum class Arrival {
    Arrived,
    TimedOut, // the time ran out on a live link
    LinkLost, // the time ran out and the link is gone
    Stopped,  // the caller's check asked to stop
};

struct DownloadWait {
    Arrival arrival = Arrival::Arrived;
    SteadyClock::duration waited{};
    SteadyClock::duration limit{}; // the time-out it was given
};

// How often a wait looks at the download count.
inline constexpr std::chrono::milliseconds kDownloadPoll{20};

// Waits until the library has counted `wanted` downloads more than `base`, or
// `timeout` has run out. `check` runs before every look: progress, Ctrl-C, a
// server's own watch; it returns false to stop the wait.
DownloadWait WaitForDownloads(std::int32_t base, std::int32_t wanted, SteadyClock::duration timeout,
                              const std::function<bool()>& check = {});
// The failure a wait that did not end in Arrived ends with, `prefix` before it.
Failure DownloadFailure(const DownloadWait& wait, const std::string& prefix = "");

// ---- Shots ------------------------------------------------------------------

// A series of shots into one folder, each pressed through the feed, so that
// each waits for its own file.
class Shooter {
public:
    // Throws Failure when the camera refuses the folder.
    Shooter(std::filesystem::path dir, DownloadFeed& feed);

    const std::filesystem::path& Dir() const { return dir_; }
    int Taken() const { return taken_; }

    // Presses the shutter (without the half-press when `manualFocus`); the
    // failure when the camera refuses.
    std::optional<Failure> Press(bool manualFocus);
    // Waits for the file of the last shot pressed (see DownloadFeed::Await).
    PressResult AwaitDownload(SteadyClock::duration timeout, const std::function<bool()>& check = {});
    // Nobody waits for the last shot's file any more.
    void Abandon();

private:
    std::filesystem::path dir_;
    DownloadFeed& feed_;
    PressId last_ = 0;
    int taken_ = 0;
};

// The failure a shot's wait for its file that did not end Downloaded ends
// with, `prefix` before it; `timeout` is the wait it was given.
Failure ShotFailure(const PressResult& result, SteadyClock::duration timeout, const std::string& prefix = "");

} // namespace host
