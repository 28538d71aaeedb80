// The host layer's decisions, each tested once here: the verdict on a write,
// the failure each outcome ends with, the wait for downloads, which files a
// shot brought, the names of values, the kinds of failure and the answer's
// JSON. The operations run on the shipped library and the simulated camera.
#include "tools/host/answer.h"
#include "tools/host/connection.h"
#include "tools/host/library.h"
#include "tools/host/library_waits.h"
#include "tools/host/operations.h"
#include "tools/host/save_folder.h"
#include "tools/host/text.h"
#include "tools/host/trace_tap.h"

#include "tests/support/temp_dir.h"

#include <tessarin.h>
#include <tessarin_sim/control.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host::Arrival;
using host::FailureKind;
using host::Verdict;

// Uses the host layer's own conversion, so a model name given to the simulator has gone through
// the same step as text in the tools.
tsim::CrString Wide(const std::string& utf8) {
    return host::ToTString(utf8);
}

// Short delays, two cameras, as the command line's tests use.
tsim::Scenario Fast() {
    // The times are milliseconds of real time here, because Start turns the virtual clock off. A
    // test that needs another pace changes its copy before passing it to Start, since the
    // simulator takes the scenario there.
    tsim::Scenario s;
    s.cameras = {tsim::CameraSpec{Wide("Sim One"), {}, {}}, tsim::CameraSpec{Wide("Sim Two"), {}, {}}};
    s.timing.connectMs = 10;
    s.timing.captureMs = 5;
    s.timing.downloadMs = 20;
    s.timing.propertyMs = 10;
    return s;
}

// Runs host operations against the real library on the simulated camera. Tests call Start
// themselves instead of relying on a SetUp, because the scenario must be in place before
// Sony_Initialize. Cases that need no camera are plain TESTs and skip all of this.
class Host : public ::testing::Test {
protected:
    // Googletest runs this even when the test body stopped at a failed ASSERT, so the next test
    // does not inherit an open connection. The misuse count is read last, so wrong SDK use during
    // disconnect and release fails the test too.
    void TearDown() override {
        Sony_Disconnect();
        Sony_Release();
        EXPECT_EQ(tsim::MisuseCount(), 0u);
    }

    // The order matters: load, end any earlier session, configure the simulator, then initialize.
    // With `connect` false it stops after Sony_Initialize, for tests where connecting is the thing
    // under test. It returns void because the ASSERT macros require that.
    void Start(const tsim::Scenario& scenario = Fast(), bool connect = true) {
        host::LoadLibraryOrFail(); // the host layer loads the library as the tools do
        // A test may call Start several times, as WhyAConnectFailed does for each row of its
        // table. This ends the previous session before the scenario under it is replaced.
        Sony_Release();
        tsim::UseVirtualClock(false);
        tsim::Configure(scenario);
        // Cleared after the release above, so TearDown judges only what the library does from here
        // on.
        tsim::ClearMisuses();
        ASSERT_TRUE(Sony_Initialize());
        if (connect) {
            ASSERT_TRUE(Sony_ConnectFirstCamera());
            ASSERT_TRUE(Sony_SetSavePath(host::PathTString(tmp_.Path()).c_str()));
        }
    }

    // The camera reports the link lost, as it would on its own.
    static void LoseLink() {
        // Sony_IsConnected is asked straight after Fire, so the tests count on the notice having
        // been handled by the time Fire returns.
        tsim::Notice lost;
        lost.kind = tsim::NoticeKind::Disconnected;
        tsim::Fire(lost);
        ASSERT_FALSE(Sony_IsConnected());
    }

    // Fails the call of `op` that is `ahead` calls from now (1: the next).
    static void AddFault(tsim::Op op, std::uint32_t ahead = 1) {
        // `nth` counts calls from the start of the simulator's count, not from now, hence the sum:
        // with 3 calls of `op` already made and `ahead` 1, the 4th fails. Add the fault right
        // before the step it is meant for, since a call of the same operation in between would use
        // it up.
        tsim::Fault f;
        f.op = op;
        f.nth = static_cast<std::uint32_t>(tsim::CallCount(op)) + ahead;
        tsim::AddFault(f);
    }

    // Googletest builds a new fixture object for each test, so every test starts with its own
    // folder and sees no pictures from another.
    testsupport::TempDir tmp_;
};

// ---- Names of values ---------------------------------------------------------

TEST(Names, FocusModes) {
    EXPECT_STREQ(host::FocusName(host::kFocusManual), "mf");
    EXPECT_STREQ(host::FocusName(host::kFocusAuto), "af");
    // Any number without a name becomes "other", including -1, which the library's getters answer
    // on failure. PropertyValue filters -1 out first and gives null, so "other" in an answer
    // stands for a mode that was really read.
    EXPECT_STREQ(host::FocusName(2), "other");
    EXPECT_STREQ(host::FocusName(-1), "other");
    EXPECT_EQ(host::ParseFocusMode("af"), host::kFocusAuto);
    EXPECT_EQ(host::ParseFocusMode("mf"), host::kFocusManual);
    // The match is exact, so case and a trailing space count. "other" is a name for output and
    // cannot be requested.
    for (const char* bad : {"", "AF", "other", "af "}) {
        EXPECT_EQ(host::ParseFocusMode(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(host::FocusModeFault("\"x\""), "focus mode must be af or mf, not \"x\"");
}

TEST(Names, IsoValues) {
    // The limit is exclusive: 16777214 (0xFFFFFE) is the largest value taken, and 16777215
    // (0xFFFFFF, kIsoLimit) is the first one refused above it. Hexadecimal is accepted, while a
    // sign, a space or an empty text is not.
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"1", 1u},          {"100", 100u},        {"16777214", 16777214u}, {"0xFFFFFE", 0xFFFFFEu},
        {"0", std::nullopt}, {"16777215", std::nullopt}, {"0xFFFFFF", std::nullopt}, {"0x1000000", std::nullopt},
        {"-5", std::nullopt}, {"+5", std::nullopt}, {"ten", std::nullopt}, {"", std::nullopt}, {"5 ", std::nullopt},
    };
    for (const auto& [text, iso] : cases) {
        EXPECT_EQ(host::ParseIso(text), iso) << text;
    }
    // The same range for a value that is already a number. The parameter is tested with 64-bit
    // values, so that negative ones and ones beyond 32 bits are refused rather than wrapped into
    // the range.
    const std::pair<std::int64_t, std::optional<std::uint32_t>> numbers[] = {
        {1, 1u}, {16777214, 16777214u}, {0, std::nullopt}, {-1, std::nullopt}, {16777215, std::nullopt},
        {std::int64_t{1} << 40, std::nullopt},
    };
    for (const auto& [value, iso] : numbers) {
        EXPECT_EQ(host::IsoValue(value), iso) << value;
    }
    EXPECT_EQ(host::kIsoLimit, 0xFFFFFFu);
    EXPECT_EQ(host::IsoFault("0"), "ISO must be a whole number from 1 to 16777214, not 0");
}

TEST(Names, Properties) {
    const std::pair<host::Property, const char*> names[] = {{host::Property::Aperture, "aperture"},
                                                            {host::Property::Shutter, "shutter"},
                                                            {host::Property::Iso, "iso"},
                                                            {host::Property::Focus, "focus"}};
    // Checked in both directions, so a name printed in an answer can be given back as a request
    // for the same property.
    for (const auto& [p, name] : names) {
        EXPECT_STREQ(host::PropertyName(p), name);
        EXPECT_EQ(host::PropertyFromName(name), p);
    }
    EXPECT_EQ(host::PropertyFromName("zoom"), std::nullopt);
    EXPECT_EQ(host::PropertyValue(host::Property::Iso, 800), host::Json(800));
    // -1 is the library's answer when it could not read the value, and it becomes null so that
    // nobody takes it for a setting. Focus 7 below was read but has no name, so it stays "other".
    EXPECT_EQ(host::PropertyValue(host::Property::Iso, -1), host::Json(nullptr));
    EXPECT_EQ(host::PropertyValue(host::Property::Focus, 0), host::Json("mf"));
    EXPECT_EQ(host::PropertyValue(host::Property::Focus, 7), host::Json("other"));
    EXPECT_EQ(host::PropertyValue(host::Property::Focus, -1), host::Json(nullptr));
}

TEST_F(Host, ReadsEverySettingByName) {
    tsim::Scenario s = Fast();
    // Only ISO and focus are set here; the aperture and shutter in the expected text are the
    // simulator's own. The text is compared whole, so the order of the keys is part of the check.
    s.cameras[0].properties[tsim::kPropIso] = 800;
    s.cameras[0].properties[tsim::kPropFocusMode] = tsim::kFocusModeManual;
    Start(s);
    const auto values = host::ReadProperties({std::begin(host::kAllProperties), std::end(host::kAllProperties)});
    EXPECT_EQ(values.dump(), R"({"aperture":560,"shutter":65786,"iso":800,"focus":"mf"})");
    LoseLink();
    // A lost link keeps the key and gives null, instead of dropping the property or throwing.
    EXPECT_EQ(host::ReadProperties({host::Property::Iso}).dump(), R"({"iso":null})");
}

// ---- Confirmed writes ----------------------------------------------------------

TEST(Writes, TheVerdictOnAWrite) {
    // The library answers a write with just true or false, so the reason for a false is worked out
    // from the link and the time taken. Success wins over everything, then a missing link, then
    // the time: a false before the whole wait means the camera refused at once, while one at
    // exactly the wait or later means nobody confirmed it.
    const auto wait = host::waits::kConfirmWait;
    const struct {
        bool ok, connected;
        host::SteadyClock::duration took;
        Verdict verdict;
    } cases[] = {
        {true, true, 10ms, Verdict::Confirmed},
        {true, false, 10ms, Verdict::Confirmed}, // the camera read it back before the link went
        {false, true, 0ms, Verdict::Refused},
        {false, true, wait - 1ms, Verdict::Refused},
        {false, true, wait, Verdict::NotConfirmed},
        {false, true, wait + 1s, Verdict::NotConfirmed},
        {false, false, 0ms, Verdict::NotConnected},
        {false, false, wait, Verdict::NotConnected},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::JudgeWrite(c.ok, c.connected, c.took), c.verdict)
            << "ok " << c.ok << ", connected " << c.connected << ", took " << c.took.count();
    }
}

TEST(Writes, EachVerdictEndsWithItsFailureAndTheSameFields) {
    const struct {
        Verdict verdict;
        std::optional<FailureKind> kind;
        const char* message;
    } cases[] = {
        {Verdict::Confirmed, std::nullopt, ""},
        {Verdict::Refused, FailureKind::Refused, "the camera refused iso 400 (it reports 100)"},
        {Verdict::NotConfirmed, FailureKind::Timeout, "the camera did not confirm iso 400 within 2.0 s (it reports 100)"},
        {Verdict::NotConnected, FailureKind::NotConnected, host::kNotConnectedText},
    };
    for (const auto& c : cases) {
        // Requested and reported values are each held twice, as Json for the fields and as text
        // for the message. That lets a value that could not be read be null in one and a word in
        // the other.
        const host::Write write{"iso", c.verdict, 400, "400", 100, "100"};
        const auto failure = host::WriteFailure(write);
        ASSERT_EQ(failure.has_value(), c.kind.has_value()) << c.message;
        if (failure) {
            EXPECT_EQ(failure->Kind(), *c.kind);
            EXPECT_EQ(failure->Code(), host::kExitCamera);
            EXPECT_STREQ(failure->what(), c.message);
        }
        const bool confirmed = c.verdict == Verdict::Confirmed;
        // The fields have the same shape for success and failure, so a reader of the answer finds
        // what the camera reports in either case. Only `confirmed` changes.
        EXPECT_EQ(host::WriteFields(write),
                  (host::Json{{"iso", {{"requested", 400}, {"confirmed", confirmed}, {"reported", 100}}}}));
    }
}

TEST_F(Host, SetIsoAndFocusModeOnTheCamera) {
    Start();
    auto iso = host::SetIso(3200);
    EXPECT_EQ(iso.verdict, Verdict::Confirmed);
    EXPECT_EQ((std::pair{iso.reported, iso.reportedText}), (std::pair{host::Json(3200), std::string("3200")}));
    auto focus = host::SetFocusMode(host::kFocusManual);
    EXPECT_EQ(focus.verdict, Verdict::Confirmed);
    EXPECT_EQ(host::WriteFields(focus).dump(), R"({"focus":{"requested":"mf","confirmed":true,"reported":"mf"}})");

    // The next property write is the one SetIso(400) makes. It fails at once, so the verdict is
    // Refused, and the reported value is still the 3200 set above.
    AddFault(tsim::Op::SetDeviceProperty);
    iso = host::SetIso(400);
    EXPECT_EQ(iso.verdict, Verdict::Refused);
    EXPECT_EQ((std::pair{iso.reported, iso.reportedText}), (std::pair{host::Json(3200), std::string("3200")}));

    AddFault(tsim::Op::SetDeviceProperty);
    focus = host::SetFocusMode(host::kFocusAuto);
    EXPECT_EQ(focus.verdict, Verdict::Refused);
    EXPECT_EQ((std::pair{focus.requestedText, focus.reportedText}), (std::pair{std::string("af"), std::string("mf")}));

    LoseLink();
    iso = host::SetIso(400);
    EXPECT_EQ(iso.verdict, Verdict::NotConnected);
    // With the link gone there is no value to read back: null in the JSON, "nothing" in the
    // message.
    EXPECT_EQ((std::pair{iso.reported, iso.reportedText}), (std::pair{host::Json(nullptr), std::string("nothing")}));
    EXPECT_EQ(host::SetFocusMode(host::kFocusAuto).reportedText, "nothing");
}

TEST_F(Host, AWriteTheCameraNeverTakesIsNotConfirmed) {
    tsim::Scenario s = Fast();
    // With this delay the change never takes effect in the simulated camera. The write itself is
    // not refused, so the library waits its full time for a value that stays "af", and the elapsed
    // time is what turns the verdict into NotConfirmed.
    s.timing.propertyMs = -1;
    Start(s);
    const auto focus = host::SetFocusMode(host::kFocusManual); // the library's whole wait, in real time
    EXPECT_EQ(focus.verdict, Verdict::NotConfirmed);
    EXPECT_EQ(focus.reportedText, "af");
}

// ---- Focus and downloads --------------------------------------------------------

TEST_F(Host, FocusPulse) {
    Start();
    EXPECT_EQ(host::FocusPulse(), std::nullopt);
    // The pulse goes out as a property write, so a fault on that operation is what makes the
    // camera refuse it.
    AddFault(tsim::Op::SetDeviceProperty);
    const auto refused = host::FocusPulse();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->Kind(), FailureKind::Refused);
    EXPECT_STREQ(refused->what(), "the camera refused the autofocus pulse");
    LoseLink();
    const auto lost = host::FocusPulse();
    ASSERT_TRUE(lost.has_value());
    EXPECT_EQ(lost->Kind(), FailureKind::NotConnected);
}

TEST_F(Host, TheWaitForDownloadsEndsAsItShould) {
    Start();
    // Taken before the shot. With a download of 20 ms, a base read afterwards could already
    // include the picture, and the wait for one more would run out.
    const std::int32_t base = Sony_GetDownloadCount();
    ASSERT_TRUE(Sony_ShootMF());
    int checks = 0;
    // The callback counts its calls and answers true each time, which lets the wait go on;
    // answering false ends it, as in the third wait below.
    auto wait = host::WaitForDownloads(base, 1, 10s, [&checks] { return ++checks > 0; });
    EXPECT_EQ(wait.arrival, Arrival::Arrived);
    EXPECT_LT(wait.waited, 10s);

    // Nothing more comes: the time runs out, and the caller's check ran on every look.
    checks = 0;
    // One download has arrived and two are asked for, so this wait can end only by its limit. At
    // least two checks show that the callback is asked again while waiting and not just once at
    // the start.
    wait = host::WaitForDownloads(base, 2, 100ms, [&checks] { return ++checks > 0; });
    EXPECT_EQ(wait.arrival, Arrival::TimedOut);
    EXPECT_GE(wait.waited, 100ms);
    EXPECT_GE(checks, 2);
    EXPECT_EQ(wait.limit, 100ms);

    // The check stops it before the time runs out.
    wait = host::WaitForDownloads(base, 2, 10s, [] { return false; });
    EXPECT_EQ(wait.arrival, Arrival::Stopped);
    EXPECT_LT(wait.waited, 10s);

    // Counted from the base given: one download already there does not count twice.
    wait = host::WaitForDownloads(base + 1, 1, 50ms);
    EXPECT_EQ(wait.arrival, Arrival::TimedOut);

    LoseLink();
    // The count is still one short, as in the wait that timed out above; the lost link is what
    // changes the result to LinkLost.
    wait = host::WaitForDownloads(base, 2, 50ms);
    EXPECT_EQ(wait.arrival, Arrival::LinkLost);
}

TEST(Downloads, EachEndOfAWaitEndsWithItsFailure) {
    const struct {
        Arrival arrival;
        FailureKind kind;
        const char* message;
    } cases[] = {
        {Arrival::TimedOut, FailureKind::Timeout, "shot 1/2: no download arrived within 1.5 s"},
        {Arrival::LinkLost, FailureKind::NotConnected,
         "shot 1/2: not connected to the camera (the link was lost); no download arrived within 1.5 s"},
        {Arrival::Stopped, FailureKind::Interrupted, "shot 1/2: stopped by Ctrl-C"},
    };
    for (const auto& c : cases) {
        // The wait took 1.7 s against a limit of 1.5 s, and the message names the limit. The
        // prefix is put in front unchanged, so the caller supplies its own colon and space.
        const auto failure = host::DownloadFailure({c.arrival, 1700ms, 1500ms}, "shot 1/2: ");
        EXPECT_EQ(failure.Kind(), c.kind) << c.message;
        EXPECT_STREQ(failure.what(), c.message);
    }
    EXPECT_EQ(host::DownloadFailure({Arrival::Stopped, 0ms, 1s}).Code(), host::kExitInterrupted);
}

// ---- Shots ------------------------------------------------------------------------

TEST_F(Host, EachSeriesCountsOnlyItsOwnShots) {
    tsim::Scenario s = Fast();
    s.timing.downloadMs = 400; // the picture comes well after the shot has ended
    Start(s);
    host::TraceTap trace;
    // The second Shooter works on the same connection, where the library's download count already
    // includes the first picture. If it counted from zero, its wait would end at once, and Collect
    // would look some 400 ms too early and find no file.
    for (int series = 1; series <= 2; ++series) {
        host::Shooter shooter(tmp_.Path(), trace);
        ASSERT_EQ(shooter.Press(true), std::nullopt);
        EXPECT_EQ(shooter.Taken(), 1);
        EXPECT_EQ(shooter.AwaitDownloads(10s).arrival, Arrival::Arrived) << "series " << series;
        const auto landed = shooter.Collect();
        ASSERT_EQ(landed.names.size(), 1u) << "series " << series;
        EXPECT_EQ(landed.names[0], fs::path("TSIM000" + std::to_string(series) + ".JPG"));
    }
}

TEST_F(Host, AShotBringsTheFilesNewInTheFolder) {
    Start();
    // This file and the folder below exist before the Shooter is made, so neither may be taken for
    // a picture. The name is also the first one the simulator would use, which is why the expected
    // names start at TSIM0002 for shot 1 and TSIM0003 for shot 2.
    std::ofstream(tmp_.Path() / "TSIM0001.JPG") << "kept";
    fs::create_directory(tmp_.Path() / "sub");
    host::TraceTap trace;
    host::Shooter shooter(tmp_.Path(), trace);
    EXPECT_EQ(shooter.Dir(), tmp_.Path());
    for (int shot = 1; shot <= 2; ++shot) {
        ASSERT_EQ(shooter.Press(true), std::nullopt);
        ASSERT_EQ(shooter.AwaitDownloads(10s).arrival, Arrival::Arrived);
        const auto landed = shooter.Collect();
        ASSERT_EQ(landed.names.size(), 1u);
        EXPECT_EQ(landed.names[0], fs::path("TSIM000" + std::to_string(shot + 1) + ".JPG"));
        EXPECT_TRUE(landed.reported.empty());
        EXPECT_FALSE(landed.Empty());
    }
    EXPECT_EQ(shooter.Taken(), 2);
    // The folder as the camera was told it.
    EXPECT_EQ(tsim::SaveFolder(0), host::PathTString(tmp_.Path()));
}

TEST_F(Host, ADownloadReportedWithoutANewFile) {
    tsim::Scenario s = Fast();
    // Ten minutes, far longer than the test runs, so no real picture lands and the download lines
    // fed in by hand are the ones being judged.
    s.timing.downloadMs = 600000;
    Start(s);
    host::TraceTap trace;
    host::Shooter shooter(tmp_.Path(), trace);
    std::ofstream(tmp_.Path() / "elsewhere.JPG") << "made before";
    // The file was made after the Shooter, so it would count as new. This call takes it into the
    // known files, and the Collect after the shot then has nothing new to name.
    shooter.Collect(); // the folder as it is now
    ASSERT_EQ(shooter.Press(true), std::nullopt);
    // A download line whose file exists but is not new ends up in `reported`; one whose file
    // cannot be found, like ghost.JPG, ends up in `missing`.
    trace.Piece("SONY DOWNLOAD COMPLETE: " + host::PathUtf8(tmp_.Path() / "elsewhere.JPG") + "\n");
    trace.Piece("SONY DOWNLOAD COMPLETE: ghost.JPG\n");
    const auto landed = shooter.Collect();
    EXPECT_TRUE(landed.names.empty());
    EXPECT_EQ(landed.reported, std::vector<std::string>{host::PathUtf8(tmp_.Path() / "elsewhere.JPG")});
    EXPECT_EQ(landed.missing, std::vector<std::string>{"ghost.JPG"});
    EXPECT_FALSE(landed.Empty());
    // The same missing file named a second time is not told again, so the result is empty.
    trace.Piece("SONY DOWNLOAD COMPLETE: ghost.JPG\n");
    EXPECT_TRUE(shooter.Collect().Empty());
}

TEST_F(Host, RefusedShotsAndFolders) {
    Start();
    host::TraceTap trace;
    // Making a Shooter hands the folder to the camera, so this fault makes the constructor throw.
    // It fails a single call, and the Shooter made after the catch succeeds.
    AddFault(tsim::Op::SetSaveInfo);
    try {
        host::Shooter refused(tmp_.Path(), trace);
        ADD_FAILURE() << "the folder was taken";
    } catch (const host::Failure& f) {
        EXPECT_EQ(f.Kind(), FailureKind::Refused);
        EXPECT_EQ(std::string(f.what()), "the camera refused the save folder " + host::Quoted(host::PathUtf8(tmp_.Path())));
    }
    host::Shooter shooter(tmp_.Path(), trace);
    AddFault(tsim::Op::SendCommand);
    const auto press = shooter.Press(true);
    ASSERT_TRUE(press.has_value());
    EXPECT_EQ(press->Kind(), FailureKind::Refused);
    EXPECT_STREQ(press->what(), "the camera refused the shot");
    // A refused press is not counted, so a caller that waits for as many downloads as shots taken
    // does not wait for a picture that will never come.
    EXPECT_EQ(shooter.Taken(), 0);
    LoseLink();
    EXPECT_EQ(shooter.Press(false)->Kind(), FailureKind::NotConnected);
}

// ---- Connecting ----------------------------------------------------------------

TEST_F(Host, WhyAConnectFailed) {
    host::Console console;
    // An empty model asks for the first camera. When a named model is not there, the message lists
    // those that were found.
    const struct {
        const char* name;
        std::vector<const char*> models;
        bool refuse;
        std::string model;
        FailureKind kind;
        std::string message;
    } cases[] = {
        {"no camera", {}, false, "", FailureKind::NoCamera, "cannot connect: no camera found"},
        {"no such model", {"Sim One", "Sim Two"}, false, "Sim Three", FailureKind::NoSuchModel,
         "cannot connect: no camera of model \"Sim Three\" (found: Sim One, Sim Two)"},
        {"refused, first of two", {"Sim One", "Sim Two"}, true, "Sim One", FailureKind::Refused,
         "cannot connect: the camera SDK refused the connection"},
        {"refused, last of two", {"Sim One", "Sim Two"}, true, "Sim Two", FailureKind::Refused,
         "cannot connect: the camera SDK refused the connection"},
        {"refused, no model", {"Sim One"}, true, "", FailureKind::Refused,
         "cannot connect: the camera SDK refused the connection"},
    };
    for (const auto& c : cases) {
        tsim::Scenario s = Fast();
        s.cameras.clear();
        for (const char* model : c.models) {
            s.cameras.push_back(tsim::CameraSpec{Wide(model), {}, {}});
        }
        // Started without connecting, because the Connection made below has to do that itself and
        // meet the fault.
        Start(s, false);
        if (c.refuse) {
            AddFault(tsim::Op::Connect);
        }
        try {
            const host::Connection connection(console, c.model);
            ADD_FAILURE() << c.name << ": connected";
        } catch (const host::Failure& f) {
            EXPECT_EQ(f.Kind(), c.kind) << c.name;
            EXPECT_EQ(f.what(), c.message) << c.name;
        }
        EXPECT_FALSE(Sony_IsConnected()) << c.name;
    }
    // The last case left a scenario with Sim One alone, so the two cameras are set up again before
    // Sim Two is asked for.
    Start(Fast(), false);
    {
        const host::Connection connection(console, "Sim Two");
        EXPECT_TRUE(Sony_IsConnected());
    }
    EXPECT_FALSE(Sony_IsConnected()) << "the connection ends with its scope";
}

// A connect that ends false: the cameras seen afterwards, and the time it took
// against the library's whole wait, tell why.
TEST_F(Host, WhyAConnectFailedByTheTimeItTookAndTheCamerasSeen) {
    // ConnectFault is given the time as an argument, so no case really waits. A model that is not
    // listed is decided first: Sim Three is NoSuchModel at 0 ms and at the full wait alike. Only
    // then does the time count, with one nanosecond below the wait still Refused and the wait
    // itself a Timeout.
    const auto wait = host::waits::kConnectWait;
    const struct {
        std::string model;
        host::SteadyClock::duration took;
        FailureKind kind;
    } cases[] = {
        {"", 0ms, FailureKind::Refused},
        {"", wait - 1ns, FailureKind::Refused},
        {"", wait, FailureKind::Timeout},
        {"", wait + 1s, FailureKind::Timeout},
        {"Sim One", wait - 1ns, FailureKind::Refused},
        {"Sim One", wait, FailureKind::Timeout},
        {"Sim Two", wait, FailureKind::Timeout},
        {"Sim Three", wait, FailureKind::NoSuchModel},
        {"Sim Three", 0ms, FailureKind::NoSuchModel},
    };
    // The library must be initialized, since ConnectFault lists the cameras to see whether the
    // model is there, but it needs no connection.
    Start(Fast(), false);
    for (const auto& c : cases) {
        EXPECT_EQ(host::ConnectFault(c.model, c.took).Kind(), c.kind)
            << "model \"" << c.model << "\", took " << c.took.count() << " ns";
    }
    EXPECT_STREQ(host::ConnectFault("", wait).what(),
                 "cannot connect: the camera did not confirm the connection within 5.0 s");
    // Without a list nobody can say whether Sim One is present. The failure is therefore about the
    // listing, although the time given would otherwise make it a Timeout.
    AddFault(tsim::Op::EnumCameraObjects);
    const auto unlisted = host::ConnectFault("Sim One", wait);
    EXPECT_EQ(unlisted.Kind(), FailureKind::Refused);
    EXPECT_STREQ(unlisted.what(), "cannot connect: the camera SDK could not list the cameras");
}

// ---- Failures, answers, text ------------------------------------------------------

TEST(Failures, KindsAndExitStatus) {
    // The code here is the one a kind brings by default. A failure can carry another:
    // CreateSaveFolder ends with Io and the usage status, as the save folder test at the end
    // shows.
    const struct {
        FailureKind kind;
        const char* name;
        int code;
    } cases[] = {
        {FailureKind::Usage, "usage", host::kExitUsage},
        {FailureKind::NotConnected, "not_connected", host::kExitCamera},
        {FailureKind::Refused, "refused", host::kExitCamera},
        {FailureKind::Timeout, "timeout", host::kExitCamera},
        {FailureKind::NoCamera, "no_camera", host::kExitCamera},
        {FailureKind::NoSuchModel, "no_such_model", host::kExitCamera},
        {FailureKind::Io, "io", host::kExitCamera},
        {FailureKind::Interrupted, "interrupted", host::kExitInterrupted},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(host::KindName(c.kind), c.name);
        EXPECT_EQ(host::Failure(c.kind, "x").Code(), c.code) << c.name;
    }
    // Pins the numbers themselves, since scripts that run the tools see these and not the
    // constants. 130 follows the shell convention of 128 plus the signal number, 2 for Ctrl-C.
    EXPECT_EQ((std::vector{host::kExitOk, host::kExitCamera, host::kExitUsage, host::kExitInterrupted}),
              (std::vector{0, 1, 2, 130}));
}

TEST(Answers, ShapesAndBytesThatAreNotUtf8) {
    const host::Json fields{{"files", {"a.JPG"}}};
    EXPECT_EQ(host::Line(host::Answer(fields)), R"({"ok":true,"files":["a.JPG"]})");
    EXPECT_EQ(host::Line(host::Answer(host::Json::object())), R"({"ok":true})");
    // The caller's fields follow the error, so a run that failed halfway still tells which files
    // it had got.
    EXPECT_EQ(host::Line(host::FailedAnswer(host::Failure(FailureKind::Timeout, "late"), fields)),
              R"({"ok":false,"error":"late","kind":"timeout","files":["a.JPG"]})");
    // A file or model name that is not UTF-8 still makes an answer.
    EXPECT_EQ(host::Line(host::Answer(host::Json{{"model", "Sim\xff"}})), "{\"ok\":true,\"model\":\"Sim\xef\xbf\xbd\"}");
}

TEST(Text, Numbers) {
    // The whole text must be a number: "0x" without digits and "12a" are refused. The last value
    // is above the 64-bit maximum of 18446744073709551615 and gives nothing, rather than being cut
    // down to fit.
    const std::pair<const char*, std::optional<std::uint64_t>> whole[] = {
        {"0", 0u}, {"42", 42u}, {"0x1F", 31u}, {"0X10", 16u}, {"0x", std::nullopt}, {"", std::nullopt},
        {"-1", std::nullopt}, {"+1", std::nullopt}, {"1.5", std::nullopt}, {"12a", std::nullopt},
        {"0x-1", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, value] : whole) {
        EXPECT_EQ(host::ParseUnsigned(text), value) << text;
    }
    // -1 parses, so whether a negative time makes sense is left to the caller. "nan" and "inf" are
    // refused here, because no wait can be made of them.
    const std::pair<const char*, std::optional<double>> seconds[] = {
        {"2", 2.0}, {"0.5", 0.5}, {"1e1", 10.0}, {"-1", -1.0}, {"+1", std::nullopt}, {"", std::nullopt},
        {"nan", std::nullopt}, {"inf", std::nullopt}, {"1s", std::nullopt},
    };
    for (const auto& [text, value] : seconds) {
        EXPECT_EQ(host::ParseSeconds(text), value) << text;
    }
    EXPECT_EQ(host::Quoted("a b"), "\"a b\"");
    // The bytes c3 a9 are one character in UTF-8. It must come back unchanged from the platform's
    // string type, and from a path on the next line.
    EXPECT_EQ(host::ToUtf8(host::ToTString("Sim \xc3\xa9").c_str()), "Sim \xc3\xa9");
    EXPECT_EQ(host::PathUtf8(host::PathFromUtf8("dir/\xc3\xa9.JPG")), "dir/\xc3\xa9.JPG");
}

TEST(TraceTap, LinesInPiecesAndTheDownloadsTheyName) {
    std::vector<std::string> echoed;
    host::TraceTap trace([&echoed](const std::string& line) { echoed.push_back(line); });
    // The text arrives cut at arbitrary places. The first two pieces hold no line end and are kept
    // back; the third starts with one, which completes "a.JPG", and then brings two whole lines.
    trace.Piece("SONY DOWNLOAD COMPLETE: ");
    trace.Piece("a.JPG");
    EXPECT_TRUE(echoed.empty()) << "half a line";
    trace.Piece("\nSONY: image captured\nSONY DOWNLOAD COMPLETE: b.JPG\n");
    EXPECT_EQ(echoed, (std::vector<std::string>{"SONY DOWNLOAD COMPLETE: a.JPG", "SONY: image captured",
                                                "SONY DOWNLOAD COMPLETE: b.JPG"}));
    // Only lines with the download prefix leave a name here; the line about the captured image was
    // echoed but adds none. Taking the names empties the list, so a download is not counted for
    // two shots.
    EXPECT_EQ(trace.TakeDownloads(), (std::vector<std::string>{"a.JPG", "b.JPG"}));
    EXPECT_TRUE(trace.TakeDownloads().empty()) << "taken once";
}

TEST(SaveFolder, MadeWhenMissingAndReadForFiles) {
    const testsupport::TempDir tmp;
    // Neither "a" nor "b" exists yet, so the missing parents have to be made as well.
    const fs::path dir = host::CreateSaveFolder(host::PathUtf8(tmp.Path() / "a" / "b"));
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(dir.is_absolute());
    std::ofstream(dir / "x.JPG") << "x";
    fs::create_directory(dir / "sub");
    // The result holds bare file names, not full paths, and leaves folders out. That is the form
    // in which Shooter's results name the new pictures.
    EXPECT_EQ(host::FilesIn(dir), (std::set<fs::path>{"x.JPG"}));
    try {
        host::CreateSaveFolder(host::PathUtf8(dir / "x.JPG"));
        ADD_FAILURE() << "a file taken for a folder";
    } catch (const host::Failure& f) {
        EXPECT_EQ(f.Kind(), FailureKind::Io);
        // The kind is Io, but the exit status is that of bad usage, because the folder was named
        // by the user.
        EXPECT_EQ(f.Code(), host::kExitUsage);
    }
    try {
        // A folder that cannot be read must throw: an empty set would look like a folder that
        // holds no pictures yet.
        host::FilesIn(dir / "missing");
        ADD_FAILURE() << "a missing folder read";
    } catch (const host::Failure& f) {
        EXPECT_EQ(f.Kind(), FailureKind::Io);
    }
}

} // namespace
