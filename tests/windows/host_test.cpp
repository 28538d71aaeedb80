// Tessarin.dll as a Windows host uses it: loaded by path at run time, every
// export looked up by name, driving Cr_Core.dll on the real clock.
#define WIN32_LEAN_AND_MEAN
#include "tests/support/misuse_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"
#include "tests/support/trace_lines.h"

#include <tessarin.h>
#include <tessarin_sim/control.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <windows.h>

namespace {

namespace trace = testsupport::trace;

#define TESSARIN_EXPORTS(X)                                                                                            \
    X(Sony_Initialize)                                                                                                 \
    X(Sony_Release)                                                                                                    \
    X(Sony_GetCameraCount)                                                                                             \
    X(Sony_GetCameraModelAt)                                                                                           \
    X(Sony_ConnectFirstCamera)                                                                                         \
    X(Sony_ConnectCameraByModel)                                                                                       \
    X(Sony_Disconnect)                                                                                                 \
    X(Sony_IsConnected)                                                                                                \
    X(Sony_SetSavePath)                                                                                                \
    X(Sony_GetApertureRaw)                                                                                             \
    X(Sony_GetShutterSpeedRaw)                                                                                         \
    X(Sony_GetIsoRaw)                                                                                                  \
    X(Sony_GetFocusMode)                                                                                               \
    X(Sony_SetIso)                                                                                                     \
    X(Sony_SetFocusMode)                                                                                               \
    X(Sony_Shoot)                                                                                                      \
    X(Sony_ShootMF)                                                                                                    \
    X(Sony_AutoFocusPulse)                                                                                             \
    X(Sony_GetCapturedCount)                                                                                           \
    X(Sony_ResetCapturedCount)                                                                                         \
    X(Sony_GetDownloadCount)                                                                                           \
    X(Sony_ResetDownloadCount)                                                                                         \
    X(Tessarin_SetDebugListener)                                                                                       \
    X(Tessarin_SetEventListener)                                                                                       \
    X(Tessarin_GetCameraSerialAt)                                                                                      \
    X(Tessarin_ConnectCameraBySerial)                                                                                  \
    X(Tessarin_GetLastFailure)                                                                                         \
    X(Tessarin_GetLastSdkError)                                                                                        \
    X(Tessarin_FailureName)

// The pointers are null until Resolve fills them, and they are valid only while the Library they
// came from stays loaded.
struct Api {
// The type comes from the declaration in tessarin.h, so a changed signature carries over to the
// pointer. decltype does not evaluate its operand, so the function need not be linked in. The ::
// is needed because the member has the same name.
#define TESSARIN_MEMBER(name) decltype(&::name) name = nullptr;
    TESSARIN_EXPORTS(TESSARIN_MEMBER)
#undef TESSARIN_MEMBER
};

// Looks beside the test program, so the result does not depend on the working directory or the DLL
// search path.
std::filesystem::path DllPath() {
    std::wstring exe(MAX_PATH, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    // GetModuleFileNameW returns the length without the terminator. Cutting the string there drops
    // the unused nulls, which would otherwise become part of the path.
    exe.resize(n);
    return std::filesystem::path(exe).parent_path() / L"Tessarin.dll";
}

// Owns one load of the module and frees it at the end of the scope. It cannot be copied, because
// two owners would free the same load twice.
class Library {
public:
    // A failed load leaves module_ null and does not throw. Callers test Loaded() before they use
    // Resolve.
    explicit Library(const std::filesystem::path& path) : module_(LoadLibraryW(path.c_str())) {}
    ~Library() {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool Loaded() const { return module_ != nullptr; }

    // Every export by name; the names not found are returned.
    std::vector<std::string> Resolve(Api& api) const {
        // Collects all the missing names instead of stopping at the first, so one run shows
        // everything that is not exported.
        std::vector<std::string> missing;
#define TESSARIN_RESOLVE(name)                                                                                         \
    api.name = Cast<decltype(api.name)>(GetProcAddress(module_, #name));                                               \
    if (api.name == nullptr) {                                                                                         \
        missing.emplace_back(#name);                                                                                   \
    }
        TESSARIN_EXPORTS(TESSARIN_RESOLVE)
#undef TESSARIN_RESOLVE
        return missing;
    }

private:
    // Through void (*)(), the one function type every other may be cast from.
    template <typename F> static F Cast(FARPROC proc) {
        return reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
    }

    HMODULE module_;
};

// Polls on the real clock; the bound is only there so a lost event ends the test.
bool WaitUntil(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The condition is tested before the first sleep, so one that already holds costs no wait.
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::filesystem::path FromUtf8(const std::string& utf8) {
    // A path made from a plain char string on Windows is read in the system code page. The char8_t
    // string marks the bytes as UTF-8, so names outside that code page survive.
    return std::u8string(utf8.begin(), utf8.end());
}

// Press-to-lift gaps of the release command, from the simulator's call log (whole ms).
std::vector<std::uint64_t> ReleaseHolds() {
    std::vector<std::uint64_t> holds;
    std::uint64_t pressed = 0;
    // Set while a press waits for its lift. A lift without a press is ignored, and a second press
    // before the lift restarts the measurement. A press logged at 100 and a lift at 135 give a
    // hold of 35.
    bool down = false;
    for (const auto& call : tsim::Calls()) {
        if (call.op != tsim::Op::SendCommand) {
            continue;
        }
        if (call.value == tsim::kReleaseDown) {
            pressed = call.timeMs;
            down = true;
        } else if (down && call.value == tsim::kReleaseUp) {
            holds.push_back(call.timeMs - pressed);
            down = false;
        }
    }
    return holds;
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Waits take real time here, so the tests below poll for events and print durations
        // instead of comparing them with exact values.
        tsim::UseVirtualClock(false);
        tsim::Configure(tsim::Scenario{});
        // Clears what was recorded earlier, so that TearDown reports only the misuses of this
        // test.
        tsim::ClearMisuses();
    }
    void TearDown() override { testsupport::ExpectNoMisuse(); }
};

TEST_F(HostTest, ConnectShootAndDisconnectThroughTheLoadedDll) {
    // Declared first and so destroyed last: the trace capture and the folder are gone before the
    // module is unloaded.
    Library dll(DllPath());
    ASSERT_TRUE(dll.Loaded()) << "LoadLibraryW failed: " << GetLastError();
    Api api;
    const std::vector<std::string> missing = dll.Resolve(api);
    ASSERT_TRUE(missing.empty()) << "not exported: " << ::testing::PrintToString(missing);

    testsupport::TraceCapture trace;
    const testsupport::TempDir folder;
    ASSERT_TRUE(api.Sony_Initialize());
    EXPECT_EQ(api.Sony_GetCameraCount(), 1);
    ASSERT_TRUE(api.Sony_ConnectFirstCamera());
    EXPECT_TRUE(api.Sony_IsConnected());
    ASSERT_TRUE(api.Sony_SetSavePath(folder.Path().c_str()));

    // Leaves only the calls of the shot below in the log, so ReleaseHolds cannot pick up an
    // earlier press.
    tsim::ClearCalls();
    ASSERT_TRUE(api.Sony_Shoot());
    // The picture arrives after the command was sent, so a successful Sony_Shoot does not yet mean
    // that there is a file.
    ASSERT_TRUE(WaitUntil([&] { return api.Sony_GetDownloadCount() == 1; }));
    EXPECT_EQ(api.Sony_GetCapturedCount(), 1);
    const std::vector<std::string> files = tsim::FilesWritten();
    ASSERT_EQ(files.size(), 1U);
    // Asks the file system whether both are the same folder, because one folder can be spelled in
    // several ways.
    EXPECT_TRUE(std::filesystem::equivalent(FromUtf8(files[0]).parent_path(), folder.Path())) << files[0];
    EXPECT_GT(std::filesystem::file_size(FromUtf8(files[0])), 0U);

    // The download counter rises before its trace line is written.
    const std::vector<std::string> expected = {
        trace::kConnected,
        trace::kImageCaptured,
        trace::kTransferStarted,
        trace::kTransferCompleted,
        trace::kFile,
        files[0],
        trace::kEnd,
        trace::kDownloadComplete,
        files[0],
        trace::kEnd,
    };
    // The result is not used: after a timeout the comparison below fails and shows which pieces
    // are missing. With >= the wait also ends if there are too many, and the comparison reports
    // those.
    WaitUntil([&] { return trace.Pieces().size() >= expected.size(); });
    EXPECT_EQ(trace.Pieces(), expected);

    const std::vector<std::uint64_t> holds = ReleaseHolds();
    // One shot must give exactly one press with its lift. The check is fatal because holds[0] is
    // read next.
    ASSERT_EQ(holds.size(), 1U);
    std::printf("release hold in Sony_Shoot (call log): %llu ms\n", static_cast<unsigned long long>(holds[0]));

    api.Sony_Disconnect();
    EXPECT_FALSE(api.Sony_IsConnected());
    // The count was 1 before, so this shows that disconnecting sets it back to 0.
    EXPECT_EQ(api.Sony_GetDownloadCount(), 0);
    api.Sony_Release();
    // Read after Sony_Release, when the device, the camera infos and the camera lists must all
    // have been given back.
    const tsim::Live live = tsim::LiveObjects();
    EXPECT_EQ(live.devices, 0);
    EXPECT_EQ(live.cameraInfos, 0);
    EXPECT_EQ(live.cameraLists, 0);
}

// Not a check of speed: prints what the release hold comes to on this system.
TEST_F(HostTest, ReleaseHoldOnTheRealClock) {
    Library dll(DllPath());
    ASSERT_TRUE(dll.Loaded());
    Api api;
    ASSERT_TRUE(dll.Resolve(api).empty());
    ASSERT_TRUE(api.Sony_Initialize());
    ASSERT_TRUE(api.Sony_ConnectFirstCamera());
    const testsupport::TempDir folder;
    ASSERT_TRUE(api.Sony_SetSavePath(folder.Path().c_str()));
    tsim::ClearCalls();

    constexpr int kShots = 20;
    std::vector<double> callMs;
    for (int i = 0; i < kShots; ++i) {
        // Times the whole call as the host sees it, while ReleaseHolds takes only the gap between
        // press and lift from the log. The two are printed separately.
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(api.Sony_ShootMF());
        callMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::vector<std::uint64_t> holds = ReleaseHolds();
    // Each of the 20 calls must have logged its own press and lift; a lost one would also shift
    // the figures below.
    ASSERT_EQ(holds.size(), static_cast<std::size_t>(kShots));
    // Sorting puts the minimum first and the maximum last. With 20 values, index 10 is the upper
    // of the two middle ones and is printed as the median.
    std::sort(callMs.begin(), callMs.end());
    std::sort(holds.begin(), holds.end());
    std::printf("Sony_ShootMF x%d, whole call (35 ms hold + two SendCommand): min %.3f  median %.3f  max %.3f ms\n",
                kShots, callMs.front(), callMs[callMs.size() / 2], callMs.back());
    std::printf("press-to-lift in the call log (whole ms): min %llu  median %llu  max %llu\n",
                static_cast<unsigned long long>(holds.front()),
                static_cast<unsigned long long>(holds[holds.size() / 2]),
                static_cast<unsigned long long>(holds.back()));
    // The shots are taken back to back without waiting for their files, so all 20 downloads are
    // awaited before the SDK is released.
    ASSERT_TRUE(WaitUntil([&] { return api.Sony_GetDownloadCount() == kShots; }));
    api.Sony_Release();
}

// Tessarin's additions through the loaded DLL: events from the simulator's
// thread with the counts and the file, the serial and the connect by it, and the
// failure reason kept per thread in the DLL.
struct SeenEvents {
    std::mutex mutex;
    std::vector<std::pair<std::int32_t, std::int32_t>> kindAndCount;
    std::string downloadPath;
    bool onHostThread = false;
    std::thread::id host = std::this_thread::get_id();
};

TEST_F(HostTest, EventsSerialsAndReasonsThroughTheLoadedDll) {
    Library dll(DllPath());
    ASSERT_TRUE(dll.Loaded()) << "LoadLibraryW failed: " << GetLastError();
    Api api;
    ASSERT_TRUE(dll.Resolve(api).empty());

    EXPECT_EQ(api.Sony_GetCameraCount(), -1);
    EXPECT_EQ(api.Tessarin_GetLastFailure(), TESSARIN_FAILURE_NOT_INITIALISED);
    EXPECT_STREQ(api.Tessarin_FailureName(api.Tessarin_GetLastFailure()), "not_initialised");
    std::int32_t otherBefore = -1;
    std::int32_t otherAfter = -1;
    std::thread other([&] {
        otherBefore = api.Tessarin_GetLastFailure();
        (void)api.Sony_SetIso(0);
        otherAfter = api.Tessarin_GetLastFailure();
    });
    other.join();
    EXPECT_EQ(otherBefore, TESSARIN_FAILURE_NONE);
    EXPECT_EQ(otherAfter, TESSARIN_FAILURE_BAD_ARGUMENT);
    EXPECT_EQ(api.Tessarin_GetLastFailure(), TESSARIN_FAILURE_NOT_INITIALISED) << "another thread's reason showed";

    ASSERT_TRUE(api.Sony_Initialize());
    wchar_t serial[32] = {};
    ASSERT_TRUE(api.Tessarin_GetCameraSerialAt(0, serial, 32));
    EXPECT_STREQ(serial, L"SN692581");
    EXPECT_FALSE(api.Tessarin_ConnectCameraBySerial(L"SN000000"));
    EXPECT_EQ(api.Tessarin_GetLastFailure(), TESSARIN_FAILURE_NO_SUCH_CAMERA);

    SeenEvents seen;
    api.Tessarin_SetEventListener(
        [](const TessarinEvent* e, void* context) {
            auto* s = static_cast<SeenEvents*>(context);
            const std::lock_guard lock(s->mutex);
            s->kindAndCount.emplace_back(e->kind, e->count);
            s->onHostThread = s->onHostThread || std::this_thread::get_id() == s->host;
            if (e->kind == TESSARIN_EVENT_DOWNLOAD_COMPLETED && e->path != nullptr) {
                s->downloadPath = testsupport::Utf8(e->path);
            }
        },
        &seen);
    ASSERT_TRUE(api.Tessarin_ConnectCameraBySerial(L"SN692581"));
    const testsupport::TempDir folder;
    ASSERT_TRUE(api.Sony_SetSavePath(folder.Path().c_str()));
    ASSERT_TRUE(api.Sony_ShootMF());
    // The count rises before its event is delivered: wait for the event itself.
    ASSERT_TRUE(WaitUntil([&] {
        const std::lock_guard lock(seen.mutex);
        return !seen.kindAndCount.empty() && seen.kindAndCount.back().first == TESSARIN_EVENT_DOWNLOAD_COMPLETED;
    })) << "no download event";
    api.Tessarin_SetEventListener(nullptr, nullptr);

    const std::vector<std::pair<std::int32_t, std::int32_t>> expected = {
        {TESSARIN_EVENT_CONNECTED, -1},         {TESSARIN_EVENT_CAPTURED, 1},
        {TESSARIN_EVENT_TRANSFER_STARTED, -1},  {TESSARIN_EVENT_TRANSFER_COMPLETED, -1},
        {TESSARIN_EVENT_DOWNLOAD_COMPLETED, 1},
    };
    const std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.kindAndCount, expected);
    EXPECT_FALSE(seen.onHostThread);
    const std::vector<std::string> files = tsim::FilesWritten();
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(seen.downloadPath, files[0]);
    api.Sony_Release();
    EXPECT_EQ(api.Tessarin_GetLastFailure(), TESSARIN_FAILURE_NONE);
}

// Loading does nothing and unloading does nothing: the SDK is neither initialised
// nor released implicitly, every load starts from the zeroed state, and the
// module really goes away each time.
TEST_F(HostTest, LoadsAndFreesAThousandTimes) {
    const std::filesystem::path path = DllPath();
    for (int i = 0; i < 1000; ++i) {
        {
            Library dll(path);
            ASSERT_TRUE(dll.Loaded()) << "load " << i << ": " << GetLastError();
            Api api;
            ASSERT_TRUE(dll.Resolve(api).empty()) << "load " << i;
            // The last load's reason went with it.
            ASSERT_EQ(api.Tessarin_GetLastFailure(), TESSARIN_FAILURE_NONE) << "load " << i;
            ASSERT_FALSE(api.Sony_IsConnected()) << "load " << i;
            ASSERT_EQ(api.Tessarin_GetLastFailure(), TESSARIN_FAILURE_NOT_CONNECTED) << "load " << i;
            ASSERT_EQ(api.Sony_GetCapturedCount(), 0) << "load " << i;
            ASSERT_EQ(api.Sony_GetDownloadCount(), 0) << "load " << i;
            // Left initialised on purpose: the next load must not have kept it.
            ASSERT_EQ(api.Sony_GetCameraCount(), -1) << "load " << i;
            ASSERT_TRUE(api.Sony_Initialize()) << "load " << i;
            (void)api.Sony_SetIso(0); // a reason left set for the next load to not see
        }
        ASSERT_EQ(GetModuleHandleW(L"Tessarin.dll"), nullptr) << "still loaded after free " << i;
    }
    EXPECT_EQ(tsim::CallCount(tsim::Op::Init), 1000U);
    EXPECT_EQ(tsim::CallCount(tsim::Op::Release), 0U);
}

} // namespace
