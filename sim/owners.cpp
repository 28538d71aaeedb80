/*
 * Turns a camera into a key and holds that key for this process through an exclusive lock on a
 * file named after it. ClaimCamera opens and locks the file and keeps the handle in a map guarded
 * by one mutex; the two release functions close handles, and the lock goes with them. With no
 * folder set in the environment, a claim succeeds and records nothing.
 */
#include "sim/owners.h"

#include "common/locks.h"
#include "sim/text.h"

#include <cstdlib>
#include <map>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace tsim::detail {
namespace {

#if defined(_WIN32)
using Handle = HANDLE;
#else
using Handle = int;
#endif

tessarin::Mutex& OwnersMutex() {
    static tessarin::Mutex m;
    return m;
}

std::map<std::string, Handle>& Held() TESSARIN_REQUIRES(OwnersMutex()) {
    static std::map<std::string, Handle> held;
    return held;
}

void Close(Handle h) {
#if defined(_WIN32)
    CloseHandle(h); // the lock goes with the handle
#else
    close(h);
#endif
}

} // namespace

std::string OwnerKey(const CameraRecord& record, std::size_t position) {
    // Without a serial the position stands in, so processes agree on the key only if they list
    // their cameras in the same order.
    if (record.serialLength == 0) {
        return "position-" + std::to_string(position);
    }
    return "serial-" + Hex(record.serial.data(), record.serialLength);
}

bool ClaimCamera(const std::string& key) {
    const char* folder = std::getenv("TESSARIN_SIM_OWNERS");
    if (folder == nullptr || *folder == '\0') {
        return true;
    }
    const tessarin::MutexLock lock(OwnersMutex());
    // A second open would conflict with our own lock, so a key already held succeeds here. Claims
    // are not counted: one release ends them.
    if (Held().count(key) > 0) {
        return true;
    }
    const std::string path = std::string(folder) + "/" + key + ".lock";
#if defined(_WIN32)
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    OVERLAPPED at{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        CloseHandle(h);
        return false;
    }
#else
    // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and with it the
    // lock.
    const int h = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (h < 0) {
        return false;
    }
    if (flock(h, LOCK_EX | LOCK_NB) != 0) {
        close(h);
        return false;
    }
#endif
    Held()[key] = h;
    return true;
}

void ReleaseCamera(const std::string& key) {
    const tessarin::MutexLock lock(OwnersMutex());
    const auto it = Held().find(key);
    if (it != Held().end()) {
        Close(it->second);
        Held().erase(it);
    }
}

void ReleaseAllCameras() {
    const tessarin::MutexLock lock(OwnersMutex());
    for (const auto& entry : Held()) {
        Close(entry.second);
    }
    Held().clear();
}

} // namespace tsim::detail
