#include "tools/serve/pictures.h"

#include "tools/serve/guard.h"
#include "tools/text.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace serve {
namespace {

// An open file, closed with the last copy of the answer that reads it.
struct OpenFile {
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    ~OpenFile() { ::close(fd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd;
};

} // namespace

const char* PictureType(const std::string& name) {
    std::string ext = name.substr(std::min(name.size(), name.rfind('.')));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".jpg" || ext == ".jpeg") {
        return "image/jpeg";
    }
    if (ext == ".png") {
        return "image/png";
    }
    if (ext == ".heif" || ext == ".heic" || ext == ".hif") {
        return "image/heif";
    }
    return "application/octet-stream";
}

void ServePicture(const Session& session, const std::string& name, httplib::Response& res) {
    const auto path = PlainFileName(name) ? session.FilePath(name) : std::nullopt;
    const int fd = path ? ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (fd < 0) {
        Refuse(res, 404, "no picture " + host::Quoted(name) + " in this session");
        return;
    }
    auto file = std::make_shared<OpenFile>(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        Refuse(res, 404, "no picture " + host::Quoted(name) + " in this session");
        return;
    }
    res.set_header("Cache-Control", "private, max-age=3600");
    res.set_content_provider(static_cast<std::size_t>(info.st_size), PictureType(name),
                             [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 char buffer[64 * 1024];
                                 const auto n = ::pread(file->fd, buffer, std::min(length, sizeof buffer),
                                                        static_cast<off_t>(offset));
                                 return n > 0 && sink.write(buffer, static_cast<std::size_t>(n));
                             });
}

} // namespace serve
