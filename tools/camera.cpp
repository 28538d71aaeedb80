/*
 * Wraps the library's start-up, connection and trace in scoped objects and turns a refused call
 * into a Failure with one line of text. Trace text arrives in pieces on the SDK's threads;
 * TraceTap joins them into lines and queues the downloads they name until take_downloads collects
 * them. A failed connect is followed by a second look at the camera list to choose the message.
 */
#include "camera.h"

#include "text.h"

namespace cli {

namespace {
constexpr std::string_view kDownloadPrefix = "SONY DOWNLOAD COMPLETE: ";
}

#if !defined(_WIN32) // Windows: trace_win.cpp
TraceTap::TraceTap(Console& console, bool echo) : console_(console), echo_(echo) {
    Tessarin_SetDebugListener(&TraceTap::on_piece, this);
}

// The listener was registered with a bare pointer to this object, so it is taken off before the
// members go.
TraceTap::~TraceTap() {
    Tessarin_SetDebugListener(nullptr, nullptr);
}

void TraceTap::on_piece(const TessarinChar* piece, void* context) {
    // Runs on SDK threads: nothing may escape into the library.
    try {
        static_cast<TraceTap*>(context)->piece(to_utf8(piece));
    } catch (...) {
    }
}
#endif

void TraceTap::piece(const std::string& text) {
    std::vector<std::string> lines;
    {
        const std::lock_guard lock(mutex_);
        // A piece may end in mid-line; the rest waits here until its newline comes. The text ab,
        // newline, cd yields the line ab and leaves cd.
        partial_ += text;
        std::size_t eol = 0;
        while ((eol = partial_.find('\n')) != std::string::npos) {
            lines.push_back(partial_.substr(0, eol));
            partial_.erase(0, eol + 1);
        }
        for (const auto& line : lines) {
            if (line.rfind(kDownloadPrefix, 0) == 0) {
                downloads_.push_back(line.substr(kDownloadPrefix.size()));
            }
        }
    }
    // Done after the lock is released, so slow output does not hold up take_downloads or another
    // thread's piece.
    if (echo_) {
        for (const auto& line : lines) {
            console_.note("trace: " + line);
        }
    }
}

std::vector<std::string> TraceTap::take_downloads() {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.swap(downloads_);
    return out;
}

Sdk::Sdk() {
    // A throw here means the destructor does not run, so Sony_Release is not called after a failed
    // start.
    if (!Sony_Initialize()) {
        throw Failure(kExitCamera, "the camera SDK could not be initialised");
    }
}

Sdk::~Sdk() {
    Sony_Release();
}

std::vector<CameraEntry> list_cameras() {
    const int32_t count = Sony_GetCameraCount();
    if (count < 0) {
        throw Failure(kExitCamera, "the camera SDK could not list the cameras");
    }
    std::vector<CameraEntry> out;
    for (int32_t i = 0; i < count; ++i) {
        TessarinChar buffer[256] = {};
        CameraEntry entry;
        entry.position = i;
        // A name that cannot be read leaves model unset but keeps the entry, so positions still
        // match the library's.
        if (Sony_GetCameraModelAt(i, buffer, 256)) {
            entry.model = to_utf8(buffer);
        }
        out.push_back(entry);
    }
    return out;
}

namespace {

// Why a connect failed, as far as a fresh look at the cameras can tell.
std::string connect_fault(const std::string& model) {
    const int32_t count = Sony_GetCameraCount();
    if (count < 0) {
        return "cannot connect: the camera SDK could not list the cameras";
    }
    if (count == 0) {
        return "cannot connect: no camera found";
    }
    if (!model.empty()) {
        std::string seen;
        bool found = false;
        for (const auto& entry : list_cameras()) {
            const std::string name = entry.model.value_or("?");
            found = found || name == model;
            seen += (seen.empty() ? "" : ", ") + name;
        }
        if (!found) {
            return "cannot connect: no camera of model \"" + model + "\" (found: " + seen + ")";
        }
    }
    return "cannot connect: the camera did not confirm the connection";
}

} // namespace

Connection::Connection(Console& console, const std::string& model) {
    const bool ok = with_progress(console, model.empty() ? "connecting" : "connecting to " + model, [&model] {
        return model.empty() ? Sony_ConnectFirstCamera() : Sony_ConnectCameraByModel(to_tstring(model).c_str());
    });
    if (!ok) {
        // The reason is worked out before Sony_Disconnect, and the disconnect is done by hand
        // because an object whose constructor throws is never destroyed.
        const std::string fault = connect_fault(model);
        Sony_Disconnect();
        throw Failure(kExitCamera, fault);
    }
}

Connection::~Connection() {
    Sony_Disconnect();
}

} // namespace cli
