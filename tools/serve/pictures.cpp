/*
 * Serves picture files by bare name from save folders, holding on to the folder that was opened
 * rather than to whatever its path leads to later. Folder::Open records the folder's device and
 * node numbers and puts the open handle in a process-wide, mutex-guarded cache that is cut back to
 * kOpenFolders entries. ServePicture asks the session which folder has the name, and Folder::Read
 * gets the handle from the cache, or reopens the path and compares the two numbers. Read then
 * checks the opened file itself before loading it whole into memory for the reply.
 */
#include "tools/serve/pictures.h"

#include "common/locks.h"
#include "tools/host/failure.h"
#include "tools/host/text.h"
#include "tools/serve/guard.h"
#include "tools/serve/session.h"
#include "tools/serve/text.h"

#include <algorithm>
#include <cerrno>
#include <list>
#include <utility>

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

// The largest file Read loads, 536870912 bytes; one of exactly this size still passes, one byte
// more is refused.
constexpr std::size_t kMaxPicture = 512u * 1024 * 1024;

#if defined(_WIN32)
// Where an open file or folder lies now, whatever path opened it.
std::filesystem::path FinalPath(HANDLE h) {
    // On success the call returns the length without the terminator; when the buffer is too small
    // it returns the size needed. So n >= out.size() means nothing usable was written, and callers
    // get an empty path, as they do on failure.
    std::wstring out(1024, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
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

FolderHandle::~FolderHandle() {
#if defined(_WIN32)
    if (h != nullptr) {
        CloseHandle(static_cast<HANDLE>(h));
    }
#else
    if (fd >= 0) {
        ::close(fd);
    }
#endif
}

// Returns null when the path can't be opened or isn't a folder. The handle is stored in the
// FolderHandle before the later checks, so its destructor closes it on those early returns. With
// `pinned`, Windows withholds delete sharing, which keeps others from renaming or removing the
// folder while the handle is open.
std::shared_ptr<FolderHandle> OpenFolderHandle(const std::filesystem::path& path, bool pinned) {
    auto out = std::make_shared<FolderHandle>();
#if defined(_WIN32)
    // Others may still rename or remove it: a file is served only while it lies in this very folder.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (pinned ? 0 : FILE_SHARE_DELETE);
    // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS, but that flag lets plain
    // files through too, hence the attribute test below.
    const HANDLE h = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, share, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    out->h = h;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return nullptr;
    }
    out->device = info.dwVolumeSerialNumber;
    // Joins the two 32-bit halves of the file index: high 1 and low 2 give 0x100000002. The cast
    // must come before the shift, which would otherwise be done in 32 bits.
    out->node = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
#else
    (void)pinned; // a POSIX folder is reached through the handle itself
    out->fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info {};
    if (out->fd < 0 || ::fstat(out->fd, &info) != 0) {
        return nullptr;
    }
    out->device = static_cast<std::uint64_t>(info.st_dev);
    out->node = static_cast<std::uint64_t>(info.st_ino);
#endif
    return out;
}

namespace {

// The folders' open handles, the one used last first.
struct HandleCache {
    tessarin::Mutex mutex;
    std::list<std::pair<const Folder*, std::shared_ptr<FolderHandle>>> open TESSARIN_GUARDED_BY(mutex);
};

HandleCache& Cache() {
    static HandleCache cache;
    return cache;
}

// Puts the handle at the front and drops from the back, so the folder unused for longest loses its
// place. It takes the cache's mutex itself, so a caller must not already hold it.
void KeepOpen(const Folder* folder, std::shared_ptr<FolderHandle> handle) {
    HandleCache& cache = Cache();
    const tessarin::MutexLock lock(cache.mutex);
    cache.open.emplace_front(folder, std::move(handle));
    while (cache.open.size() > Folder::kOpenFolders) {
        cache.open.pop_back(); // a read in progress keeps its own reference
    }
}

} // namespace

#if defined(_WIN32)
std::filesystem::path CurrentPath(const FolderHandle& folder) {
    return FinalPath(static_cast<HANDLE>(folder.h));
}
#endif

std::size_t OpenFolderCount() {
    HandleCache& cache = Cache();
    const tessarin::MutexLock lock(cache.mutex);
    return cache.open.size();
}

// A folder that can't be opened throws here, whereas Handle returns null for one that has since
// gone.
std::shared_ptr<const Folder> Folder::Open(const std::filesystem::path& path) {
    auto handle = OpenFolderHandle(path);
    if (!handle) {
        const int error = errno;
        throw host::Failure(host::FailureKind::Io,
                            "cannot open the save folder " + host::Quoted(host::PathUtf8(path)) +
                                (error == EMFILE || error == ENFILE ? " (too many files open)" : ""));
    }
    return Adopt(path, handle);
}

// Takes a folder that is already open: its identity comes from the handle, not from looking the
// path up again.
std::shared_ptr<const Folder> Folder::Adopt(const std::filesystem::path& path,
                                            const std::shared_ptr<FolderHandle>& handle) {
    std::shared_ptr<Folder> folder(new Folder(path));
    folder->device_ = handle->device;
    folder->node_ = handle->node;
    KeepOpen(folder.get(), handle);
    return folder;
}

// The cache is keyed by raw address, so an entry left behind could be matched by a later Folder
// allocated at the same place.
Folder::~Folder() {
    HandleCache& cache = Cache();
    std::shared_ptr<FolderHandle> closing; // closed after the lock
    const tessarin::MutexLock lock(cache.mutex);
    for (auto it = cache.open.begin(); it != cache.open.end(); ++it) {
        if (it->first == this) {
            closing = std::move(it->second);
            cache.open.erase(it);
            break;
        }
    }
}

// The returned reference keeps the folder open for the caller even if the cache drops its entry
// meanwhile. The inner block ends the lock before the folder is reopened, since that may be slow
// and KeepOpen locks the same mutex.
std::shared_ptr<FolderHandle> Folder::Handle() const {
    {
        HandleCache& cache = Cache();
        const tessarin::MutexLock lock(cache.mutex);
        for (auto it = cache.open.begin(); it != cache.open.end(); ++it) {
            if (it->first == this) {
                // splice relinks the node without copying it, so `it` is still valid on the next
                // line.
                cache.open.splice(cache.open.begin(), cache.open, it);
                return it->second;
            }
        }
    }
    auto handle = OpenFolderHandle(path_);
    if (!handle || handle->device != device_ || handle->node != node_) {
        return nullptr; // gone, or another folder in its place
    }
    KeepOpen(this, handle);
    return handle;
}

// Gives nullopt for a refused or unreachable file, but an empty string for a file of zero bytes.
// The name must pass PlainFileName before it is joined to the folder.
std::optional<std::string> Folder::Read(const std::string& name) const {
    if (!PlainFileName(name)) {
        return std::nullopt;
    }
    const auto folder = Handle();
    if (!folder) {
        return std::nullopt;
    }
    std::string out;
#if defined(_WIN32)
    const std::wstring full = (path_ / host::PathFromUtf8(name)).wstring();
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target, so the attribute
    // test below can see and refuse it. A link count other than 1 refuses files that have a second
    // hard link.
    const HandleGuard file{CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    BY_HANDLE_FILE_INFORMATION info{};
    if (file.h == INVALID_HANDLE_VALUE || GetFileType(file.h) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file.h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        info.nNumberOfLinks != 1) {
        return std::nullopt;
    }
    // The file was opened by path, not through the folder's handle, so the two are tied together
    // afterwards: both final paths are asked of the open handles, and the file's parent must equal
    // the folder.
    const auto folderNow = FinalPath(static_cast<HANDLE>(folder->h));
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
        // Asks for at most 1 MiB a time, which fits a DWORD; a 2.5 MiB file takes at least three
        // reads.
        const auto want = static_cast<DWORD>(std::min<std::size_t>(out.size() - have, 1u << 20));
        if (!ReadFile(file.h, out.data() + have, want, &n, nullptr) || n == 0) {
            break;
        }
        have += n;
    }
    out.resize(have);
#else
    // Not blocking: a FIFO put in the folder would otherwise wait for a writer.
    const FdGuard file{::openat(folder->fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    // fstat looks at the descriptor that will be read, so the file can't be swapped between check
    // and read. O_NOFOLLOW has already made a symbolic link fail to open, and S_ISREG turns away
    // folders, devices and FIFOs.
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        static_cast<unsigned long long>(info.st_size) > kMaxPicture) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(info.st_size));
    std::size_t have = 0;
    while (have < out.size()) {
        const auto n = ::read(file.fd, out.data() + have, out.size() - have);
        if (n <= 0) {
            break;
        }
        have += static_cast<std::size_t>(n);
    }
    // If the file shrank after its size was taken, the loop ends early and this cuts off the
    // unfilled zero bytes.
    out.resize(have);
#endif
    return out;
}

const char* PictureType(const std::string& name) {
    // Without a dot, rfind gives npos, min turns that into name.size(), and substr yields ""
    // instead of throwing. "A.JPG" has its dot at 1, giving ".JPG" and then ".jpg".
    const std::string ext = Lower(name.substr(std::min(name.size(), name.rfind('.'))));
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

// A bad name, a name the session has no folder for and a file Read refuses get the same 404, so
// the reply doesn't tell which it was.
void ServePicture(const Session& session, const std::string& name, Reply& res) {
    const auto folder = PlainFileName(name) ? session.FileFolder(name) : nullptr;
    auto data = folder ? folder->Read(name) : std::nullopt;
    if (!data) {
        Refuse(res, 404, "no picture " + host::Quoted(name) + " in this session");
        return;
    }
    // Lets the client's own cache reuse the picture for an hour, while `private` keeps it out of
    // shared caches.
    res.Header("Cache-Control", "private, max-age=3600");
    res.Content(std::move(*data), PictureType(name));
}

} // namespace serve
