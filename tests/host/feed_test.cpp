// The download feed's rules, fed events by hand: which press each download and
// transfer error belongs to, what a lost link ends, and how a wait ends.
#include "tools/host/download_feed.h"
#include "tools/host/text.h"

#include <tessarin.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host::PressEnd;

#if defined(_WIN32)
// Both constants need to be full paths by the rules of the platform the test runs on. On Windows a
// path such as /shots has no drive letter and so is not absolute, and a reported full path would
// then not be kept as it is.
const fs::path kFolder = L"C:\\shots";
const std::string kElsewhere = "D:\\elsewhere\\B.JPG";
#else
const fs::path kFolder = "/shots";
const std::string kElsewhere = "/elsewhere/B.JPG";
#endif

// Builds an event by hand and hands it to the feed on the calling thread, so the feed has dealt
// with it before the next line of a test runs. An empty path is sent as a null pointer, not as an
// empty string.
void Send(host::DownloadFeed& feed, TessarinEventKind kind, std::int32_t count = -1, const std::string& path = "",
          std::uint32_t code = 0) {
    // The event holds just a pointer to these characters, so the converted string needs a name and
    // must live until Deliver returns.
    const host::TString wide = host::ToTString(path);
    const TessarinEvent event{sizeof(TessarinEvent), kind, count, code, path.empty() ? nullptr : wide.c_str()};
    feed.Deliver(event);
}

void Download(host::DownloadFeed& feed, std::int32_t number, const std::string& path) {
    Send(feed, TESSARIN_EVENT_DOWNLOAD_COMPLETED, number, path);
}

// An empty name gives an empty path, not the folder itself, so a download without a name cannot
// pass for a file called after its folder.
TEST(DownloadedFile, ABareNameJoinsTheFolderAFullPathIsKept) {
    EXPECT_EQ(host::DownloadedFile("A.JPG", kFolder), kFolder / "A.JPG");
    EXPECT_EQ(host::DownloadedFile("sub/A.JPG", kFolder), kFolder / "sub/A.JPG");
    EXPECT_EQ(host::DownloadedFile(kElsewhere, kFolder), host::PathFromUtf8(kElsewhere));
    EXPECT_EQ(host::DownloadedFile("", kFolder), fs::path());
}

// Presses form a queue. Download 1 finds it empty, 2 goes to the first press, 3 to the second, and
// 4 finds it empty again. The waits can be of zero length because the downloads were delivered
// before them.
TEST(DownloadFeed, EachDownloadGoesToTheOldestOpenPressInTheFolderOfItsPress) {
    std::vector<host::Download> observed;
    host::DownloadFeed feed({{}, [&observed](const host::Download& d) { observed.push_back(d); }});
    Download(feed, 1, "EARLY.JPG"); // before any press
    feed.SetFolder(kFolder);
    const auto first = feed.BeginPress();
    const auto second = feed.BeginPress();
    feed.SetFolder(kFolder / "next"); // a folder set after the presses began is not theirs
    Download(feed, 2, "A.JPG");
    Download(feed, 3, kElsewhere);
    Download(feed, 4, "EXTRA.JPG");

    const auto a = feed.Await(first, 0s);
    ASSERT_EQ(a.end, PressEnd::Downloaded);
    EXPECT_EQ(a.download->file, kFolder / "A.JPG");
    EXPECT_EQ(a.download->number, 2);
    const auto b = feed.Await(second, 0s);
    ASSERT_EQ(b.end, PressEnd::Downloaded);
    EXPECT_EQ(b.download->file, host::PathFromUtf8(kElsewhere));
    EXPECT_EQ(feed.Await(first, 0s).end, PressEnd::Unknown) << "an ended press is answered once";

    // The list is in order of delivery, so index 0 is EARLY.JPG and index 3 is EXTRA.JPG. Press
    // number 0 marks a file that no press claimed.
    const auto taken = feed.TakeDownloads();
    ASSERT_EQ(taken.size(), 4u);
    EXPECT_EQ(taken[0].press, 0u) << "before any press: unclaimed";
    EXPECT_EQ(taken[0].file, fs::path("EARLY.JPG")) << "no folder set yet";
    EXPECT_EQ(taken[3].press, 0u) << "more files than presses: unclaimed";
    EXPECT_EQ(taken[3].file, kFolder / "next" / "EXTRA.JPG") << "an unclaimed file is in the folder set now";
    EXPECT_EQ(taken[3].reported, "EXTRA.JPG");
    EXPECT_TRUE(feed.TakeDownloads().empty()) << "taken once";
    EXPECT_EQ(observed.size(), 4u) << "the observer sees every download";
}

// The error uses up the first press, so file 1 belongs to the second one and does not slide back
// to the first. The start of a transfer ends nothing. Both results are there before the waits
// begin, so the 10 s are just an upper bound.
TEST(DownloadFeed, ATransferErrorEndsItsPressAtOnceAndTheNextPressGetsTheNextFile) {
    host::DownloadFeed feed;
    feed.SetFolder(kFolder);
    const auto first = feed.BeginPress();
    const auto second = feed.BeginPress();
    Send(feed, TESSARIN_EVENT_TRANSFER_STARTED);
    Send(feed, TESSARIN_EVENT_TRANSFER_ERROR, -1, "", 0x8402);
    Download(feed, 1, "B.JPG");
    const auto failed = feed.Await(first, 10s);
    EXPECT_EQ(failed.end, PressEnd::TransferError);
    EXPECT_EQ(failed.code, 0x8402u);
    const auto next = feed.Await(second, 10s);
    ASSERT_EQ(next.end, PressEnd::Downloaded);
    EXPECT_EQ(next.download->file, kFolder / "B.JPG");
}

// Abandon gives up the answer but keeps the press's place in the queue, so A.JPG is still matched
// to it and marked late. If the place were freed, the second press would be given the first one's
// picture.
TEST(DownloadFeed, ALateFileGoesToItsAbandonedPressNeverToALaterOne) {
    host::DownloadFeed feed;
    feed.SetFolder(kFolder);
    const auto first = feed.BeginPress();
    EXPECT_EQ(feed.Await(first, 1ms).end, PressEnd::Waiting) << "no file yet";
    feed.Abandon(first);
    const auto second = feed.BeginPress();
    Download(feed, 1, "A.JPG");
    EXPECT_EQ(feed.Await(second, 1ms).end, PressEnd::Waiting) << "the first press's file is not the second's";
    Download(feed, 2, "B.JPG");
    EXPECT_EQ(feed.Await(second, 0s).download->file, kFolder / "B.JPG");
    const auto taken = feed.TakeDownloads();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].press, first);
    EXPECT_TRUE(taken[0].late);
    EXPECT_FALSE(taken[1].late);
    EXPECT_EQ(feed.Await(first, 0s).end, PressEnd::Unknown) << "an abandoned press is not answered";
}

// Withdraw, unlike Abandon, takes the press out of the queue, as for a shot that was refused and
// will bring no file. The lost link then ends the two that remain, with the code of the event, and
// a press begun later is not affected.
TEST(DownloadFeed, ALostLinkEndsEveryOpenPressAndAWithdrawnPressLeavesTheLine) {
    for (const auto kind : {TESSARIN_EVENT_DISCONNECTED, TESSARIN_EVENT_SDK_ERROR}) {
        host::DownloadFeed feed;
        const auto refused = feed.BeginPress();
        const auto first = feed.BeginPress();
        const auto second = feed.BeginPress();
        feed.Withdraw(refused);
        Send(feed, kind, -1, "", 0x8208);
        const auto lost = feed.Await(first, 0s);
        EXPECT_EQ(lost.end, PressEnd::LinkLost) << kind;
        EXPECT_EQ(lost.code, 0x8208u);
        EXPECT_EQ(feed.Await(second, 0s).end, PressEnd::LinkLost) << kind;
        EXPECT_EQ(feed.Await(refused, 0s).end, PressEnd::Unknown) << kind;
        const auto after = feed.BeginPress();
        Download(feed, 1, "A.JPG");
        EXPECT_EQ(feed.Await(after, 0s).end, PressEnd::Downloaded) << "the line starts afresh after a lost link";
    }
}

// Either observer may be left empty. A download reaches both kinds: the event observer sees it as
// an event, the download observer as a file. SetObservers replaces the pair, so leaving one empty
// ends those calls.
TEST(DownloadFeed, ObserversSeeEveryEventAndCanBeReplaced) {
    std::vector<std::int32_t> kinds;
    host::DownloadFeed feed({[&kinds](const host::CameraEvent& e) { kinds.push_back(e.kind); }, {}});
    Send(feed, TESSARIN_EVENT_CAPTURED, 1);
    Download(feed, 1, "A.JPG");
    EXPECT_EQ(kinds, (std::vector<std::int32_t>{TESSARIN_EVENT_CAPTURED, TESSARIN_EVENT_DOWNLOAD_COMPLETED}));
    std::vector<std::string> files;
    feed.SetObservers({{}, [&files](const host::Download& d) { files.push_back(d.reported); }});
    Download(feed, 2, "B.JPG");
    EXPECT_EQ(kinds.size(), 2u) << "the replaced observer is not called again";
    EXPECT_EQ(files, std::vector<std::string>{"B.JPG"});
}

TEST(DownloadFeed, AWaitEndsWhenTheFileComesFromAnotherThreadOrTheCheckStopsIt) {
    host::DownloadFeed feed;
    const auto press = feed.BeginPress();
    int checks = 0;
    // The check answers true at counts 1 and 2 and false at 3, which ends the wait long before its
    // 60 s. A stopped wait leaves the press open, so the same press can be awaited again below.
    const auto stopped = feed.Await(press, 60s, [&checks] { return ++checks < 3; });
    EXPECT_EQ(stopped.end, PressEnd::Waiting);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(checks, 3) << "the check runs every " << host::DownloadFeed::kCheckEvery.count() << " ms until it stops";

    // The launch policy matters: a deferred task would not start until get(), which comes after
    // the wait that needs its file.
    auto sender = std::async(std::launch::async, [&feed] {
        std::this_thread::sleep_for(20ms);
        Download(feed, 1, "A.JPG");
    });
    // A bound only: the file comes long before.
    const auto arrived = feed.Await(press, 60s, [] { return true; });
    // Joins the sender and passes on any exception it threw.
    sender.get();
    EXPECT_EQ(arrived.end, PressEnd::Downloaded) << "waited for the file sent from another thread";
}

} // namespace
