// Pictures of the session, by plain file name only, read from the folder as it
// was opened: a folder swapped for a link later, a link, a hard link or
// anything but a regular file in it is not served.
#pragma once

#include "tools/serve/http.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace serve {

class Session;

// An open folder handle, closed with the last owner.
struct FolderHandle {
#if defined(_WIN32)
    void* h = nullptr;
#else
    int fd = -1;
#endif
    std::uint64_t device = 0; // what the folder is, whatever its name
    std::uint64_t node = 0;
    FolderHandle() = default;
    ~FolderHandle();
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
};

// A folder known by what it is, not by its name: its handle is kept open only
// while it is among the kOpenFolders used last, and reopened by path when it
// is needed again, then only if the path still leads to this very folder.
class Folder {
public:
    static constexpr std::size_t kOpenFolders = 16;

    // Throws host::Failure(Io) when the folder cannot be opened.
    static std::shared_ptr<const Folder> Open(const std::filesystem::path& path);
    // The folder a handle holds, known by `path` from now on.
    static std::shared_ptr<const Folder> Adopt(const std::filesystem::path& path,
                                               const std::shared_ptr<FolderHandle>& handle);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The whole file `name` right in this folder, when it is a plain regular file.
    std::optional<std::string> Read(const std::string& name) const;
    // The folder's handle; null when it cannot be had or the path now leads elsewhere.
    std::shared_ptr<FolderHandle> Handle() const;

private:
    explicit Folder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
    std::uint64_t device_ = 0;
    std::uint64_t node_ = 0;
};

// Opens a folder by path; null when it cannot be. Pinned: on Windows it
// cannot be renamed or removed while the handle is open.
std::shared_ptr<FolderHandle> OpenFolderHandle(const std::filesystem::path& path, bool pinned = false);
#if defined(_WIN32)
// Where an open folder lies now, whatever path opened it; empty when unknown.
std::filesystem::path CurrentPath(const FolderHandle& folder);
#endif
// How many folder handles the cache holds now.
std::size_t OpenFolderCount();

// Answers the file, or 404 unless `name` is a plain name of a file of the session.
void ServePicture(const Session& session, const std::string& name, Reply& res);

// The content type for a picture's file name.
const char* PictureType(const std::string& name);

} // namespace serve
