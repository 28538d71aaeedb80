// Collects the library's trace pieces into lines; hands each line to an echo
// when one is given, and remembers the names of completed downloads.
#pragma once

#include <tessarin.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace host {

class TraceTap {
public:
    // Receives each whole line, without its end; may run on SDK threads.
    using Echo = std::function<void(const std::string& line)>;

    explicit TraceTap(Echo echo = {});
    ~TraceTap();
    TraceTap(const TraceTap&) = delete;
    TraceTap& operator=(const TraceTap&) = delete;

    // Files the trace reported as downloaded since the last call.
    std::vector<std::string> TakeDownloads();

private:
#if !defined(_WIN32)
    static void OnPiece(const TessarinChar* piece, void* context);
    void Piece(const std::string& text);

    std::mutex mutex_;
    std::string partial_;
    std::vector<std::string> downloads_;
#endif
    Echo echo_;
};

} // namespace host
