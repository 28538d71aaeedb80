// One session through the shipped libtessarin on the simulated camera, on the
// real clock: connect, point the downloads at a fresh folder, shoot, and find
// the picture and the trace a host would see.
#include "tests/support/temp_dir.h"
#include "tests/support/trace_lines.h"

#include <tessarin.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

namespace {

namespace fs = std::filesystem;
namespace trace = testsupport::trace;

std::u16string Ascii(const char* text) {
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

class Trace {
public:
    static void OnPiece(const TessarinChar* piece, void* self) {
        auto* t = static_cast<Trace*>(self);
        const std::lock_guard lock(t->m_);
        t->pieces_.emplace_back(piece);
    }
    std::vector<std::u16string> Pieces() const {
        const std::lock_guard lock(m_);
        return pieces_;
    }

private:
    mutable std::mutex m_;
    std::vector<std::u16string> pieces_;
};

using testsupport::TempDir;

// Polls `done` every 10 ms for at most `limit`; a generous bound, not a timing check.
template <typename Done> bool WaitFor(Done done, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(EndToEnd, ShotIsDownloadedIntoTheSaveFolder) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    Trace trace;
    Tessarin_SetDebugListener(&Trace::OnPiece, &trace);

    ASSERT_TRUE(Sony_Initialize());
    ASSERT_TRUE(Sony_ConnectFirstCamera());
    ASSERT_TRUE(Sony_IsConnected());
    ASSERT_TRUE(Sony_SetSavePath(dir.Path().u16string().c_str()));
    ASSERT_TRUE(Sony_Shoot());

    const std::size_t kPieces = 10;
    // The count rises before the download's trace line is written: wait for both.
    EXPECT_TRUE(WaitFor([&] { return Sony_GetDownloadCount() == 1 && trace.Pieces().size() >= kPieces; }));
    EXPECT_EQ(Sony_GetDownloadCount(), 1);
    EXPECT_EQ(Sony_GetCapturedCount(), 1);

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(files[0], std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xD8);

    Sony_Disconnect();
    EXPECT_FALSE(Sony_IsConnected());
    EXPECT_EQ(Sony_GetDownloadCount(), 0);
    Sony_Release();
    Tessarin_SetDebugListener(nullptr, nullptr);

    const auto pieces = trace.Pieces();
    ASSERT_EQ(pieces.size(), kPieces);
    const std::u16string name = pieces[5];
    EXPECT_EQ(fs::path(name).filename(), files[0].filename());
    const std::vector<std::u16string> expected = {Ascii(trace::kConnected),
                                                  Ascii(trace::kImageCaptured),
                                                  Ascii(trace::kTransferStarted),
                                                  Ascii(trace::kTransferCompleted),
                                                  Ascii(trace::kFile),
                                                  name,
                                                  Ascii(trace::kEnd),
                                                  Ascii(trace::kDownloadComplete),
                                                  name,
                                                  Ascii(trace::kEnd)};
    EXPECT_EQ(pieces, expected);
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The shot's 1.5 s are sleeps: the process (every thread, the simulator's too)
// spends a small part of them on a CPU. A spinning wait would use all of it.
// A bound on resources with a wide margin, not on speed: a loaded machine
// stretches the wall time, not the CPU time.
TEST(EndToEnd, ShotSleepsWithoutSpinning) {
    ASSERT_TRUE(Sony_Initialize());
    ASSERT_TRUE(Sony_ConnectFirstCamera());
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = ProcessCpuSeconds();
    ASSERT_TRUE(Sony_Shoot());
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    Sony_Release();
    std::printf("CPU %.4f s during a shot of %.4f s\n", cpu, wall);
    EXPECT_GE(wall, 1.535);
    EXPECT_LT(cpu, wall / 4) << "CPU " << cpu << " s during a shot of " << wall << " s";
}

} // namespace
