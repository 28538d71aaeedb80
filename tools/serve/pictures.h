// Pictures of the session, by plain file name only, read from the folder as it
// was opened: a folder swapped for a link later, a link, a hard link or
// anything but a regular file in it is not served.
#pragma once

#include "tools/serve/http.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace serve {

class Session;

class Folder {
public:
    // Throws host::Failure(Io) when the folder cannot be opened.
    static std::shared_ptr<const Folder> Open(const std::filesystem::path& path);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The whole file `name` right in this folder, when it is a plain regular file.
    std::optional<std::string> Read(const std::string& name) const;

private:
    explicit Folder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// Answers the file, or 404 unless `name` is a plain name of a file of the session.
void ServePicture(const Session& session, const std::string& name, Reply& res);

// The content type for a picture's file name.
const char* PictureType(const std::string& name);

} // namespace serve
