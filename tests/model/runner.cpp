/*
 * Replays a program's steps on the real library and on a reference model, and returns the first
 * step where the two disagree. For each step Execute makes the call, the simulator's call log and
 * the captured trace are collected, and only then does Model::Apply say what should have happened.
 * The comparison also covers the clock, the counters and the live SDK objects. Shrink uses
 * RunProgram as its yes-or-no test, while Listing runs a model alone to number the faults.
 * Library, simulator and working folder are process-wide state, so runs must follow one another
 * and never overlap.
 */
#include "tests/model/runner.h"

#include "tests/model/model.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wide.h"

#include <tessarin.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <random>
#include <sstream>
#include <string_view>
#include <utility>

namespace tmodel {
namespace {

using Json = nlohmann::json;
using testsupport::Utf8;

// Fill value for the whole buffer before a GetCameraModelAt call; CheckBuffer treats a character
// that no longer holds it as written.
constexpr SCRSDK::CrChar kCanary = 0x5A5A;
// Characters kept beyond the length told to the library. They catch a small overrun inside memory
// the test owns, and they give the buffer real storage even for a zero or negative length.
constexpr std::size_t kCanaryTail = 8;

std::filesystem::path AsPath(const CrString& text) {
    // The bytes go through u8string because a path built from a plain string is read in the native
    // narrow encoding, which on Windows need not be UTF-8 and would garble a name such as Fotos-ü.
    const std::string bytes = Utf8(text);
    return std::filesystem::path(std::u8string(bytes.begin(), bytes.end()));
}

// Handed to the model as its view of the disk. A relative name resolves against the current
// folder, which is why a Workspace must be alive; a lookup error gives false instead of an
// exception.
bool FolderWritable(const CrString& folder) {
    std::error_code ec;
    return std::filesystem::is_directory(AsPath(folder), ec);
}

std::string ShowCalls(const std::vector<ExpectedCall>& expected, const std::vector<tsim::Call>& actual) {
    std::ostringstream out;
    out << "  expected SDK calls:\n";
    for (const auto& c : expected) {
        out << "    t=" << c.timeMs << " " << tsim::OpName(c.op) << " " << c.args.dump() << " -> " << c.result << "\n";
    }
    out << "  actual SDK calls:\n";
    for (const auto& c : actual) {
        out << "    t=" << c.timeMs << " " << tsim::OpName(c.op) << " " << c.args << " -> " << c.result << "\n";
    }
    return out.str();
}

std::string ShowTrace(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& p : pieces) {
        out += "[";
        // Newlines are shown as \n and the brackets mark where one piece ends, so two traces that
        // differ only in how they are split still look different.
        for (const char c : p) {
            out += c == '\n' ? std::string("\\n") : std::string(1, c);
        }
        out += "]";
    }
    return out;
}

// The members of a logged argument object, as written: key (without its
// quotes) and value text. Read straight from the text, not parsed into JSON:
// the model's values are compared with their written form (see ValueText).
// Nullopt for text that is not one JSON object.
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> Members(std::string_view text) {
    // The views stored here point into text, so the result must not outlive the string it was read
    // from.
    std::vector<std::pair<std::string_view, std::string_view>> members;
    std::size_t i = 0;
    const auto skipSpace = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
            ++i;
        }
    };
    // A string from its opening quote; i ends past the closing one.
    const auto skipString = [&] {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string. A string that never closes gives false, which the callers turn into nullopt.
        for (++i; i < text.size(); ++i) {
            if (text[i] == '\\') {
                ++i;
            } else if (text[i] == '"') {
                ++i;
                return true;
            }
        }
        return false;
    };
    skipSpace();
    if (i >= text.size() || text[i] != '{') {
        return std::nullopt;
    }
    ++i;
    skipSpace();
    // The empty object is handled apart because the loop below insists on a key.
    if (i < text.size() && text[i] == '}') {
        ++i;
        skipSpace();
        return i == text.size() ? std::optional(members) : std::nullopt;
    }
    while (true) {
        skipSpace();
        if (i >= text.size() || text[i] != '"') {
            return std::nullopt;
        }
        const std::size_t keyStart = i + 1;
        if (!skipString()) {
            return std::nullopt;
        }
        // Here i is one past the closing quote. For {"op":1} keyStart is 2 and i is 5, so the
        // length is 5 - 1 - 2 = 2 and the key is op.
        const std::string_view key = text.substr(keyStart, i - 1 - keyStart);
        skipSpace();
        if (i >= text.size() || text[i] != ':') {
            return std::nullopt;
        }
        ++i;
        skipSpace();
        const std::size_t valueStart = i;
        int depth = 0;
        // A comma or brace ends the value only at depth 0, so [1,2] stays one value. Strings are
        // skipped whole, which keeps brackets and commas inside them from counting.
        while (i < text.size() && !(depth == 0 && (text[i] == ',' || text[i] == '}'))) {
            if (text[i] == '"') {
                if (!skipString()) {
                    return std::nullopt;
                }
                continue;
            }
            depth += text[i] == '[' || text[i] == '{' ? 1 : 0;
            depth -= text[i] == ']' || text[i] == '}' ? 1 : 0;
            ++i;
        }
        // Refuses a value cut off by the end of the text and an empty one, as in {"a":}.
        if (i >= text.size() || i == valueStart) {
            return std::nullopt;
        }
        std::size_t valueEnd = i;
        while (valueEnd > valueStart && (text[valueEnd - 1] == ' ' || text[valueEnd - 1] == '\n')) {
            --valueEnd;
        }
        members.emplace_back(key, text.substr(valueStart, valueEnd - valueStart));
        // Steps over the separator in either case. After a comma the loop needs another quoted
        // key, so {"a":1,} is refused; after the closing brace only white space may follow.
        if (text[i++] == '}') {
            skipSpace();
            return i == text.size() ? std::optional(members) : std::nullopt;
        }
    }
}

// A value as the simulator writes it into the log: compact, UTF-8 as it is.
std::string ValueText(const Json& value) {
    // The replace handler substitutes U+FFFD for invalid UTF-8, where the default handler would
    // throw and end the run without a report.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The first difference between what the model expects and what happened.
std::optional<std::string> CompareCalls(const std::vector<ExpectedCall>& expected,
                                        const std::vector<tsim::Call>& actual) {
    // The lengths are settled first because the loop below uses one index for both lists.
    if (expected.size() != actual.size()) {
        return "SDK calls differ (" + std::to_string(expected.size()) + " expected, " + std::to_string(actual.size()) +
               " made)\n" + ShowCalls(expected, actual);
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ExpectedCall& e = expected[i];
        const tsim::Call& a = actual[i];
        std::string what;
        if (e.op != a.op) {
            what = "op";
        } else if (e.result != a.result) {
            what = "result";
        } else if (e.timeMs != a.timeMs) {
            what = "time";
        } else if (const auto members = Members(a.args); !members) {
            what = "args (not JSON)";
        } else {
            const auto find = [&](std::string_view key) -> std::optional<std::string_view> {
                for (const auto& [k, v] : *members) {
                    if (k == key) {
                        return v;
                    }
                }
                return std::nullopt;
            };
            // Only the arguments the model names are compared, so an expected {"a":1} accepts a
            // logged {"a":1,"b":2}. The comparison is on text: 1 and 1.0 count as different.
            for (const auto& [key, value] : e.args.items()) {
                const auto logged = find(key);
                if (!logged || *logged != ValueText(value)) {
                    what = "argument \"" + key + "\"";
                    break;
                }
            }
            // The one extra member that is not tolerated: a call hit by a fault the model left out
            // would otherwise pass whenever its result and time happened to agree.
            if (what.empty() && find("fault") && !e.args.contains("fault")) {
                what = "a fault the model did not expect";
            }
        }
        if (!what.empty()) {
            return "SDK call " + std::to_string(i) + " differs in its " + what + "\n" + ShowCalls(expected, actual);
        }
    }
    return std::nullopt;
}

// Brings the different return types into one number that can be compared with the model's: true is
// 1, false is 0, integers stay as they are, and calls without a result give 0. Only
// GetCameraModelAt touches the buffer.
std::int64_t Execute(const Step& st, std::vector<SCRSDK::CrChar>* buffer) {
    switch (st.act) {
    case Act::Initialize:
        return Sony_Initialize() ? 1 : 0;
    case Act::Release:
        Sony_Release();
        return 0;
    case Act::GetCameraCount:
        return Sony_GetCameraCount();
    case Act::GetCameraModelAt: {
        // Refilled on every call so that no earlier name survives. The clamp keeps a negative
        // length from becoming a huge size_t, while the library still receives the length
        // unchanged: 5 gives 13 characters, -3 gives 8.
        buffer->assign(static_cast<std::size_t>(std::max(st.length, 0)) + kCanaryTail, kCanary);
        return Sony_GetCameraModelAt(st.index, st.nullArg ? nullptr : buffer->data(), st.length) ? 1 : 0;
    }
    case Act::ConnectFirstCamera:
        return Sony_ConnectFirstCamera() ? 1 : 0;
    case Act::ConnectCameraByModel:
        return Sony_ConnectCameraByModel(st.nullArg ? nullptr : st.text.c_str()) ? 1 : 0;
    case Act::Disconnect:
        Sony_Disconnect();
        return 0;
    case Act::IsConnected:
        return Sony_IsConnected() ? 1 : 0;
    case Act::SetSavePath:
        return Sony_SetSavePath(st.nullArg ? nullptr : st.text.c_str()) ? 1 : 0;
    case Act::GetApertureRaw:
        return Sony_GetApertureRaw();
    case Act::GetShutterSpeedRaw:
        return Sony_GetShutterSpeedRaw();
    case Act::GetIsoRaw:
        return Sony_GetIsoRaw();
    case Act::GetFocusMode:
        return Sony_GetFocusMode();
    case Act::SetIso:
        return Sony_SetIso(st.value) ? 1 : 0;
    case Act::SetFocusMode:
        return Sony_SetFocusMode(st.index) ? 1 : 0;
    case Act::Shoot:
        return Sony_Shoot() ? 1 : 0;
    case Act::ShootMF:
        return Sony_ShootMF() ? 1 : 0;
    case Act::AutoFocusPulse:
        return Sony_AutoFocusPulse() ? 1 : 0;
    case Act::GetCapturedCount:
        return Sony_GetCapturedCount();
    case Act::ResetCapturedCount:
        Sony_ResetCapturedCount();
        return 0;
    case Act::GetDownloadCount:
        return Sony_GetDownloadCount();
    case Act::ResetDownloadCount:
        Sony_ResetDownloadCount();
        return 0;
    case Act::Fire:
        tsim::Fire(st.notice);
        return 0;
    case Act::Post:
        tsim::Post(st.notice, st.value);
        return 0;
    case Act::AddFault:
        // By now nth is absolute, since RunProgram has already shifted it.
        tsim::AddFault(st.fault);
        return 0;
    case Act::Settle:
        tsim::Settle();
        return 0;
    case Act::HostSleep:
        tsim::SleepFor(st.value);
        return 0;
    case Act::SetProperty:
        tsim::SetProperty(st.position, st.code, st.propValue);
        return 0;
    }
    return 0;
}

// Without an expected text the whole buffer must still hold the fill value. With one, the text
// must match and the tail must be untouched; characters between the end of the text and the given
// length may hold anything.
std::optional<std::string> CheckBuffer(const Step& st, const std::optional<CrString>& expected,
                                       const std::vector<SCRSDK::CrChar>& buffer) {
    const std::size_t capacity = static_cast<std::size_t>(std::max(st.length, 0));
    if (!expected) {
        for (const auto c : buffer) {
            if (c != kCanary) {
                return std::string("the buffer was written although the call had to leave it alone");
            }
        }
        return std::nullopt;
    }
    for (std::size_t i = 0; i < expected->size(); ++i) {
        if (buffer[i] != (*expected)[i]) {
            return "buffer holds \"" + Utf8(CrString(buffer.data(), std::min(buffer.size(), expected->size()))) +
                   "\" where \"" + Utf8(*expected) + "\" was expected (character " + std::to_string(i) + ")";
        }
    }
    // For a length of 10 the buffer has 18 characters, and 10 to 17 are checked here.
    for (std::size_t i = capacity; i < buffer.size(); ++i) {
        if (buffer[i] != kCanary) {
            return "written past the buffer's length at character " + std::to_string(i);
        }
    }
    return std::nullopt;
}

// Keeps one run's files from being found by the next. Removal errors are dropped, so a file that
// is already gone does no harm.
void RemoveWrittenFiles() {
    for (const auto& f : tsim::FilesWritten()) {
        std::error_code ec;
        std::filesystem::remove(std::filesystem::path(std::u8string(f.begin(), f.end())), ec);
    }
}

} // namespace

void RunStats::Add(const RunStats& o) {
    programs += o.programs;
    steps += o.steps;
    exportedCalls += o.exportedCalls;
    sdkCalls += o.sdkCalls;
    notices += o.notices;
    faults += o.faults;
    // Both arrays have the same length and are indexed by the Act value, so one loop serves them.
    // A new Act needs both enlarged in the header.
    for (std::size_t i = 0; i < runs.size(); ++i) {
        runs[i] += o.runs[i];
        successes[i] += o.successes[i];
    }
}

Workspace::Workspace() : previous_(std::filesystem::current_path()) {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = base / ("tessarin-model-" + std::to_string(rd()) + "-" +
                                       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        // create_directory returns false for a folder that already exists, so dir_ is always one
        // made here and the destructor's remove_all cannot hit somebody else's. A taken name just
        // leads to another attempt.
        if (std::filesystem::create_directory(candidate)) {
            dir_ = candidate;
            break;
        }
    }
    // Thrown before the working folder is changed, because the destructor does not run for an
    // object whose constructor throws.
    if (dir_.empty()) {
        throw std::runtime_error("no scratch folder");
    }
    std::filesystem::current_path(dir_);
    for (const CrString& folder : {CrString(W("shots")), CrString(W("shots-b")), CrString(W("Fotos-\u00fc"))}) {
        std::filesystem::create_directories(AsPath(folder));
    }
#if !defined(_WIN32)
    // The default folder is a relative name here; where it is a drive path it
    // is left as the machine has it.
    std::filesystem::create_directories(AsPath(W("C:\\SonyA1\\Foto")));
#endif
}

// The written files go first, while their relative names still resolve. The process then leaves
// the scratch folder before it is deleted, as Windows refuses to remove a current folder. The
// error codes keep the destructor from throwing.
Workspace::~Workspace() {
    RemoveWrittenFiles();
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(dir_, ec);
}

std::optional<Mismatch> RunProgram(const Program& program, RunStats* stats) {
    // Back to a freshly loaded library on the program's set-up.
    tsim::ClearFaults();
    // Comes after the faults are cleared, so that one left over from the previous program cannot
    // strike during this release.
    Sony_Release();
    RemoveWrittenFiles();
    tsim::UseVirtualClock(true);
    tsim::Configure(program.scenario);
    tsim::ClearMisuses();
    // Lists, infos, property arrays and property objects are judged by their change from this
    // point, so anything alive before the run does not count against it. Devices are compared as
    // an absolute number.
    const tsim::Live base = tsim::LiveObjects();
    testsupport::TraceCapture capture;
    Model model(program.scenario, FolderWritable);

    RunStats local;
    local.programs = 1;
    local.faults = program.scenario.faults.size();
    std::vector<SCRSDK::CrChar> buffer;
    for (std::size_t i = 0; i < program.steps.size(); ++i) {
        // A copy, because a fault's nth is rewritten below while the program must stay replayable
        // with its relative numbers.
        Step st = program.steps[i];
        if (st.act == Act::AddFault) {
            // Turns the relative nth into the absolute one: if the op has been called 3 times so
            // far, nth 1 becomes 4. Simulator and model then both receive the same shifted step.
            st.fault.nth += model.OpCalls(st.fault.op);
            ++local.faults;
        }
        if (st.act == Act::Fire || st.act == Act::Post) {
            ++local.notices;
        }
        if (IsExported(st.act)) {
            ++local.exportedCalls;
        }
        ++local.steps;

        // Emptied right before the call so that the logs hold this step alone. This also discards
        // whatever the state queries at the end of the previous step left behind.
        tsim::ClearCalls();
        capture.Clear();
        const std::int64_t result = Execute(st, &buffer);
        const std::vector<tsim::Call> calls = tsim::Calls();
        std::vector<std::string> trace;
        for (auto& piece : capture.Pieces()) {
            if (!piece.empty()) {
                trace.push_back(std::move(piece));
            }
        }
        local.sdkCalls += calls.size();
        const auto kind = static_cast<std::size_t>(st.act);
        ++local.runs[kind];
        // These results need their own success test: their failure is 0, which the rule for
        // integers, anything but -1, would count as a success. Steps without a result return 0 and
        // so count as successful.
        const bool boolean = st.act == Act::Initialize || st.act == Act::GetCameraModelAt ||
                             st.act == Act::ConnectFirstCamera || st.act == Act::ConnectCameraByModel ||
                             st.act == Act::IsConnected || st.act == Act::SetSavePath || st.act == Act::SetIso ||
                             st.act == Act::SetFocusMode || st.act == Act::Shoot || st.act == Act::ShootMF ||
                             st.act == Act::AutoFocusPulse;
        if (boolean ? result == 1 : result != -1) {
            ++local.successes[kind];
        }
        const Expectation e = model.Apply(st);

        // Adds the counts before returning, so a failing run still appears in the statistics up to
        // and including the failing step.
        auto fail = [&](const std::string& what) {
            if (stats != nullptr) {
                stats->Add(local);
            }
            return Mismatch{i, Describe(st) + ": " + what};
        };
        if (result != e.result) {
            return fail("returned " + std::to_string(result) + ", expected " + std::to_string(e.result) + "\n" +
                        ShowCalls(e.calls, calls));
        }
        if (auto d = CompareCalls(e.calls, calls)) {
            return fail(*d);
        }
        // Misuses are cleared once per run, not per step. That is enough, because a count other
        // than zero ends the run here and cannot be carried on to a later step.
        if (tsim::MisuseCount() != 0) {
            std::string what;
            for (const auto& m : tsim::Misuses()) {
                what += "\n  " + std::string(tsim::MisuseKindName(m.kind)) + ": " + m.what;
            }
            return fail(std::to_string(tsim::MisuseCount()) + " misuse(s) of what the SDK handed out:" + what);
        }
        if (trace != e.trace) {
            return fail("trace " + ShowTrace(trace) + ", expected " + ShowTrace(e.trace));
        }
        if (st.act == Act::GetCameraModelAt) {
            if (auto d = CheckBuffer(st, e.buffer, buffer)) {
                return fail(*d);
            }
        }
        const std::uint64_t now = tsim::NowMs();
        if (now != e.timeMs) {
            return fail("virtual time " + std::to_string(now) + " ms, expected " + std::to_string(e.timeMs));
        }
        // Asked after every step, so a notice or a wait that changes the state is noticed at once.
        // The call log, trace and time have been read by now, so these extra calls cannot disturb
        // those comparisons.
        const bool connected = Sony_IsConnected();
        const std::int32_t captured = Sony_GetCapturedCount();
        const std::int32_t downloads = Sony_GetDownloadCount();
        if (connected != e.connected || captured != e.captured || downloads != e.downloads) {
            return fail("connected/captured/downloads " + std::to_string(connected) + "/" + std::to_string(captured) +
                        "/" + std::to_string(downloads) + ", expected " + std::to_string(e.connected) + "/" +
                        std::to_string(e.captured) + "/" + std::to_string(e.downloads));
        }
        const tsim::Live live = tsim::LiveObjects();
        const int lists = live.cameraLists - base.cameraLists;
        const int infos = live.cameraInfos - base.cameraInfos;
        const int arrays = live.propertyArrays - base.propertyArrays;
        const int objects = live.propertyObjects - base.propertyObjects;
        // Camera lists and property objects must be back at the starting level after each step.
        // Infos and arrays may stay alive across steps, in the numbers the model gives.
        if (lists != 0 || objects != 0 || infos != e.cameraInfos || arrays != e.arrays || live.devices != e.devices) {
            return fail("live objects: lists " + std::to_string(lists) + ", infos " + std::to_string(infos) +
                        ", arrays " + std::to_string(arrays) + ", property objects " + std::to_string(objects) +
                        ", devices " + std::to_string(live.devices) + "; expected lists 0, infos " +
                        std::to_string(e.cameraInfos) + ", arrays " + std::to_string(e.arrays) +
                        ", property objects 0, devices " + std::to_string(e.devices));
        }
    }
    if (stats != nullptr) {
        stats->Add(local);
    }
    return std::nullopt;
}

void Finish() {
    tsim::ClearFaults();
    Sony_Release();
    RemoveWrittenFiles();
}

// Greedy search in which best is replaced only by a candidate that still fails. Added faults keep
// their relative nth, so dropping earlier steps still leaves them aimed at the op's next call. The
// first run, which cuts the tail, is not counted against maxRuns.
Program Shrink(const Program& failing, std::size_t maxRuns) {
    Program best = failing;
    std::size_t runs = 0;
    const auto fails = [&](const Program& p) {
        ++runs;
        return RunProgram(p, nullptr).has_value();
    };
    // Steps after the failing one never matter.
    if (const auto m = RunProgram(best, nullptr)) {
        best.steps.resize(m->step + 1);
    }
    // Eight steps are tried in chunks of 4, then 2, then 1, and single steps are repeated until a
    // pass removes nothing, since one removal can make another possible. The lower limit of 1
    // keeps the position moving.
    for (std::size_t chunk = std::max<std::size_t>(best.steps.size() / 2, 1); runs < maxRuns;) {
        bool removed = false;
        for (std::size_t at = 0; at < best.steps.size() && runs < maxRuns;) {
            Program candidate = best;
            const auto first = candidate.steps.begin() + static_cast<std::ptrdiff_t>(at);
            const auto last =
                candidate.steps.begin() + static_cast<std::ptrdiff_t>(std::min(at + chunk, candidate.steps.size()));
            candidate.steps.erase(first, last);
            // After a removal the position stays, because the following steps have moved down into
            // it; only a chunk that is needed is stepped over.
            if (fails(candidate)) {
                best = std::move(candidate);
                removed = true;
            } else {
                at += chunk;
            }
        }
        if (chunk == 1 && !removed) {
            break;
        }
        chunk = std::max<std::size_t>(chunk / 2, 1);
    }
    // Goes from the back, so an erased entry does not shift the ones still to be tried.
    for (std::size_t i = best.scenario.faults.size(); i-- > 0 && runs < maxRuns;) {
        Program candidate = best;
        candidate.scenario.faults.erase(candidate.scenario.faults.begin() + static_cast<std::ptrdiff_t>(i));
        if (fails(candidate)) {
            best = std::move(candidate);
        }
    }
    for (std::size_t i = best.scenario.script.size(); i-- > 0 && runs < maxRuns;) {
        Program candidate = best;
        candidate.scenario.script.erase(candidate.scenario.script.begin() + static_cast<std::ptrdiff_t>(i));
        if (fails(candidate)) {
            best = std::move(candidate);
        }
    }
    return best;
}

// The program as the statements of a test, with each added fault's nth made
// absolute the way RunProgram makes it.
std::string Listing(const Program& program) {
    std::string out = "tsim::UseVirtualClock(true);\n" + Describe(program.scenario) + "\ntsim::Configure(scenario);\n";
    for (const Step& st : program.steps) {
        // One declaration serves every step that passes a buffer, hence the break; a program whose
        // calls all pass null gets none.
        if (st.act == Act::GetCameraModelAt && !st.nullArg) {
            out += "TessarinChar buffer[" + std::to_string(80 + kCanaryTail) + "] = {};\n";
            break;
        }
    }
    Model model(program.scenario, FolderWritable);
    for (std::size_t i = 0; i < program.steps.size(); ++i) {
        Step st = program.steps[i];
        if (st.act == Act::AddFault) {
            st.fault.nth += model.OpCalls(st.fault.op);
        }
        out += Describe(st) + "; // step " + std::to_string(i) + "\n";
        // Applied after the step is written, so that OpCalls counts only the calls of earlier
        // steps when the next fault is numbered.
        model.Apply(st);
    }
    return out;
}

std::string Report(const Program& program, const Mismatch& mismatch) {
    return "at step " + std::to_string(mismatch.step) + ": " + mismatch.message +
           "\nprogram, as C++ (wide literals W() from tests/support/wide.h):\n" + Listing(program);
}

} // namespace tmodel
