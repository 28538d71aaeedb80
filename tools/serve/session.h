// What the page shows (connection, counters, readings, pictures, trace lines),
// kept for new viewers, and the event streams that carry each change to the
// viewers already there.
#pragma once

#include "common/locks.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace serve {

using Json = nlohmann::ordered_json;

struct Status {
    bool connected = false;
    int captured = 0;
    int downloaded = 0;
    int linkLost = 0; // times the camera reported the link lost since start
    bool operator==(const Status&) const = default;
};

class Session;
class Folder;

// One viewer's stream of server-sent events.
class Stream {
public:
    explicit Stream(Session& session) : session_(session) {}
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // The next text to send: the events that came, or "" when none came
    // within `idle`; nothing once the stream is over.
    std::optional<std::string> Next(std::chrono::milliseconds idle);

private:
    friend class Session;
    Session& session_;
    // Guarded by the session's mutex, unannotated: the session reaches them
    // through a Stream*, and the analysis cannot tell that mutex is its own.
    std::deque<std::string> queue_;
    bool over_ = false;
};

class Session {
public:
    static constexpr std::size_t kMaxStreams = 8;
    static constexpr std::size_t kMaxQueued = 1000; // a viewer this far behind is dropped; it reconnects
    static constexpr std::size_t kTraceKept = 200;

    explicit Session(std::filesystem::path saveDir);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // From the camera's worker.
    void SetModel(const std::string& model);
    void SetStatus(const Status& status);
    void SetSettings(const Json& settings);
    void SetSaveDir(const std::filesystem::path& dir);
    void AddFile(const std::string& name, std::shared_ptr<const Folder> folder);
    // From any thread, the SDK's among them.
    void AddTrace(const std::string& line);

    Json StatusJson() const;
    Json FilesJson() const;
    // The folder a file of this session lies in, when it is one.
    std::shared_ptr<const Folder> FileFolder(const std::string& name) const;

    // A new stream that starts with everything shown so far; null when there
    // are kMaxStreams already or the session is closing.
    std::shared_ptr<Stream> OpenStream();
    bool Closed() const;
    // Ends every stream and refuses new ones.
    void Close();

private:
    friend class Stream;
    struct File {
        std::string name;
        std::shared_ptr<const Folder> folder;
    };

    Json StatusJsonLocked() const TESSARIN_REQUIRES(mutex_);
    Json FileNamesLocked() const TESSARIN_REQUIRES(mutex_);
    void BroadcastLocked(const char* event, const Json& data) TESSARIN_REQUIRES(mutex_);

    mutable tessarin::Mutex mutex_;
    std::condition_variable changed_;
    std::string model_ TESSARIN_GUARDED_BY(mutex_);
    std::filesystem::path saveDir_ TESSARIN_GUARDED_BY(mutex_);
    Status status_ TESSARIN_GUARDED_BY(mutex_);
    Json settings_ TESSARIN_GUARDED_BY(mutex_) = Json::object();
    std::vector<File> files_ TESSARIN_GUARDED_BY(mutex_); // oldest first
    std::deque<std::string> trace_ TESSARIN_GUARDED_BY(mutex_);
    std::list<Stream*> streams_ TESSARIN_GUARDED_BY(mutex_);
    bool closed_ TESSARIN_GUARDED_BY(mutex_) = false;
};

// "event: <name>\ndata: <json>\n\n"
std::string EventText(const char* event, const Json& data);

} // namespace serve
