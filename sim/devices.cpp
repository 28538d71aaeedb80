// Open devices and what happens to them when an event falls due: notices
// delivered through each device's gate, the capture warning, and the download
// that writes a picture into the save folder.
#include "sim/devices.h"

#include "sim/clock.h"
#include "sim/owners.h"
#include "sim/pictures.h"
#include "sim/state.h"
#include "sim/text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace tsim::detail {
namespace {

// Gates the current thread is delivering through, innermost last. A fixed
// array: no heap memory is left behind by a thread that is still running at exit.
struct EnteredGates {
    // Only the first count entries are live; Leave lowers count without clearing the slot, so
    // pointers past it are stale and must not be read.
    std::array<const Gate*, 16> gates{};
    std::size_t count = 0;
};
thread_local EnteredGates g_enteredGates;

std::string FileName(std::uint32_t number) {
    char buf[32];
    // The number is padded to at least four digits and never cut: 7 gives TSIM0007.JPG and 12345
    // gives TSIM12345.JPG.
    std::snprintf(buf, sizeof buf, "TSIM%04u.JPG", number);
    return buf;
}

Notice Transfer(std::uint32_t code, const CrString& file) {
    Notice n;
    n.kind = NoticeKind::Transfer;
    n.code = code;
    n.file = file;
    return n;
}

// Holds the gate from start to end, so a Close on another thread waits until the file is finished
// and its last notice delivered. With the gate already entered, notices go straight through
// CallCallback.
void RunDownload(Device& device, std::uint32_t shot) {
    State& s = GlobalState();
    const GateEntry entry(device.gate);
    if (!entry) {
        return;
    }
    CrString folder;
    std::uint32_t number = 0;
    {
        // Copied under the lock because the file work and callbacks below run without it.
        const MutexLock lock(StateMutex());
        folder = device.folder;
        number = s.nextFileNumber;
    }
    // Without a folder the failure notice carries the bare file name, and the number is not used
    // up.
    if (folder.empty()) {
        CallCallback(device, Transfer(kNotifyTransferFailed, FromUtf8(FileName(number))));
        return;
    }
    const std::vector<std::uint8_t> jpeg = EncodeJpeg(64, 48, ShotPicture(shot, device.camera));
    const std::filesystem::path dir = ToPath(folder);
    std::filesystem::path path;
    NewFile out;
    // Names already taken are skipped, never overwritten.
    for (std::uint32_t tries = 0; tries < 100000; ++tries, ++number) {
        path = dir / FileName(number);
        out = CreateNewFile(path);
        // Only a name that already exists leads to another try; any other failure ends the search
        // at once. With number 5 and TSIM0005.JPG present, TSIM0006.JPG is created and
        // nextFileNumber becomes 7.
        if (out.file != nullptr || !out.existed) {
            break;
        }
    }
    const CrString full = FromPath(path);
    if (out.file == nullptr) {
        CallCallback(device, Transfer(kNotifyTransferFailed, full));
        return;
    }
    {
        const MutexLock lock(StateMutex());
        s.nextFileNumber = number + 1;
    }
    CallCallback(device, Transfer(kNotifyTransferStarted, full));
    bool ok = std::fwrite(jpeg.data(), 1, jpeg.size(), out.file) == jpeg.size();
    // fclose stands first so that the file is closed even after a short write; its result counts
    // because buffered bytes may fail to reach the disk only then.
    ok = std::fclose(out.file) == 0 && ok;
    if (!ok) {
        CallCallback(device, Transfer(kNotifyTransferFailed, full));
        return;
    }
    {
        const MutexLock lock(StateMutex());
        // Recorded before the completion notice, so a callback that asks for the written files
        // already finds this one.
        s.files.push_back(ToUtf8(full));
    }
    CallCallback(device, Transfer(kNotifyTransferCompleted, full));
    Notice done;
    done.kind = NoticeKind::Download;
    done.file = full;
    CallCallback(device, done);
}

} // namespace

bool Gate::Enter() {
    const MutexLock lock(m_);
    // Deliveries nest only when a callback calls back into the SDK; deeper
    // nesting than this is refused like a closed gate.
    if (!open_ || g_enteredGates.count == g_enteredGates.gates.size()) {
        return false;
    }
    // Counted under the same lock as the test of open_, so Close either sees this delivery or
    // keeps it out.
    ++active_;
    g_enteredGates.gates[g_enteredGates.count++] = this;
    return true;
}

// Pops the innermost entry without checking which gate it is, so entries must be left in reverse
// order and on the thread that entered them. GateEntry's scope ensures this.
void Gate::Leave() {
    --g_enteredGates.count;
    const MutexLock lock(m_);
    --active_;
    cv_.notify_all();
}

// Entries held by the calling thread cannot end while it waits here, so they are subtracted. With
// active_ at 2 and one entry our own, the wait ends when active_ falls to 1.
void Gate::Close() {
    const auto own = static_cast<int>(
        std::count(g_enteredGates.gates.begin(),
                   g_enteredGates.gates.begin() + static_cast<std::ptrdiff_t>(g_enteredGates.count), this));
    UniqueLock lock(m_);
    // Set before waiting, so no new delivery can raise active_ again.
    open_ = false;
    while (active_ > own) {
        lock.Wait(cv_);
    }
}

std::shared_ptr<Device> OpenDeviceLocked(State& s, SCRSDK::CrDeviceHandle handle) {
    const auto it = s.devices.find(handle);
    if (it == s.devices.end() || !it->second->connected) {
        return nullptr;
    }
    return it->second;
}

std::vector<std::shared_ptr<Device>> OpenDevicesLocked(State& s) {
    std::vector<std::shared_ptr<Device>> open;
    for (const auto& entry : s.devices) {
        if (entry.second->connected) {
            open.push_back(entry.second);
        }
    }
    return open;
}

// The gates stay open here because closing one may wait for a callback that itself needs the state
// lock. Devices that were already disconnected are returned too.
std::vector<std::shared_ptr<Device>> CloseAllLocked(State& s, bool forget) {
    std::vector<std::shared_ptr<Device>> closed;
    for (const auto& entry : s.devices) {
        entry.second->connected = false;
        closed.push_back(entry.second);
    }
    if (forget) {
        s.devices.clear();
    }
    ReleaseAllCameras();
    return closed;
}

void CloseGates(const std::vector<std::shared_ptr<Device>>& devices) {
    for (const auto& d : devices) {
        d->gate.Close();
    }
}

void CallCallback(Device& device, const Notice& notice) {
    // The callback gets a writable pointer, so each call has its own copy; one notice may go to
    // several devices. An empty name is passed as an empty string, and only nullFile gives null.
    CrString file = notice.file;
    CrChar* name = notice.nullFile ? nullptr : file.data();
    SCRSDK::IDeviceCallback* cb = device.callback;
    try {
        switch (notice.kind) {
        case NoticeKind::Connected:
            cb->OnConnected(notice.code);
            break;
        case NoticeKind::Disconnected:
            cb->OnDisconnected(notice.code);
            break;
        case NoticeKind::Error:
            cb->OnError(notice.code);
            break;
        case NoticeKind::Warning:
            cb->OnWarning(notice.code);
            break;
        case NoticeKind::Download:
            cb->OnCompleteDownload(name, notice.code);
            break;
        case NoticeKind::Transfer:
            cb->OnContentsTransfer(notice.code, 0, name);
            break;
        }
    } catch (...) {
        // The host's exception stays on our side of the boundary.
    }
}

void Deliver(Device& device, const Notice& notice) {
    const GateEntry entry(device.gate);
    if (entry) {
        CallCallback(device, notice);
    }
}

void RunEvent(const Event& ev, std::uint64_t due) {
    State& s = GlobalState();
    switch (ev.kind) {
    case EventKind::Effect: {
        const MutexLock lock(StateMutex());
        // An effect queued under an earlier configuration is dropped, since its camera index could
        // now mean a different camera.
        if (ev.config == s.configGen && ev.camera < s.props.size()) {
            s.props[ev.camera][ev.code] = ev.value;
        }
        return;
    }
    case EventKind::Notice: {
        if (ev.device) {
            Deliver(*ev.device, ev.notice);
            return;
        }
        std::vector<std::shared_ptr<Device>> open;
        {
            const MutexLock lock(StateMutex());
            if (ev.config != s.configGen) {
                return;
            }
            // The shared pointers keep the devices alive once the lock is released. One that
            // closes before its turn is refused by its gate.
            open = OpenDevicesLocked(s);
        }
        for (const auto& d : open) {
            Deliver(*d, ev.notice);
        }
        return;
    }
    case EventKind::Capture: {
        Notice warning;
        warning.kind = NoticeKind::Warning;
        warning.code = kWarnImageCaptured;
        Deliver(*ev.device, warning);
        const MutexLock lock(StateMutex());
        // Checked after the warning, because its callback may have closed the device or changed
        // the configuration.
        if (ev.device->connected && ev.config == s.configGen) {
            Event download;
            download.kind = EventKind::Download;
            download.device = ev.device;
            download.shot = ev.shot;
            // Counted from the capture's due time, not from now, so a slow callback adds no delay:
            // due at 1020 with downloadMs 300 gives 1320.
            ScheduleLocked(s, due + s.scenario.timing.downloadMs, std::move(download));
        }
        return;
    }
    case EventKind::Download:
        RunDownload(*ev.device, ev.shot);
        return;
    }
}

} // namespace tsim::detail
