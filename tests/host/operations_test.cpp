// The host layer's decisions, each tested once here: the verdict on a write,
// the failure each outcome ends with, the library's reasons, the wait for
// downloads, which file a shot brought, the names of values, the kinds of
// failure and the answer's JSON. The operations run on the shipped library and the simulated camera.
#include "tools/host/answer.h"
#include "tools/host/connection.h"
#include "tools/host/library.h"
#include "tools/host/operations.h"
#include "tools/host/save_folder.h"
#include "tools/host/text.h"
#include "tools/host/download_feed.h"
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

// Names in these tests are written in UTF-8 and turned into the platform's character type, which
// the simulator's strings use.
tsim::CrString Wide(const std::string& utf8) {
    return host::ToTString(utf8);
}

// Short delays, two cameras, as the command line's tests use.
tsim::Scenario Fast() {
    tsim::Scenario s;
    s.cameras = {tsim::CameraSpec{Wide("Sim One"), {}, {}}, tsim::CameraSpec{Wide("Sim Two"), {}, {}}};
    // These are real milliseconds, because Start switches the virtual clock off.
    s.timing.connectMs = 10;
    s.timing.captureMs = 5;
    s.timing.downloadMs = 20;
    s.timing.propertyMs = 10;
    return s;
}

// Runs the host layer on the library and the simulated camera. A test calls Start itself, since
// the scenario has to be settled before the library is initialised, and then uses LoseLink or
// AddFault to disturb the running session.
class Host : public ::testing::Test {
protected:
    // The misuse count is read last, so that wrong SDK calls made while disconnecting and
    // releasing are counted as well.
    void TearDown() override {
        Sony_Disconnect();
        Sony_Release();
        EXPECT_EQ(tsim::MisuseCount(), 0u);
    }

    // Can be called again within one test: the release ends the session before, and the new
    // scenario then applies. The ASSERT macros return from this function alone, so a test goes on
    // after a failed Start, with the failure recorded.
    void Start(const tsim::Scenario& scenario = Fast(), bool connect = true) {
        host::LoadLibraryOrFail(); // the host layer loads the library as the tools do
        Sony_Release();
        // The host layer's waits run in real time, so the simulator's delays must do so too. The
        // scenario goes in before Sony_Initialize, and clearing the misuses here makes the count
        // in TearDown cover what happened since the latest Start.
        tsim::UseVirtualClock(false);
        tsim::Configure(scenario);
        tsim::ClearMisuses();
        ASSERT_TRUE(Sony_Initialize());
        if (connect) {
            ASSERT_TRUE(Sony_ConnectFirstCamera());
            ASSERT_TRUE(Sony_SetSavePath(host::PathTString(tmp_.Path()).c_str()));
        }
    }

    // The camera reports the link lost, as it would on its own.
    static void LoseLink() {
        // The check right after Fire relies on the library having handled the notice by the time
        // Fire returns. Tests can therefore use the lost link on their next line without waiting.
        tsim::Notice lost;
        lost.kind = tsim::NoticeKind::Disconnected;
        tsim::Fire(lost);
        ASSERT_FALSE(Sony_IsConnected());
    }

    // Fails the call of `op` that is `ahead` calls from now (1: the next).
    static void AddFault(tsim::Op op, std::uint32_t ahead = 1) {
        // Faults are addressed by the running number of the call. With 3 calls of the operation
        // made so far and ahead at 1, the 4th one fails. Add the fault directly before the step
        // that should fail, because an earlier call of the same operation would use it up.
        tsim::Fault f;
        f.op = op;
        f.nth = static_cast<std::uint32_t>(tsim::CallCount(op)) + ahead;
        tsim::AddFault(f);
    }

    // Destroyed after TearDown has run, so the folder is still there while the library shuts down.
    testsupport::TempDir tmp_;
};

// ---- Names of values ---------------------------------------------------------

TEST(Names, FocusModes) {
    // Naming a mode works for any number, with "other" for those it does not know. Parsing is
    // strict the other way: case and blanks count, and "other" is not taken back as input.
    EXPECT_STREQ(host::FocusName(host::kFocusManual), "mf");
    EXPECT_STREQ(host::FocusName(host::kFocusAuto), "af");
    EXPECT_STREQ(host::FocusName(2), "other");
    EXPECT_STREQ(host::FocusName(-1), "other");
    EXPECT_EQ(host::ParseFocusMode("af"), host::kFocusAuto);
    EXPECT_EQ(host::ParseFocusMode("mf"), host::kFocusManual);
    for (const char* bad : {"", "AF", "other", "af "}) {
        EXPECT_EQ(host::ParseFocusMode(bad), std::nullopt) << bad;
    }
    // The fault text repeats its argument unchanged, so the caller adds the quotes.
    EXPECT_EQ(host::FocusModeFault("\"x\""), "focus mode must be af or mf, not \"x\"");
}

TEST(Names, IsoValues) {
    // The accepted range runs from 1 to 16777214, in decimal or hexadecimal. 0xFFFFFE is the last
    // value taken and 0xFFFFFF the first one refused. Signs and trailing blanks are refused too.
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"1", 1u},          {"100", 100u},        {"16777214", 16777214u}, {"0xFFFFFE", 0xFFFFFEu},
        {"0", std::nullopt}, {"16777215", std::nullopt}, {"0xFFFFFF", std::nullopt}, {"0x1000000", std::nullopt},
        {"-5", std::nullopt}, {"+5", std::nullopt}, {"ten", std::nullopt}, {"", std::nullopt}, {"5 ", std::nullopt},
    };
    for (const auto& [text, iso] : cases) {
        EXPECT_EQ(host::ParseIso(text), iso) << text;
    }
    // Numbers that do not come from text pass through the same range. The argument is a signed
    // 64-bit value, so negative and very large ones arrive as they are and can be refused.
    const std::pair<std::int64_t, std::optional<std::uint32_t>> numbers[] = {
        {1, 1u}, {16777214, 16777214u}, {0, std::nullopt}, {-1, std::nullopt}, {16777215, std::nullopt},
        {std::int64_t{1} << 40, std::nullopt},
    };
    for (const auto& [value, iso] : numbers) {
        EXPECT_EQ(host::IsoValue(value), iso) << value;
    }
    // The limit is exclusive: it is one above the largest ISO taken.
    EXPECT_EQ(host::kIsoLimit, 0xFFFFFFu);
    EXPECT_EQ(host::IsoFault("0"), "ISO must be a whole number from 1 to 16777214, not 0");
}

TEST(Names, Properties) {
    // The two functions must stay inverses: a name printed for a property has to find that
    // property again.
    const std::pair<host::Property, const char*> names[] = {{host::Property::Aperture, "aperture"},
                                                            {host::Property::Shutter, "shutter"},
                                                            {host::Property::Iso, "iso"},
                                                            {host::Property::Focus, "focus"}};
    for (const auto& [p, name] : names) {
        EXPECT_STREQ(host::PropertyName(p), name);
        EXPECT_EQ(host::PropertyFromName(name), p);
    }
    EXPECT_EQ(host::PropertyFromName("zoom"), std::nullopt);
    // A raw reading of -1 means there is no value and becomes null. That is tested before the
    // focus names apply: -1 gives null here, though FocusName(-1) says "other", while an unknown
    // mode such as 7 does give "other".
    EXPECT_EQ(host::PropertyValue(host::Property::Iso, 800), host::Json(800));
    EXPECT_EQ(host::PropertyValue(host::Property::Iso, -1), host::Json(nullptr));
    EXPECT_EQ(host::PropertyValue(host::Property::Focus, 0), host::Json("mf"));
    EXPECT_EQ(host::PropertyValue(host::Property::Focus, 7), host::Json("other"));
    EXPECT_EQ(host::PropertyValue(host::Property::Focus, -1), host::Json(nullptr));
}

TEST_F(Host, ReadsEverySettingByName) {
    tsim::Scenario s = Fast();
    s.cameras[0].properties[tsim::kPropIso] = 800;
    s.cameras[0].properties[tsim::kPropFocusMode] = tsim::kFocusModeManual;
    Start(s);
    // The fields come out in the order of the list passed in. The test sets ISO and focus; the
    // aperture and shutter numbers are the simulated camera's own starting values.
    const auto values = host::ReadProperties({std::begin(host::kAllProperties), std::end(host::kAllProperties)});
    EXPECT_EQ(values.dump(), R"({"aperture":560,"shutter":65786,"iso":800,"focus":"mf"})");
    LoseLink();
    // A setting that cannot be read keeps its field, with null in it, so the shape of the answer
    // does not depend on the link.
    EXPECT_EQ(host::ReadProperties({host::Property::Iso}).dump(), R"({"iso":null})");
}

// ---- Confirmed writes ----------------------------------------------------------

TEST(Writes, TheVerdictOnAWriteIsTheLibrarysReason) {
    // Success counts first, whatever the link does afterwards. For a failed call the link comes
    // next: once it is down the verdict is NotConnected, even when the library's reason is
    // SDK_REFUSED. With the link up, NOT_CONFIRMED keeps its own verdict and the other reasons
    // listed here mean Refused.
    const struct {
        bool ok;
        std::int32_t failure;
        bool connected; // after the call
        Verdict verdict;
    } cases[] = {
        {true, TESSARIN_FAILURE_NONE, true, Verdict::Confirmed},
        {true, TESSARIN_FAILURE_NONE, false, Verdict::Confirmed}, // read back before the link went
        {false, TESSARIN_FAILURE_SDK_REFUSED, true, Verdict::Refused},
        {false, TESSARIN_FAILURE_BAD_ARGUMENT, true, Verdict::Refused},
        {false, TESSARIN_FAILURE_NOT_CONFIRMED, true, Verdict::NotConfirmed},
        {false, TESSARIN_FAILURE_NOT_CONNECTED, false, Verdict::NotConnected},
        {false, TESSARIN_FAILURE_NONE, true, Verdict::Refused}, // an older library that gives no reason
        // the link went during the wait for the read-back: lost, not merely late
        {false, TESSARIN_FAILURE_NOT_CONFIRMED, false, Verdict::NotConnected},
        {false, TESSARIN_FAILURE_SDK_REFUSED, false, Verdict::NotConnected},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::JudgeWrite(c.ok, {c.failure, 0}, c.connected), c.verdict)
            << "ok " << c.ok << ", reason " << c.failure << ", connected " << c.connected;
    }
}

TEST(Writes, EachVerdictEndsWithItsFailureAndTheSameFields) {
    // The writes are made by hand, so the texts can be checked without a camera. The wait of 2000
    // ms is printed as 2.0 s. The SDK code is filled in for all the cases, but it shows up just in
    // the message of the refusal.
    const struct {
        Verdict verdict;
        std::optional<FailureKind> kind;
        const char* message;
    } cases[] = {
        {Verdict::Confirmed, std::nullopt, ""},
        {Verdict::Refused, FailureKind::Refused, "the camera refused iso 400 (SDK code 0x00008402) (it reports 100)"},
        {Verdict::NotConfirmed, FailureKind::Timeout, "the camera did not confirm iso 400 within 2.0 s (it reports 100)"},
        {Verdict::NotConnected, FailureKind::NotConnected, host::kNotConnectedText},
    };
    for (const auto& c : cases) {
        const std::int32_t reason = c.verdict == Verdict::Refused ? TESSARIN_FAILURE_SDK_REFUSED : TESSARIN_FAILURE_NONE;
        const host::Write write{"iso", c.verdict, 400, "400", 100, "100", {reason, 0x8402}, 2000ms};
        const auto failure = host::WriteFailure(write);
        // Both sides must be empty or both set before either is read. A confirmed write has no
        // failure.
        ASSERT_EQ(failure.has_value(), c.kind.has_value()) << c.message;
        if (failure) {
            EXPECT_EQ(failure->Kind(), *c.kind);
            EXPECT_EQ(failure->Code(), host::kExitCamera);
            EXPECT_STREQ(failure->what(), c.message);
        }
        const bool confirmed = c.verdict == Verdict::Confirmed;
        // The same three fields are written for success and failure alike, so whoever reads the
        // answer can look up the reported value without knowing the outcome first.
        EXPECT_EQ(host::WriteFields(write),
                  (host::Json{{"iso", {{"requested", 400}, {"confirmed", confirmed}, {"reported", 100}}}}));
    }
}

// Goes through both writes as success, refusal and lost link in one session. The lost link comes
// last, because nothing in the test connects again.
TEST_F(Host, SetIsoAndFocusModeOnTheCamera) {
    Start();
    auto iso = host::SetIso(3200);
    EXPECT_EQ(iso.verdict, Verdict::Confirmed);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::pair{iso.reported, iso.reportedText}), (std::pair{host::Json(3200), std::string("3200")}));
    auto focus = host::SetFocusMode(host::kFocusManual);
    EXPECT_EQ(focus.verdict, Verdict::Confirmed);
    EXPECT_EQ(host::WriteFields(focus).dump(), R"({"focus":{"requested":"mf","confirmed":true,"reported":"mf"}})");

    // One fault fails one call, so the focus write further down needs a fault of its own. After
    // the refusal the camera still reports 3200, the value of the earlier write, and not the 400
    // that was asked for.
    AddFault(tsim::Op::SetDeviceProperty);
    iso = host::SetIso(400);
    EXPECT_EQ(iso.verdict, Verdict::Refused);
    EXPECT_EQ((std::pair{iso.reported, iso.reportedText}), (std::pair{host::Json(3200), std::string("3200")}));

    AddFault(tsim::Op::SetDeviceProperty);
    focus = host::SetFocusMode(host::kFocusAuto);
    EXPECT_EQ(focus.verdict, Verdict::Refused);
    EXPECT_EQ((std::pair{focus.requestedText, focus.reportedText}), (std::pair{std::string("af"), std::string("mf")}));

    // With no link there is nothing to read back: the value is null in the answer and "nothing" in
    // the text for people.
    LoseLink();
    iso = host::SetIso(400);
    EXPECT_EQ(iso.verdict, Verdict::NotConnected);
    EXPECT_EQ((std::pair{iso.reported, iso.reportedText}), (std::pair{host::Json(nullptr), std::string("nothing")}));
    EXPECT_EQ(host::SetFocusMode(host::kFocusAuto).reportedText, "nothing");
}

// With a delay of -1 the simulated camera accepts the write but does not change the value. The
// read-back goes on showing af until the library gives up, which is a different end from a
// refusal.
TEST_F(Host, AWriteTheCameraNeverTakesIsNotConfirmed) {
    tsim::Scenario s = Fast();
    s.timing.propertyMs = -1;
    Start(s);
    const auto focus = host::SetFocusMode(host::kFocusManual); // the library's whole wait, in real time
    EXPECT_EQ(focus.verdict, Verdict::NotConfirmed);
    EXPECT_EQ(focus.reportedText, "af");
}

TEST_F(Host, AWriteWhoseLinkGoesDuringItsWaitIsNotConnected) {
    tsim::Scenario s = Fast();
    s.timing.propertyMs = -1;
    // The loss has to be scripted in the scenario. SetIso holds this thread until its wait is
    // over, so a LoseLink written after it would come too late, and one written before it would
    // test another case.
    tsim::ScriptedNotice lost;
    lost.atMs = 800; // within the write's wait of about 2 s; before it on a slow machine, which ends the same
    lost.notice.kind = tsim::NoticeKind::Disconnected;
    s.script.push_back(lost);
    Start(s);
    const auto iso = host::SetIso(400);
    EXPECT_EQ(iso.verdict, Verdict::NotConnected);
    EXPECT_EQ(host::WriteFailure(iso)->Kind(), FailureKind::NotConnected);
}

// ---- Focus and downloads --------------------------------------------------------

TEST_F(Host, FocusPulse) {
    // An empty result means success. The pulse goes through the same SDK operation as the property
    // writes, which is why a fault on SetDeviceProperty makes it fail.
    Start();
    EXPECT_EQ(host::FocusPulse(), std::nullopt);
    AddFault(tsim::Op::SetDeviceProperty);
    const auto refused = host::FocusPulse();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->Kind(), FailureKind::Refused);
    EXPECT_STREQ(refused->what(), "the camera refused the autofocus pulse (SDK code 0x00008402)");
    EXPECT_EQ(refused->Reason(), "sdk_refused");
    LoseLink();
    const auto lost = host::FocusPulse();
    ASSERT_TRUE(lost.has_value());
    EXPECT_EQ(lost->Kind(), FailureKind::NotConnected);
}

TEST_F(Host, TheWaitForDownloadsEndsAsItShould) {
    Start();
    // The count is taken before the shot. Taken afterwards, it could already include the picture,
    // and the wait would then look for one more that does not come.
    const std::int32_t base = Sony_GetDownloadCount();
    ASSERT_TRUE(Sony_ShootMF());
    // The check counts its calls and answers true each time, so it does not stop the wait.
    int checks = 0;
    auto wait = host::WaitForDownloads(base, 1, 10s, [&checks] { return ++checks > 0; });
    EXPECT_EQ(wait.arrival, Arrival::Arrived);
    EXPECT_LT(wait.waited, 10s);

    // Nothing more comes: the time runs out, and the caller's check ran on every look.
    checks = 0;
    // Two downloads past the base are asked for and one has come. From a base of 0 the count stays
    // at 1 and the target of 2 is not reached. The two checks expected show that the wait looks
    // repeatedly and does not sleep through the whole limit.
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

    // One of the two files is still missing, as in the waits above, but now the lost link is given
    // as the cause and not the time.
    LoseLink();
    wait = host::WaitForDownloads(base, 2, 50ms);
    EXPECT_EQ(wait.arrival, Arrival::LinkLost);
}

// The message gives the limit of 1.5 s and not the 1.7 s actually waited. The prefix goes in front
// of the text unchanged; the last check leaves it out, and there the exit status is the one for an
// interruption.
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
        const auto failure = host::DownloadFailure({c.arrival, 1700ms, 1500ms}, "shot 1/2: ");
        EXPECT_EQ(failure.Kind(), c.kind) << c.message;
        EXPECT_STREQ(failure.what(), c.message);
    }
    EXPECT_EQ(host::DownloadFailure({Arrival::Stopped, 0ms, 1s}).Code(), host::kExitInterrupted);
}

// ---- Shots ------------------------------------------------------------------------

TEST_F(Host, EachShotWaitsForItsOwnFileInTheFolderItWasGiven) {
    tsim::Scenario s = Fast();
    // Press has returned before the file exists, so the test depends on the wait and would notice
    // a file looked up too early.
    s.timing.downloadMs = 400; // the picture comes well after the shot has ended
    Start(s);
    // A picture already lies in the parent folder, which Start gave the camera as its save folder.
    // The parent_path check below makes sure that the file reported is the one in the series' own
    // folder.
    std::ofstream(tmp_.Path() / "TSIM0001.JPG") << "kept";
    // One feed serves both series. The second shooter must get its own file from it, not something
    // left over from the first.
    host::DownloadFeed feed;
    for (int series = 1; series <= 2; ++series) {
        const fs::path dir = tmp_.Path() / ("series" + std::to_string(series));
        fs::create_directory(dir);
        // Making a shooter is what tells the camera the folder, so the folder can be checked
        // before any press. Taken() counts per shooter and is 1 again in the second series.
        host::Shooter shooter(dir, feed);
        EXPECT_EQ(tsim::SaveFolder(0), host::PathTString(dir)) << "the folder as the camera was told it";
        ASSERT_EQ(shooter.Press(true), std::nullopt);
        EXPECT_EQ(shooter.Taken(), 1);
        const auto result = shooter.AwaitDownload(10s);
        ASSERT_EQ(result.end, host::PressEnd::Downloaded) << "series " << series;
        EXPECT_EQ(result.download->file.parent_path(), dir) << "series " << series;
        EXPECT_TRUE(fs::is_regular_file(result.download->file)) << host::PathUtf8(result.download->file);
    }
}

TEST_F(Host, ATransferErrorEndsTheShotAtOnceAndTheNextShotGetsItsOwnFile) {
    tsim::Scenario s = Fast();
    // Ten minutes, far longer than the test runs, so the simulator's own pictures cannot mix with
    // the notices fired by hand.
    s.timing.downloadMs = 600000; // only the notices fired here come
    Start(s);
    host::DownloadFeed feed;
    host::Shooter shooter(tmp_.Path(), feed);
    ASSERT_EQ(shooter.Press(true), std::nullopt);
    tsim::Notice error;
    error.kind = tsim::NoticeKind::Transfer;
    error.code = tsim::kNotifyTransferFailed;
    tsim::Fire(error);
    const auto failed = shooter.AwaitDownload(10s);
    ASSERT_EQ(failed.end, host::PressEnd::TransferError);
    const auto failure = host::ShotFailure(failed, 10s, "shot 1/2: ");
    EXPECT_EQ(failure.Kind(), FailureKind::Refused);
    // Searching backwards from position 0 can match just at the start, so this is a test for a
    // prefix. What follows it in the message is left open.
    EXPECT_EQ(std::string(failure.what()).rfind("shot 1/2: the camera could not transfer the picture", 0), 0u)
        << failure.what();
    // The failed shot has left the queue, so the download fired next belongs to this second press.
    // No such file is made on disk: the test looks at the name alone.
    ASSERT_EQ(shooter.Press(true), std::nullopt);
    tsim::Notice download;
    download.kind = tsim::NoticeKind::Download;
    download.file = Wide("TSIM0042.JPG");
    tsim::Fire(download);
    const auto next = shooter.AwaitDownload(10s);
    ASSERT_EQ(next.end, host::PressEnd::Downloaded);
    EXPECT_EQ(next.download->file, tmp_.Path() / "TSIM0042.JPG") << "a bare name joins the save folder";
}

// A result holds the end, the download, the SDK code and whether the check stopped the wait. The
// same end, Waiting, gives two different failures: with the last field true it is an interruption,
// otherwise the state of the link decides.
TEST(Shots, EachEndOfAShotsWaitEndsWithItsFailure) {
    const struct {
        host::PressResult result;
        FailureKind kind;
        const char* message;
    } cases[] = {
        // The library is not live here: a wait that ran out tells the link is gone.
        {{host::PressEnd::Waiting, std::nullopt, 0, false}, FailureKind::NotConnected,
         "shot 1/2: not connected to the camera (the link was lost); no download arrived within 1.5 s"},
        {{host::PressEnd::Waiting, std::nullopt, 0, true}, FailureKind::Interrupted, "shot 1/2: stopped by Ctrl-C"},
        {{host::PressEnd::TransferError, std::nullopt, 0x8402, false}, FailureKind::Refused,
         "shot 1/2: the camera could not transfer the picture (SDK code 0x00008402)"},
        {{host::PressEnd::LinkLost, std::nullopt, 0, false}, FailureKind::NotConnected,
         "shot 1/2: not connected to the camera (the link was lost); the picture is lost with it"},
    };
    for (const auto& c : cases) {
        const auto failure = host::ShotFailure(c.result, 1500ms, "shot 1/2: ");
        EXPECT_EQ(failure.Kind(), c.kind) << c.message;
        EXPECT_STREQ(failure.what(), c.message);
    }
}

TEST_F(Host, RefusedShotsAndFolders) {
    Start();
    host::DownloadFeed feed;
    // Start has already set a save folder, so a fault added now hits the call made by the
    // shooter's constructor. The constructor reports the refusal by throwing, and no shooter
    // exists afterwards.
    AddFault(tsim::Op::SetSaveInfo);
    try {
        host::Shooter refused(tmp_.Path(), feed);
        ADD_FAILURE() << "the folder was taken";
    } catch (const host::Failure& f) {
        EXPECT_EQ(f.Kind(), FailureKind::Refused);
        EXPECT_EQ(f.Reason(), "sdk_refused");
        EXPECT_EQ(std::string(f.what()).rfind("the camera refused the save folder " +
                                                  host::Quoted(host::PathUtf8(tmp_.Path())), 0),
                  0u)
            << f.what();
    }
    host::Shooter shooter(tmp_.Path(), feed);
    // Press returns its failure and does not throw. The refused shot is not counted in Taken(),
    // and it holds no place in the feed, so waiting for it ends at once with Unknown. If it kept
    // its place, the next picture would go to a shot that was not taken.
    AddFault(tsim::Op::SendCommand);
    const auto press = shooter.Press(true);
    ASSERT_TRUE(press.has_value());
    EXPECT_EQ(press->Kind(), FailureKind::Refused);
    EXPECT_EQ(press->Reason(), "sdk_refused");
    // The expected text is built from the failure's own SDK code, so the test checks that both
    // agree without fixing the code.
    EXPECT_EQ(std::string(press->what()), "the camera refused the shot" + host::SdkCodeText(press->SdkCode()));
    EXPECT_EQ(shooter.Taken(), 0);
    EXPECT_EQ(shooter.AwaitDownload(0s).end, host::PressEnd::Unknown) << "a refused shot waits for nothing";
    LoseLink();
    const auto lost = shooter.Press(false);
    EXPECT_EQ(lost->Kind(), FailureKind::NotConnected);
    EXPECT_EQ(lost->Reason(), "not_connected");
}

// ---- Connecting ----------------------------------------------------------------

TEST_F(Host, WhyAConnectFailed) {
    host::Console console;
    // The cases separate a camera that is not there from one that refuses. A refusal must be told
    // as such wherever the camera stands in the list; it must not turn into "no camera of model".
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
         "cannot connect: the camera SDK refused the connection (SDK code 0x00008402)"},
        {"refused, last of two", {"Sim One", "Sim Two"}, true, "Sim Two", FailureKind::Refused,
         "cannot connect: the camera SDK refused the connection (SDK code 0x00008402)"},
        {"refused, no model", {"Sim One"}, true, "", FailureKind::Refused,
         "cannot connect: the camera SDK refused the connection (SDK code 0x00008402)"},
    };
    for (const auto& c : cases) {
        tsim::Scenario s = Fast();
        s.cameras.clear();
        for (const char* model : c.models) {
            s.cameras.push_back(tsim::CameraSpec{Wide(model), {}, {}});
        }
        // Starts without connecting, because the connection is what is tested. The fault follows
        // the start, so that it hits the connect call of this round.
        Start(s, false);
        if (c.refuse) {
            AddFault(tsim::Op::Connect);
        }
        try {
            // The options are a model and a serial. With both empty no particular camera is asked
            // for.
            const host::Connection connection(console, {c.model, ""});
            ADD_FAILURE() << c.name << ": connected";
        } catch (const host::Failure& f) {
            EXPECT_EQ(f.Kind(), c.kind) << c.name;
            EXPECT_EQ(f.what(), c.message) << c.name;
        }
        // A constructor that throws has no destructor call to clean up after it, so it must not
        // leave the camera connected.
        EXPECT_FALSE(Sony_IsConnected()) << c.name;
    }
    Start(Fast(), false);
    {
        // The inner block is there for its end: leaving it destroys the connection, and the check
        // after it expects the camera to be disconnected.
        const host::Connection connection(console, {"Sim Two", ""});
        EXPECT_TRUE(Sony_IsConnected());
    }
    EXPECT_FALSE(Sony_IsConnected()) << "the connection ends with its scope";
}

// Each reason the library gives a call becomes the failure users see.
TEST(Reasons, EachReasonBecomesItsKindWithTheSdksCode) {
    // The SDK code is added to the message when it is not 0: 0x8402 gives "(SDK code 0x00008402)",
    // 0 gives nothing. The two reasons that mean a wait ran out replace the refusal text with the
    // caller's own text, here "late". With no reason at all the result is a plain refusal with an
    // empty reason name.
    const struct {
        std::int32_t failure;
        std::uint32_t code;
        FailureKind kind;
        const char* message;
        const char* reason;
    } cases[] = {
        {TESSARIN_FAILURE_SDK_REFUSED, 0x8402, FailureKind::Refused, "p: the camera refused x (SDK code 0x00008402)",
         "sdk_refused"},
        {TESSARIN_FAILURE_SDK_REFUSED, 0, FailureKind::Refused, "p: the camera refused x", "sdk_refused"},
        {TESSARIN_FAILURE_NOT_CONNECTED, 0, FailureKind::NotConnected,
         "p: not connected to the camera (the link was lost)", "not_connected"},
        {TESSARIN_FAILURE_NOT_CONFIRMED, 0, FailureKind::Timeout, "p: late", "not_confirmed"},
        {TESSARIN_FAILURE_NO_CONNECTION_NOTICE, 0, FailureKind::Timeout, "p: late", "no_connection_notice"},
        {TESSARIN_FAILURE_NOT_INITIALISED, 0, FailureKind::Refused,
         "p: the camera refused x (the camera SDK is not initialised)", "not_initialised"},
        {TESSARIN_FAILURE_NO_SUCH_CAMERA, 0, FailureKind::NoCamera, "p: the camera refused x (no such camera)",
         "no_such_camera"},
        {TESSARIN_FAILURE_BAD_ARGUMENT, 0, FailureKind::Usage,
         "p: the camera refused x (the library does not take that value)", "bad_argument"},
        {TESSARIN_FAILURE_NONE, 0, FailureKind::Refused, "p: the camera refused x", ""},
    };
    host::LoadLibraryOrFail(); // the reasons' names come from the library
    for (const auto& c : cases) {
        // The arguments after the reason are the text for a refusal, the prefix and the text for a
        // wait that ran out.
        const auto f = host::FailureFor({c.failure, c.code}, "the camera refused x", "p: ", "late");
        EXPECT_EQ(f.Kind(), c.kind) << c.message;
        EXPECT_STREQ(f.what(), c.message);
        EXPECT_EQ(f.Reason(), c.reason) << c.message;
        EXPECT_EQ(f.SdkCode(), c.code) << c.message;
    }
}

TEST_F(Host, CamerasAreListedWithSerialsAndConnectedToBySerial) {
    tsim::Scenario s = Fast();
    // Cameras 0 and 2 now share the model name, so a model can no longer pick out the third one;
    // its serial can.
    s.cameras.push_back(tsim::CameraSpec{Wide("Sim One"), {}, {}}); // two of one model
    Start(s, false);
    const auto cameras = host::ListCameras();
    ASSERT_EQ(cameras.size(), 3u);
    ASSERT_TRUE(cameras[2].serial.has_value());
    EXPECT_NE(cameras[0].serial, cameras[2].serial) << "two cameras of one model are told apart";
    host::Console console;
    {
        const host::Connection connection(console, {"", *cameras[2].serial});
        EXPECT_TRUE(Sony_IsConnected());
    }
    try {
        const host::Connection connection(console, {"", "NO-SUCH-SERIAL"});
        ADD_FAILURE() << "connected";
    } catch (const host::Failure& f) {
        // A serial that is not found has the same kind as an unknown model. The message tells them
        // apart: it names the serial asked for and lists the serials found, in the order of the
        // listing.
        EXPECT_EQ(f.Kind(), FailureKind::NoSuchModel);
        EXPECT_EQ(f.Reason(), "no_such_camera");
        EXPECT_EQ(std::string(f.what()), "cannot connect: no camera with serial \"NO-SUCH-SERIAL\" (found: " +
                                             *cameras[0].serial + ", " + *cameras[1].serial + ", " +
                                             *cameras[2].serial + ")");
    }
}

// ---- Failures, answers, text ------------------------------------------------------

TEST(Failures, KindsAndExitStatus) {
    // Wrong usage and interruption have an exit status of their own, and the other six kinds share
    // the one for the camera. A failure gets this status from its kind unless it is given another,
    // as CreateSaveFolder does further down.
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
    // Scripts see these plain numbers, so they are pinned here as literals. 130 is the shell's
    // convention for a program ended by Ctrl-C: 128 plus signal 2.
    EXPECT_EQ((std::vector{host::kExitOk, host::kExitCamera, host::kExitUsage, host::kExitInterrupted}),
              (std::vector{0, 1, 2, 130}));
}

TEST(Answers, ShapesAndBytesThatAreNotUtf8) {
    // The order of the keys is part of what is checked: ok first, then for a failure the error and
    // its kind, then the extra fields.
    const host::Json fields{{"files", {"a.JPG"}}};
    EXPECT_EQ(host::Line(host::Answer(fields)), R"({"ok":true,"files":["a.JPG"]})");
    EXPECT_EQ(host::Line(host::Answer(host::Json::object())), R"({"ok":true})");
    EXPECT_EQ(host::Line(host::FailedAnswer(host::Failure(FailureKind::Timeout, "late"), fields)),
              R"({"ok":false,"error":"late","kind":"timeout","files":["a.JPG"]})");
    host::Failure refused(FailureKind::Refused, "no");
    // The code is written as a decimal number here, 0x8402 being 33794, and not as the hexadecimal
    // text used in messages.
    EXPECT_EQ(host::Line(host::FailedAnswer(refused.WithReason("sdk_refused", 0x8402), host::Json::object(), true)),
              R"({"ok":false,"error":"no","kind":"refused","reason":"sdk_refused","sdk_code":33794})");
    // A file or model name that is not UTF-8 still makes an answer.
    EXPECT_EQ(host::Line(host::Answer(host::Json{{"model", "Sim\xff"}})), "{\"ok\":true,\"model\":\"Sim\xef\xbf\xbd\"}");
}

TEST(Text, Numbers) {
    // The whole text has to be a number: digits, or 0x in either case with at least one digit
    // after it. A sign is refused even behind the prefix, and so is a number beyond 64 bits, such
    // as the last one here.
    const std::pair<const char*, std::optional<std::uint64_t>> whole[] = {
        {"0", 0u}, {"42", 42u}, {"0x1F", 31u}, {"0X10", 16u}, {"0x", std::nullopt}, {"", std::nullopt},
        {"-1", std::nullopt}, {"+1", std::nullopt}, {"1.5", std::nullopt}, {"12a", std::nullopt},
        {"0x-1", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, value] : whole) {
        EXPECT_EQ(host::ParseUnsigned(text), value) << text;
    }
    // A leading minus is read, so a caller that needs a positive time has to check for that
    // itself. A plus, a unit and the special values nan and inf are refused.
    const std::pair<const char*, std::optional<double>> seconds[] = {
        {"2", 2.0}, {"0.5", 0.5}, {"1e1", 10.0}, {"-1", -1.0}, {"+1", std::nullopt}, {"", std::nullopt},
        {"nan", std::nullopt}, {"inf", std::nullopt}, {"1s", std::nullopt},
    };
    for (const auto& [text, value] : seconds) {
        EXPECT_EQ(host::ParseSeconds(text), value) << text;
    }
    EXPECT_EQ(host::Quoted("a b"), "\"a b\"");
    // The two bytes c3 a9 are one character outside ASCII. They must survive the way to the
    // platform's strings and paths and back.
    EXPECT_EQ(host::ToUtf8(host::ToTString("Sim \xc3\xa9").c_str()), "Sim \xc3\xa9");
    EXPECT_EQ(host::PathUtf8(host::PathFromUtf8("dir/\xc3\xa9.JPG")), "dir/\xc3\xa9.JPG");
}

// Text is held back until its newline arrives. The third piece starts with the newline that
// completes the first line and brings two more whole lines, so three lines are echoed at once,
// without their newlines.
TEST(TraceTap, LinesInPieces) {
    std::vector<std::string> echoed;
    host::TraceTap trace([&echoed](const std::string& line) { echoed.push_back(line); });
    trace.Piece("SONY FILE: ");
    trace.Piece("a.JPG");
    EXPECT_TRUE(echoed.empty()) << "half a line";
    trace.Piece("\nSONY: image captured\nSONY DOWNLOAD COMPLETE: b.JPG\n");
    EXPECT_EQ(echoed, (std::vector<std::string>{"SONY FILE: a.JPG", "SONY: image captured",
                                                "SONY DOWNLOAD COMPLETE: b.JPG"}));
}

TEST(SaveFolder, MadeWhenMissingAndReadForFiles) {
    const testsupport::TempDir tmp;
    // Neither a nor b exists yet, so the missing parent has to be made as well.
    const fs::path dir = host::CreateSaveFolder(host::PathUtf8(tmp.Path() / "a" / "b"));
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(dir.is_absolute());
    std::ofstream(dir / "x.JPG") << "x";
    fs::create_directory(dir / "sub");
    // The result holds bare file names without the folder, and the subfolder is left out.
    EXPECT_EQ(host::FilesIn(dir), (std::set<fs::path>{"x.JPG"}));
    try {
        host::CreateSaveFolder(host::PathUtf8(dir / "x.JPG"));
        ADD_FAILURE() << "a file taken for a folder";
    } catch (const host::Failure& f) {
        EXPECT_EQ(f.Kind(), FailureKind::Io);
        // The kind is Io, yet the exit status is the one for wrong usage, because the path came
        // from the user. The two are set separately, so check both when changing this.
        EXPECT_EQ(f.Code(), host::kExitUsage);
    }
    // A missing folder is an error and not an empty set; otherwise it would look the same as a
    // folder without files.
    try {
        host::FilesIn(dir / "missing");
        ADD_FAILURE() << "a missing folder read";
    } catch (const host::Failure& f) {
        EXPECT_EQ(f.Kind(), FailureKind::Io);
    }
}

} // namespace
