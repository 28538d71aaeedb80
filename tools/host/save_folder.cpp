/*
 * Prepares the folder pictures are saved in and lists the files in it, throwing an Io failure that
 * names the folder when either cannot be done.
 */
#include "tools/host/save_folder.h"

#include "tools/host/failure.h"
#include "tools/host/text.h"

#include <system_error>

namespace host {

namespace fs = std::filesystem;

fs::path CreateSaveFolder(const std::string& utf8) {
    std::error_code ec;
    fs::path dir = fs::absolute(PathFromUtf8(utf8), ec).lexically_normal();
    if (!ec) {
        fs::create_directories(dir, ec);
    }
    // Catches a path that exists but is not a folder.
    if (!ec && !fs::is_directory(dir, ec)) {
        ec = std::make_error_code(std::errc::not_a_directory);
    }
    if (ec) {
        throw Failure(FailureKind::Io, kExitUsage,
                      "cannot create the save folder " + Quoted(utf8) + ": " + ec.message());
    }
    return dir;
}

// Returns bare file names, without looking into subfolders.
std::set<fs::path> FilesIn(const fs::path& dir) {
    std::set<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, so an entry whose type cannot be read is skipped and does not fail
        // the listing.
        std::error_code typeEc;
        if (it->is_regular_file(typeEc)) {
            out.insert(it->path().filename());
        }
    }
    if (ec) {
        throw Failure(FailureKind::Io, "cannot read the save folder " + Quoted(PathUtf8(dir)) + ": " + ec.message());
    }
    return out;
}

} // namespace host
