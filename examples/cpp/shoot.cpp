// Connect to the first camera, send its downloads to a folder, take three pictures and
// print each one's file as the camera's download event names it (Tessarin_SetEventListener).
//
//   shoot_cpp [FOLDER]     (default .\photos, created when missing)
#include <tessarin.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

namespace {

// Events come on the SDK's threads, after the library's counters: the n-th download since
// the connect has count n, and a failed transfer means that shot's file will not come.
struct Downloads {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::wstring> files; // by count - 1
    bool transferFailed = false;
};

void OnCameraEvent(const TessarinEvent* event, void* context) {
    auto& downloads = *static_cast<Downloads*>(context);
    const std::lock_guard lock(downloads.mutex);
    if (event->kind == TESSARIN_EVENT_DOWNLOAD_COMPLETED && event->count >= 1) {
        downloads.files.resize(std::max(downloads.files.size(), static_cast<std::size_t>(event->count)));
        downloads.files[static_cast<std::size_t>(event->count) - 1] = event->path != nullptr ? event->path : L"";
    } else if (event->kind == TESSARIN_EVENT_TRANSFER_ERROR) {
        downloads.transferFailed = true;
    } else {
        return;
    }
    downloads.arrived.notify_all();
}

// Initialise and connect; on the way out disconnect, release and stop listening.
class Session {
public:
    explicit Session(Downloads& downloads) {
        Tessarin_SetEventListener(&OnCameraEvent, &downloads);
        ok_ = Sony_Initialize() && Sony_ConnectFirstCamera();
    }
    ~Session() {
        Sony_Disconnect();
        Sony_Release();
        Tessarin_SetEventListener(nullptr, nullptr);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    bool Ok() const { return ok_; }

private:
    bool ok_ = false;
};

std::string Utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 1U, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    constexpr int kShots = 3;
    const std::filesystem::path folder = std::filesystem::absolute(argc > 1 ? argv[1] : "photos");
    std::filesystem::create_directories(folder);

    Downloads downloads;
    const Session session(downloads);
    if (!session.Ok() || !Sony_SetSavePath(folder.wstring().c_str())) {
        std::fprintf(stderr, "no camera, or it refused the save folder\n");
        return 1;
    }
    for (int shot = 1; shot <= kShots; ++shot) {
        if (!Sony_Shoot()) { // about 1.5 s
            std::fprintf(stderr, "shot %d: refused\n", shot);
            return 1;
        }
        std::unique_lock lock(downloads.mutex);
        const auto shotsFile = static_cast<std::size_t>(shot);
        if (!downloads.arrived.wait_for(lock, std::chrono::seconds(15), [&] {
                return downloads.files.size() >= shotsFile || downloads.transferFailed;
            })) {
            std::fprintf(stderr, "shot %d: no download within 15 s\n", shot);
            return 1;
        }
        if (downloads.files.size() < shotsFile) {
            std::fprintf(stderr, "shot %d: the camera could not transfer the picture\n", shot);
            return 1;
        }
        std::printf("shot %d: %s\n", shot, Utf8(downloads.files[shotsFile - 1]).c_str());
    }
    return 0;
}
