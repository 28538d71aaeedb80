// Exclusive file creation: the one place that needs the platform's own calls.
#include "sim/pictures.h"

#include <cerrno>
#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tsim::detail {

// Turns a path into a stdio stream in two steps, an exclusive open of a descriptor and then a FILE
// around it, and tells a taken name apart from other failures.
NewFile CreateNewFile(const std::filesystem::path& path) {
    NewFile out;
#if defined(_WIN32)
    const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
#endif
    if (fd < 0) {
        out.existed = errno == EEXIST;
        return out;
    }
#if defined(_WIN32)
    out.file = _fdopen(fd, "wb");
    if (out.file == nullptr) {
        _close(fd);
    }
#else
    out.file = ::fdopen(fd, "wb");
    // fdopen takes over the descriptor only when it succeeds, so after a failure it must be closed
    // here.
    if (out.file == nullptr) {
        ::close(fd);
    }
#endif
    return out;
}

} // namespace tsim::detail
