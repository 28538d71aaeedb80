/*
 * Keeps the state shown to viewers and passes changes on to their streams, all under the session's
 * one mutex, which the streams share. A change and its broadcast happen in one hold of that mutex,
 * and so do a new stream's snapshot and its registration, so a viewer neither misses an event nor
 * gets one the snapshot already contains. Broadcasting only queues text; Stream::Next, called by
 * the viewer's side, takes it out.
 */
#include "tools/serve/session.h"

#include "tools/host/answer.h"
#include "tools/host/text.h"
#include "tools/serve/pictures.h"

#include <algorithm>

namespace serve {

// The blank line ends the event. There is a single data: field, so the JSON must come as one line.
std::string EventText(const char* event, const Json& data) {
    return std::string("event: ") + event + "\ndata: " + host::Line(data) + "\n\n";
}

// The session lists streams by plain pointer, so a stream must leave the list before its memory
// goes, and the session must outlive its streams.
Stream::~Stream() {
    const tessarin::MutexLock lock(session_.mutex_);
    session_.streams_.remove(this);
}

std::optional<std::string> Stream::Next(std::chrono::milliseconds idle) {
    tessarin::UniqueLock lock(session_.mutex_);
    const auto until = std::chrono::steady_clock::now() + idle;
    // All streams share changed_, so a wake may be meant for another one and the conditions are
    // checked again. The fixed deadline keeps such wakes from stretching the wait.
    while (!over_ && queue_.empty() && std::chrono::steady_clock::now() < until) {
        lock.WaitUntil(session_.changed_, until);
    }
    // Checked before the queue: text still waiting when the stream ends is dropped.
    if (over_) {
        return std::nullopt;
    }
    if (queue_.empty()) {
        return std::string();
    }
    std::string out;
    for (const auto& text : queue_) {
        out += text;
    }
    queue_.clear();
    return out;
}

Session::Session(std::filesystem::path saveDir) : saveDir_(std::move(saveDir)) {}

// Sends no event; viewers see the model with the next status event or snapshot.
void Session::SetModel(const std::string& model) {
    const tessarin::MutexLock lock(mutex_);
    model_ = model;
}

void Session::BroadcastLocked(const char* event, const Json& data) {
    const std::string text = EventText(event, data);
    for (Stream* stream : streams_) {
        // A full queue ends the stream instead of skipping one event, which would leave the viewer
        // with a gap it cannot notice.
        if (stream->queue_.size() >= kMaxQueued) {
            stream->over_ = true;
        } else {
            stream->queue_.push_back(text);
        }
    }
    changed_.notify_all();
}

void Session::SetStatus(const Status& status) {
    const tessarin::MutexLock lock(mutex_);
    if (status == status_) {
        return;
    }
    status_ = status;
    BroadcastLocked("status", StatusJsonLocked());
}

void Session::SetSettings(const Json& settings) {
    const tessarin::MutexLock lock(mutex_);
    if (settings == settings_) {
        return;
    }
    settings_ = settings;
    BroadcastLocked("settings", settings_);
}

void Session::SetSaveDir(const std::filesystem::path& dir) {
    const tessarin::MutexLock lock(mutex_);
    saveDir_ = dir;
    BroadcastLocked("status", StatusJsonLocked());
}

void Session::AddFile(const std::string& name, std::shared_ptr<const Folder> folder) {
    const tessarin::MutexLock lock(mutex_);
    files_.push_back({name, std::move(folder)});
    BroadcastLocked("file", Json{{"name", name}});
}

void Session::AddTrace(const std::string& line) {
    const tessarin::MutexLock lock(mutex_);
    if (trace_.size() == kTraceKept) {
        trace_.pop_front();
    }
    trace_.push_back(line);
    BroadcastLocked("trace", Json{{"line", line}});
}

Json Session::StatusJsonLocked() const {
    return {{"connected", status_.connected},       {"captured", status_.captured},
            {"downloaded", status_.downloaded},     {"model", model_},
            {"save_dir", host::PathUtf8(saveDir_)}, {"link_lost", status_.linkLost}};
}

Json Session::StatusJson() const {
    const tessarin::MutexLock lock(mutex_);
    return StatusJsonLocked();
}

// Newest first: files added as a, b, c are listed as c, b, a.
Json Session::FileNamesLocked() const {
    Json names = Json::array();
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
        names.push_back(it->name);
    }
    return names;
}

Json Session::FilesJson() const {
    const tessarin::MutexLock lock(mutex_);
    return {{"save_dir", host::PathUtf8(saveDir_)}, {"files", FileNamesLocked()}};
}

std::shared_ptr<const Folder> Session::FileFolder(const std::string& name) const {
    const tessarin::MutexLock lock(mutex_);
    // Searched from the newest, so when a name was added twice the later folder is the one
    // returned.
    const auto it = std::find_if(files_.rbegin(), files_.rend(), [&](const File& f) { return f.name == name; });
    return it == files_.rend() ? nullptr : it->folder;
}

std::shared_ptr<Stream> Session::OpenStream() {
    // Made before the lock is taken: on refusal locals are destroyed in reverse order, so the
    // mutex is free again when ~Stream locks it.
    auto stream = std::make_shared<Stream>(*this);
    const tessarin::MutexLock lock(mutex_);
    if (closed_ || streams_.size() >= kMaxStreams) {
        return nullptr; // its destructor finds nothing to remove
    }
    Json trace = Json::array();
    for (const auto& line : trace_) {
        trace.push_back(line);
    }
    // Reconnect quickly after a drop; the snapshot replaces whatever the viewer had.
    stream->queue_.push_back("retry: 1000\n\n");
    stream->queue_.push_back(EventText(
        "snapshot",
        {{"status", StatusJsonLocked()}, {"settings", settings_}, {"files", FileNamesLocked()}, {"trace", trace}}));
    streams_.push_back(stream.get());
    return stream;
}

bool Session::Closed() const {
    const tessarin::MutexLock lock(mutex_);
    return closed_;
}

void Session::Close() {
    const tessarin::MutexLock lock(mutex_);
    closed_ = true;
    for (Stream* stream : streams_) {
        stream->over_ = true;
    }
    changed_.notify_all();
}

} // namespace serve
