/*
 * Decides where a picture may be put and moves it there. CheckFolderText judges a session folder's
 * path as text, while CaptureTarget turns a requested target into a path, opens its folder and
 * confirms that the name is free and the folder writable. The Target it returns carries the open
 * folder handle, and MoveNew takes that same Target and finds the folder through the handle first.
 * Another process may take the name between the two calls, so MoveNew does not rely on the earlier
 * check: a name taken by another file gives an error.
 */
#include "tools/serve/placement.h"

#include "tools/host/failure.h"
#include "tools/host/text.h"
#include "tools/serve/guard.h"
#include "tools/serve/text.h"

#include <array>
#include <cerrno>
#include <chrono>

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

namespace fs = std::filesystem;
using host::Failure;
using host::FailureKind;

namespace {

// The clock's tick count keeps one probe's name from matching the next. Should a name be taken all
// the same, the exclusive create in CanWriteIn fails instead of opening a file that belongs to
// someone else.
std::string ProbeName() {
    return ".tessarin-write-check-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

bool RefusedOnThisSystem(std::string_view name) {
#if defined(_WIN32)
    return WindowsRefusesName(name);
#else
    (void)name;
    return false;
#endif
}

} // namespace

bool WindowsRefusesName(std::string_view name) {
    if (name.empty() || name.back() == ' ' || name.back() == '.') {
        // True for an empty name, "a." and "a ". The names "." and ".." also end in a dot, but
        // they are steps in a path, so they pass.
        return name != "." && name != "..";
    }
    for (const char c : name) {
        // Without the cast, bytes above 0x7F would be negative where char is signed, and names
        // with non-ASCII letters would be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
            return true;
        }
    }
    // A device answers to its name with any extension, and with spaces before it.
    std::string base = Lower(name.substr(0, name.find('.')));
    // "NUL .tar.gz" is cut at its first dot to "nul ", then loses the space and matches "nul" in
    // the list below.
    while (!base.empty() && base.back() == ' ') {
        base.pop_back();
    }
    static constexpr std::array<std::string_view, 6> kDevices{"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const auto device : kDevices) {
        if (base == device) {
            return true;
        }
    }
    // "com1.jpg" leaves the digit "1" and is refused; "com10" leaves "10" and passes, and so does
    // "com" alone. The two-byte strings are the superscript digits 1, 2 and 3 in UTF-8.
    if ((base.starts_with("com") || base.starts_with("lpt")) && base.size() >= 4) {
        const std::string_view digit = std::string_view(base).substr(3);
        return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
               digit == "\xC2\xB2" || digit == "\xC2\xB3";
    }
    return false;
}

void CheckFolderText(const std::string& utf8) {
    if (!UsableText(utf8)) {
        throw Failure(FailureKind::Usage, "the folder name must be UTF-8 without control characters");
    }
    const fs::path asked = host::PathFromUtf8(utf8);
    if (!asked.is_absolute()) {
        throw Failure(FailureKind::Usage, "the folder must be a full path, not " + host::Quoted(utf8));
    }
    // The root is left out, so the colon in "C:\" is not held against the path. A trailing
    // separator yields an empty part, which is skipped.
    for (const auto& part : asked.relative_path()) {
        const std::string name = host::PathUtf8(part);
        if (!name.empty() && name != "." && name != ".." && RefusedOnThisSystem(name)) {
            throw Failure(FailureKind::Usage, "the file system refuses the name " + host::Quoted(name) + " in " +
                                                  host::Quoted(utf8));
        }
    }
}

bool CanWriteIn(const FolderHandle& folder, const fs::path& path) {
#if defined(_WIN32)
    (void)folder;
    // Hidden and gone when closed; Windows has no file without a name.
    const fs::path probe = path / ProbeName();
    // CREATE_NEW fails if the name exists, and delete-on-close lets CloseHandle below remove the
    // probe whether or not the write worked.
    const HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    // One byte is really written, because a file can sometimes be created where there is no room
    // for data.
    const bool ok = WriteFile(h, "x", 1, &written, nullptr) && written == 1;
    CloseHandle(h);
    return ok;
#else
    (void)path;
#if defined(O_TMPFILE)
    // A file without a name: nothing watching the folder sees it.
    const int tmp = ::openat(folder.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (tmp >= 0) {
        const bool ok = ::write(tmp, "x", 1) == 1;
        ::close(tmp);
        return ok;
    }
    // These three errors are taken to mean that unnamed files are not supported here, so the named
    // probe gets its turn. Others, such as EACCES or EROFS, already answer the question.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return false;
    }
#endif
    // A file system without such files: a named probe, gone at once.
    const std::string probe = ProbeName();
    // Made relative to the open folder, so the probe lands in the folder that was checked even if
    // its path now leads elsewhere.
    const int fd = ::openat(folder.fd, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::write(fd, "x", 1) == 1;
    ::close(fd);
    ::unlinkat(folder.fd, probe.c_str(), 0);
    return ok;
#endif
}

Target CaptureTarget(const std::string& target, const fs::path& saveDir) {
    if (!UsableText(target)) {
        throw Failure(FailureKind::Usage, "the target must be UTF-8 without control characters");
    }
    const fs::path asked = host::PathFromUtf8(target);
    Target out;
    // With saveDir "/pics", "a.jpg" becomes "/pics/a.jpg". A full path such as "/x/../y/a.jpg" is
    // normalised as text to "/y/a.jpg". A relative path with folders, such as "y/a.jpg", is
    // neither and is refused.
    if (PlainFileName(target)) {
        out.path = saveDir / asked;
    } else if (asked.is_absolute() && PlainFileName(host::PathUtf8(asked.filename()))) {
        out.path = asked.lexically_normal();
    } else {
        throw Failure(FailureKind::Usage, "the target must be a full path or a plain file name, not " +
                                              host::Quoted(target));
    }
    const std::string name = host::PathUtf8(out.path.filename());
    if (RefusedOnThisSystem(name)) {
        throw Failure(FailureKind::Usage, "the file system refuses the name " + host::Quoted(name));
    }
    const fs::path dir = out.path.parent_path();
    // Opened before the checks below, so that they and the later move concern one folder. Pinning
    // keeps it from being renamed or removed on Windows while the Target lives.
    out.folder = OpenFolderHandle(dir, true);
    if (!out.folder) {
        throw Failure(FailureKind::Usage, "no folder " + host::Quoted(host::PathUtf8(dir)) + " for the target");
    }
#if defined(_WIN32)
    const DWORD there = GetFileAttributesW(out.path.c_str());
    const bool free = there == INVALID_FILE_ATTRIBUTES &&
                      (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND);
#else
    struct stat info {};
    // Only a definite "not found" counts as free; an error of another kind counts as taken. The
    // link itself is examined, so a link that leads nowhere also occupies the name.
    const bool free = ::fstatat(out.folder->fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
#endif
    if (!free) {
        throw Failure(FailureKind::Usage,
                      host::Quoted(host::PathUtf8(out.path)) + " is there already (nothing is overwritten)");
    }
    if (!CanWriteIn(*out.folder, dir)) {
        throw Failure(FailureKind::Usage, "cannot write to " + host::Quoted(host::PathUtf8(dir)));
    }
    return out;
}

std::error_code MoveNew(const fs::path& from, const Target& to) {
    const std::string name = host::PathUtf8(to.path.filename());
#if defined(_WIN32)
    // The folder cannot have been renamed or removed while its handle was held: it lies where it was checked.
    fs::path where = CurrentPath(*to.folder);
    where = where.empty() ? to.path : where / to.path.filename();
    const auto landedHandle = OpenFolderHandle(from.parent_path());
    const fs::path landedIn = landedHandle ? CurrentPath(*landedHandle) : fs::path();
    // Both sides are built from the folders' current paths, so two spellings of one folder still
    // match. The move is made without MOVEFILE_REPLACE_EXISTING, so it fails when the name is
    // taken.
    if (!landedIn.empty() && SameName(host::PathUtf8(landedIn / from.filename()), host::PathUtf8(where))) {
        // The camera named its file as the client did: it is there already.
    } else if (!MoveFileExW(from.c_str(), where.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
        return {static_cast<int>(GetLastError()), std::system_category()};
    }
    // Only a file on disk is a placed picture, never a device that took the name.
    const HANDLE h = CreateFileW(where.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const bool disk = h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK;
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
    }
    if (!disk) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    return {};
#else
    const int dir = to.folder->fd;
    struct stat there {};
    struct stat landed {};
    // The same device and inode mean one and the same file. This must come before linkat, which
    // would report EEXIST for a picture that is already in place.
    if (::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && ::lstat(from.c_str(), &landed) == 0 &&
        there.st_dev == landed.st_dev && there.st_ino == landed.st_ino) {
        return {}; // the camera named its file as the client did: it is there already
    }
    // linkat fails when the name exists, where rename would replace the file. The old name is
    // removed only after the new one is made, so the picture always has a name.
    if (::linkat(AT_FDCWD, from.c_str(), dir, name.c_str(), 0) == 0) {
        ::unlink(from.c_str());
        return {};
    }
    if (errno != EXDEV && errno != EPERM && errno != ENOTSUP) {
        return {errno, std::generic_category()};
    }
    // Another file system, or one without hard links: a copy made exclusively.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return {errno, std::generic_category()};
    }
    // If the name is taken, this fails and the branch that unlinks the target is not entered, so
    // the other file stays as it is.
    const int out = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    std::error_code ec;
    if (out < 0) {
        ec = {errno, std::generic_category()};
    } else {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n == 0) {
                break;
            }
            if (n < 0 || ::write(out, buffer, static_cast<std::size_t>(n)) != n) {
                ec = {errno != 0 ? errno : EIO, std::generic_category()};
                break;
            }
        }
        // Some file systems report a failed write only on close, so the result counts before the
        // source is given up.
        if (::close(out) != 0 && !ec) {
            ec = {errno, std::generic_category()};
        }
        if (ec) {
            ::unlinkat(dir, name.c_str(), 0);
        }
    }
    ::close(in);
    // The source is removed only after a complete copy. On an error it stays, and the partial copy
    // has already been unlinked.
    if (!ec) {
        ::unlink(from.c_str());
    }
    return ec;
#endif
}

} // namespace serve
