/*
 * Answers a request for one picture by name with the file's bytes, read whole into memory.
 * ServePicture checks the name, asks the session which folder has it, and lets that Folder read
 * it. A Folder keeps its directory open from Open until it is destroyed, and Read relies on that
 * handle to tell the real folder from another put at the same path. Whatever is refused along the
 * way comes back as an empty result and ends in the same 404.
 */
#include "tools/serve/pictures.h"

#include "tools/host/failure.h"
#include "tools/host/text.h"
#include "tools/serve/guard.h"
#include "tools/serve/session.h"

#include <algorithm>
#include <cctype>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace serve {

namespace {

// A file of exactly this size still passes. Read checks it before allocating, as the buffer is
// sized from the file.
constexpr std::size_t kMaxPicture = 512u * 1024 * 1024;

#if defined(_WIN32)
// Where an open file or folder lies now, whatever path opened it.
std::filesystem::path FinalPath(HANDLE h) {
    std::wstring out(1024, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
    // On success the count leaves out the closing null; when the buffer is too small it is the
    // size needed, hence the second test. The empty path returned makes Read refuse the file.
    if (n == 0 || n >= out.size()) {
        return {};
    }
    out.resize(n);
    return std::filesystem::path(out);
}

// Closes a handle at the end of its scope.
struct HandleGuard {
    HANDLE h;
    ~HandleGuard() {
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
};
#else
// Zero is a valid descriptor, so only negative values, a failed open, are skipped. A copy would
// close the same descriptor twice.
struct FdGuard {
    int fd;
    ~FdGuard() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};
#endif

} // namespace

// Throws instead of returning null, so a caller always gets a folder that is open.
std::shared_ptr<const Folder> Folder::Open(const std::filesystem::path& path) {
    std::shared_ptr<Folder> folder(new Folder(path));
#if defined(_WIN32)
    // Others may still rename or remove it: a file is served only while it lies in this very folder.
    const HANDLE h = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw host::Failure(host::FailureKind::Io, "cannot open the save folder " + host::Quoted(host::PathUtf8(path)));
    }
    // Stored only after the check: the destructor tests for null, not for INVALID_HANDLE_VALUE.
    folder->handle_ = h;
#else
    folder->fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder->fd_ < 0) {
        throw host::Failure(host::FailureKind::Io, "cannot open the save folder " + host::Quoted(host::PathUtf8(path)));
    }
#endif
    return folder;
}

Folder::~Folder() {
#if defined(_WIN32)
    if (handle_ != nullptr) {
        CloseHandle(static_cast<HANDLE>(handle_));
    }
#else
    if (fd_ >= 0) {
        ::close(fd_);
    }
#endif
}

// Gives nothing for a file it refuses, but an empty string for an empty file, which is then served
// as a picture of no bytes.
std::optional<std::string> Folder::Read(const std::string& name) const {
    if (!PlainFileName(name)) {
        return std::nullopt;
    }
    std::string out;
#if defined(_WIN32)
    // Opened by its full path, unlike the other branch, which opens relative to the folder's
    // descriptor; hence the comparison of final paths further down.
    const std::wstring full = (path_ / host::PathFromUtf8(name)).wstring();
    const HandleGuard file{CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    BY_HANDLE_FILE_INFORMATION info{};
    // The open above does not follow a link but opens the link itself, so its reparse attribute
    // shows here. A link count other than 1 means the file has another name, perhaps outside this
    // folder.
    if (file.h == INVALID_HANDLE_VALUE || GetFileType(file.h) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file.h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        info.nNumberOfLinks != 1) {
        return std::nullopt;
    }
    // Both paths are asked of open handles, so a folder renamed since Open still matches its own
    // files.
    const auto folderNow = FinalPath(static_cast<HANDLE>(handle_));
    if (folderNow.empty() || FinalPath(file.h).parent_path() != folderNow) {
        return std::nullopt; // reached through a link or a folder put in this one's place
    }
    const unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > kMaxPicture) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(size));
    std::size_t have = 0;
    while (have < out.size()) {
        DWORD n = 0;
        // At most 1 MiB a call, which also keeps the count within a DWORD: 2.5 MiB takes reads of
        // 1, 1 and 0.5.
        const auto want = static_cast<DWORD>(std::min<std::size_t>(out.size() - have, 1u << 20));
        if (!ReadFile(file.h, out.data() + have, want, &n, nullptr) || n == 0) {
            break;
        }
        have += n;
    }
    // The file may have shrunk since its size was taken; this drops the unread tail of zeros.
    out.resize(have);
#else
    // Not blocking: a FIFO put in the folder would otherwise wait for a writer.
    const FdGuard file{::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat info {};
    // O_NOFOLLOW makes the open fail on a symbolic link. The rest is checked on the descriptor,
    // not the name, so it holds for the very file that is read.
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        static_cast<unsigned long long>(info.st_size) > kMaxPicture) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(info.st_size));
    std::size_t have = 0;
    while (have < out.size()) {
        // May return less than asked, so the loop continues from `have`.
        const auto n = ::read(file.fd, out.data() + have, out.size() - have);
        if (n <= 0) {
            break;
        }
        have += static_cast<std::size_t>(n);
    }
    out.resize(have);
#endif
    return out;
}

const char* PictureType(const std::string& name) {
    // Without a dot rfind gives npos, which min turns into the name's length, so the extension is
    // empty and the general type is used. "A.1.JPG" gives ".JPG", lowered below.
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

void ServePicture(const Session& session, const std::string& name, Reply& res) {
    const auto folder = PlainFileName(name) ? session.FileFolder(name) : nullptr;
    auto data = folder ? folder->Read(name) : std::nullopt;
    if (!data) {
        Refuse(res, 404, "no picture " + host::Quoted(name) + " in this session");
        return;
    }
    // Lets the browser keep the picture for an hour but bars shared caches from storing it.
    res.Header("Cache-Control", "private, max-age=3600");
    res.Content(std::move(*data), PictureType(name));
}

} // namespace serve
