// Connect to the first camera, send its downloads to a folder, take three pictures and
// print each one's file as the library's trace names it (Tessarin_SetDebugListener).
//
//   shoot_cpp [FOLDER]     (default .\photos, created when missing)
#include <tessarin.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

namespace {

const std::wstring kDownloadLine = L"SONY DOWNLOAD COMPLETE: ";

// The trace comes in pieces, on the SDK's threads: a line can be a prefix, a file name and "\n".
struct Downloads {
    std::mutex mutex;
    std::condition_variable arrived;
    std::wstring partial;
    std::vector<std::wstring> files;
};

void OnTracePiece(const TessarinChar* piece, void* context) {
    auto& downloads = *static_cast<Downloads*>(context);
    const std::lock_guard lock(downloads.mutex);
    downloads.partial += piece;
    for (std::size_t end; (end = downloads.partial.find(L'\n')) != std::wstring::npos;) {
        const std::wstring line = downloads.partial.substr(0, end);
        downloads.partial.erase(0, end + 1);
        if (line.rfind(kDownloadLine, 0) == 0) {
            downloads.files.push_back(line.substr(kDownloadLine.size()));
            downloads.arrived.notify_all();
        }
    }
}

// Initialise and connect; on the way out disconnect, release and stop listening.
class Session {
public:
    explicit Session(Downloads& downloads) {
        Tessarin_SetDebugListener(&OnTracePiece, &downloads);
        ok_ = Sony_Initialize() && Sony_ConnectFirstCamera();
    }
    ~Session() {
        Sony_Disconnect();
        Sony_Release();
        Tessarin_SetDebugListener(nullptr, nullptr);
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
        if (!downloads.arrived.wait_for(lock, std::chrono::seconds(15),
                                        [&] { return downloads.files.size() >= shotsFile; })) {
            std::fprintf(stderr, "shot %d: no download within 15 s\n", shot);
            return 1;
        }
        std::printf("shot %d: %s\n", shot, Utf8(downloads.files[shotsFile - 1]).c_str());
    }
    return 0;
}
