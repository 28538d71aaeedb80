// The simulator's state, clock, dispatcher thread and control door.
#include "sim/internal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace tsim::detail {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Gates the current thread is delivering through, innermost last. A fixed
// array: no heap memory is left behind by a thread that is still running at exit.
struct EnteredGates {
    std::array<const Gate*, 16> gates{};
    std::size_t count = 0;
};
thread_local EnteredGates g_enteredGates;

void FinishTargetLocked(State& s) {
    s.target.reset();
    ++s.served;
    s.done.notify_all();
}

std::string FileName(std::uint32_t number) {
    char buf[32];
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

void RunDownload(Device& device, std::uint32_t shot) {
    State& s = GlobalState();
    const GateEntry entry(device.gate);
    if (!entry) {
        return;
    }
    CrString folder;
    std::uint32_t number = 0;
    {
        const std::lock_guard lock(s.m);
        folder = device.folder;
        number = s.nextFileNumber;
    }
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
        const std::lock_guard lock(s.m);
        s.nextFileNumber = number + 1;
    }
    CallCallback(device, Transfer(kNotifyTransferStarted, full));
    bool ok = std::fwrite(jpeg.data(), 1, jpeg.size(), out.file) == jpeg.size();
    ok = std::fclose(out.file) == 0 && ok;
    if (!ok) {
        CallCallback(device, Transfer(kNotifyTransferFailed, full));
        return;
    }
    {
        const std::lock_guard lock(s.m);
        s.files.push_back(ToUtf8(full));
    }
    CallCallback(device, Transfer(kNotifyTransferCompleted, full));
    Notice done;
    done.kind = NoticeKind::Download;
    done.file = full;
    CallCallback(device, done);
}

void RunEvent(const Event& ev, std::uint64_t due) {
    State& s = GlobalState();
    switch (ev.kind) {
    case EventKind::Effect: {
        const std::lock_guard lock(s.m);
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
            const std::lock_guard lock(s.m);
            if (ev.config != s.configGen) {
                return;
            }
            for (const auto& entry : s.devices) {
                if (entry.second->connected) {
                    open.push_back(entry.second);
                }
            }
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
        const std::lock_guard lock(s.m);
        if (ev.device->connected && ev.config == s.configGen) {
            Event download;
            download.kind = EventKind::Download;
            download.device = ev.device;
            download.shot = ev.shot;
            ScheduleLocked(s, due + s.scenario.timing.downloadMs, std::move(download));
        }
        return;
    }
    case EventKind::Download:
        RunDownload(*ev.device, ev.shot);
        return;
    }
}

void DispatchLoop(std::uint64_t generation) {
    State& s = GlobalState();
    std::unique_lock lk(s.m);
    while (s.generation == generation) {
        const bool pending = !s.queue.empty();
        const std::uint64_t due = pending ? s.queue.begin()->first.first : 0;
        bool run = false;
        if (s.virtualMode) {
            if (s.target && pending && due <= *s.target) {
                s.vnow = std::max(s.vnow, due);
                run = true;
            } else if (s.target) {
                s.vnow = std::max(s.vnow, *s.target);
                FinishTargetLocked(s);
                continue;
            } else {
                s.wake.wait(lk);
                continue;
            }
        } else {
            if (s.target && !(pending && due <= *s.target)) {
                FinishTargetLocked(s);
                continue;
            }
            if (pending && due <= NowLocked(s)) {
                run = true;
            } else if (pending) {
                s.wake.wait_until(lk, s.epoch + milliseconds(due));
                continue;
            } else {
                s.wake.wait(lk);
                continue;
            }
        }
        if (run) {
            const Event ev = std::move(s.queue.begin()->second);
            s.queue.erase(s.queue.begin());
            lk.unlock();
            try {
                RunEvent(ev, due);
            } catch (...) {
                // A notice that cannot be made (out of memory, a bad path) is dropped.
            }
            lk.lock();
        }
    }
    if (!s.running && s.target) {
        FinishTargetLocked(s);
    }
}

void EnsureDispatcherLocked(State& s) {
    if (s.running) {
        return;
    }
    s.running = true;
    const std::uint64_t generation = ++s.generation;
    s.thread = std::thread(DispatchLoop, generation);
    s.threadId = s.thread.get_id();
}

bool OnDispatcher(State& s) {
    return s.running && std::this_thread::get_id() == s.threadId;
}

// Virtual mode: advances by `ms` and delivers what falls due. Real mode with
// settleOnly: waits until what is due now has been delivered.
void Advance(std::uint32_t ms, bool settleOnly) {
    State& s = GlobalState();
    const std::lock_guard serial(s.advanceM);
    std::unique_lock lk(s.m);
    if (!s.virtualMode && !settleOnly) {
        lk.unlock();
        std::this_thread::sleep_for(milliseconds(ms));
        return;
    }
    const std::uint64_t target = NowLocked(s) + (s.virtualMode ? ms : 0U);
    const bool due = !s.queue.empty() && s.queue.begin()->first.first <= target;
    if (!due) {
        if (s.virtualMode) {
            s.vnow = std::max(s.vnow, target);
        }
        return;
    }
    EnsureDispatcherLocked(s);
    s.target = target;
    const std::uint64_t ticket = s.served + 1;
    s.wake.notify_all();
    s.done.wait(lk, [&] { return s.served >= ticket; });
}

// The file named by TESSARIN_SIM_LOG, opened at the first call that logs.
struct LogFile {
    std::mutex m;
    std::FILE* file = nullptr;
    bool opened = false;
};

LogFile& TheLogFile() {
    static auto* l = new LogFile;
    return *l;
}

struct ExitStop {
    ExitStop() = default;
    ExitStop(const ExitStop&) = delete;
    ExitStop& operator=(const ExitStop&) = delete;
    ~ExitStop() { StopDispatcher(); }
};

// On Windows the loader has ended the thread by the time statics are
// destroyed; joining there could hang.
#if !defined(_WIN32)
ExitStop g_exitStop;
#endif

} // namespace

void SetCameras(State& s, const Scenario& scenario) {
    std::size_t padding = 32;
    for (std::size_t i = 0; i < scenario.cameras.size(); ++i) {
        padding = std::max(padding, 8 + i + 32);
    }
    s.records.clear();
    s.props.clear();
    for (std::size_t i = 0; i < scenario.cameras.size(); ++i) {
        s.records.push_back(MakeRecord(i, scenario.cameras[i], padding));
        auto values = DefaultProperties();
        for (const auto& [code, value] : scenario.cameras[i].properties) {
            values[code] = value;
        }
        s.props.push_back(std::move(values));
    }
    s.scenario = scenario;
}

// Never destroyed, so that late calls at process exit still find it.
State& GlobalState() {
    static State* s = [] {
        auto* fresh = new State;
        SetCameras(*fresh, fresh->scenario);
        return fresh;
    }();
    return *s;
}

bool Gate::Enter() {
    const std::lock_guard lock(m_);
    // Deliveries nest only when a callback calls back into the SDK; deeper
    // nesting than this is refused like a closed gate.
    if (!open_ || g_enteredGates.count == g_enteredGates.gates.size()) {
        return false;
    }
    ++active_;
    g_enteredGates.gates[g_enteredGates.count++] = this;
    return true;
}

void Gate::Leave() {
    --g_enteredGates.count;
    const std::lock_guard lock(m_);
    --active_;
    cv_.notify_all();
}

void Gate::Close() {
    const auto own = static_cast<int>(
        std::count(g_enteredGates.gates.begin(),
                   g_enteredGates.gates.begin() + static_cast<std::ptrdiff_t>(g_enteredGates.count), this));
    std::unique_lock lock(m_);
    open_ = false;
    cv_.wait(lock, [&] { return active_ <= own; });
}

bool Gate::IsOpen() {
    const std::lock_guard lock(m_);
    return open_;
}

std::uint64_t NowLocked(State& s) {
    if (s.virtualMode) {
        return s.vnow;
    }
    return static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(Clock::now() - s.epoch).count());
}

void ScheduleLocked(State& s, std::uint64_t due, Event event) {
    event.config = s.configGen;
    s.queue.emplace(std::make_pair(due, s.sequence++), std::move(event));
    EnsureDispatcherLocked(s);
    s.wake.notify_all();
}

void DropDeviceEventsLocked(State& s, const Device& device) {
    std::erase_if(s.queue, [&](const auto& entry) { return entry.second.device.get() == &device; });
}

void StopDispatcher() {
    State& s = GlobalState();
    std::thread t;
    {
        const std::lock_guard lock(s.m);
        if (!s.running) {
            return;
        }
        ++s.generation;
        s.running = false;
        t = std::move(s.thread);
        s.wake.notify_all();
    }
    if (t.get_id() == std::this_thread::get_id()) {
        t.detach();
    } else if (t.joinable()) {
        t.join();
    }
}

void CallCallback(Device& device, const Notice& notice) {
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

void ApplyScenario(const Scenario& scenario) {
    State& s = GlobalState();
    std::vector<std::shared_ptr<Device>> old;
    {
        const std::lock_guard lock(s.m);
        for (const auto& entry : s.devices) {
            entry.second->connected = false;
            old.push_back(entry.second);
        }
        s.devices.clear();
        s.queue.clear();
        ++s.configGen;
    }
    for (const auto& d : old) {
        d->gate.Close();
    }
    const std::lock_guard lock(s.m);
    SetCameras(s, scenario);
    s.opCalls.fill(0);
    s.loggedCalls.fill(0);
    s.log.clear();
    s.liveLists = 0;
    s.liveInfos = 0;
    s.liveArrays = 0;
    s.nextHandle = 101;
    s.nextShot = 1;
    s.nextFileNumber = 1;
    s.files.clear();
    s.epoch = Clock::now();
    s.vnow = 0;
}

CallStart BeginCall(Op op) {
    State& s = GlobalState();
    const std::lock_guard lock(s.m);
    CallStart start;
    start.t = NowLocked(s);
    const std::uint32_t n = ++s.opCalls[static_cast<std::size_t>(op)];
    for (const Fault& f : s.scenario.faults) {
        if (f.op == op && (n == f.nth || (f.sticky && n >= f.nth))) {
            start.fault = f;
            break;
        }
    }
    return start;
}

void EndCall(Op op, const CallStart& start, const std::string& args, std::int64_t result) {
    State& s = GlobalState();
    {
        const std::lock_guard lock(s.m);
        s.log.push_back(Call{start.t, op, args, result});
        ++s.loggedCalls[static_cast<std::size_t>(op)];
    }
    LogFile& lf = TheLogFile();
    const std::lock_guard lock(lf.m);
    if (!lf.opened) {
        const char* path = std::getenv("TESSARIN_SIM_LOG");
        lf.file = path != nullptr && *path != 0 ? std::fopen(path, "a") : nullptr;
        lf.opened = true;
    }
    if (lf.file != nullptr) {
        std::fprintf(lf.file, "{\"t\":%llu,\"op\":\"%s\",\"args\":%s,\"result\":%lld}\n",
                     static_cast<unsigned long long>(start.t), OpName(op), args.c_str(),
                     static_cast<long long>(result));
        std::fflush(lf.file);
    }
}

void ReopenLogFile() {
    LogFile& lf = TheLogFile();
    const std::lock_guard lock(lf.m);
    if (lf.file != nullptr) {
        std::fclose(lf.file);
        lf.file = nullptr;
    }
    lf.opened = false;
}

} // namespace tsim::detail

namespace tsim {

using namespace detail;

void Configure(const Scenario& scenario) {
    {
        State& s = GlobalState();
        const std::lock_guard lock(s.m);
        s.doorTouched = true;
    }
    ApplyScenario(scenario);
}

void Reset() {
    Configure(Scenario{});
}

void RereadEnvironment() {
    {
        State& s = GlobalState();
        const std::lock_guard lock(s.m);
        s.doorTouched = false;
        s.envApplied = false;
    }
    ReopenLogFile();
}

void AddFault(const Fault& fault) {
    State& s = GlobalState();
    const std::lock_guard lock(s.m);
    s.doorTouched = true;
    s.scenario.faults.push_back(fault);
}

void ClearFaults() {
    State& s = GlobalState();
    const std::lock_guard lock(s.m);
    s.doorTouched = true;
    s.scenario.faults.clear();
}

void UseVirtualClock(bool on) {
    State& s = GlobalState();
    const std::lock_guard lock(s.m);
    s.doorTouched = true;
    if (on == s.virtualMode) {
        return;
    }
    if (on) {
        s.vnow = NowLocked(s);
        s.virtualMode = true;
    } else {
        s.epoch = std::chrono::steady_clock::now() - std::chrono::milliseconds(s.vnow);
        s.virtualMode = false;
    }
    s.wake.notify_all();
}

bool VirtualClock() {
    State& s = GlobalState();
    const std::lock_guard lock(s.m);
    return s.virtualMode;
}

std::uint64_t NowMs() {
    State& s = GlobalState();
    const std::lock_guard lock(s.m);
    return NowLocked(s);
}

void SleepFor(std::uint32_t ms) {
    State& s = GlobalState();
    {
        std::unique_lock lock(s.m);
        if (!s.virtualMode) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return;
        }
        // The dispatcher cannot wait for itself; time stands still for it.
        if (OnDispatcher(s)) {
            return;
        }
    }
    Advance(ms, false);
}

void Settle() {
    State& s = GlobalState();
    {
        const std::lock_guard lock(s.m);
        if (OnDispatcher(s)) {
            return;
        }
    }
    Advance(0, true);
}

void Fire(const Notice& notice) {
    State& s = GlobalState();
    std::vector<std::shared_ptr<Device>> open;
    {
        const std::lock_guard lock(s.m);
        for (const auto& entry : s.devices) {
            if (entry.second->connected) {
                open.push_back(entry.second);
            }
        }
    }
    for (const auto& d : open) {
        Deliver(*d, notice);
    }
}

void Post(const Notice& notice, std::uint32_t delayMs) {
    State& s = GlobalState();
    const std::lock_guard lock(s.m);
    Event ev;
    ev.kind = EventKind::Notice;
    ev.notice = notice;
    ScheduleLocked(s, NowLocked(s) + delayMs, std::move(ev));
}

std::vector<Call> Calls() {
    State& s = GlobalState();
    const std::lock_guard lock(s.m);
    return s.log;
}

void ClearCalls() {
    State& s = GlobalState();
    const std::lock_guard lock(s.m);
    s.log.clear();
    s.loggedCalls.fill(0);
}

std::size_t CallCount(Op op) {
    State& s = GlobalState();
    const std::lock_guard lock(s.m);
    const auto i = static_cast<std::size_t>(op);
    return i < s.loggedCalls.size() ? s.loggedCalls[i] : 0;
}

Live LiveObjects() {
    State& s = GlobalState();
    const std::lock_guard lock(s.m);
    Live l;
    l.cameraLists = s.liveLists;
    l.cameraInfos = s.liveInfos;
    l.propertyArrays = s.liveArrays;
    l.propertyObjects = PropertyObjects();
    l.devices = static_cast<int>(s.devices.size());
    return l;
}

std::uint64_t Property(std::size_t position, std::uint32_t code) {
    State& s = GlobalState();
    const std::lock_guard lock(s.m);
    if (position >= s.props.size()) {
        return 0;
    }
    const auto it = s.props[position].find(code);
    return it == s.props[position].end() ? 0 : it->second;
}

void SetProperty(std::size_t position, std::uint32_t code, std::uint64_t value) {
    State& s = GlobalState();
    const std::lock_guard lock(s.m);
    s.doorTouched = true;
    if (position < s.props.size()) {
        s.props[position][code] = value;
    }
}

CrString SaveFolder(std::size_t position) {
    State& s = GlobalState();
    const std::lock_guard lock(s.m);
    for (const auto& entry : s.devices) {
        if (entry.second->camera == position && entry.second->connected) {
            return entry.second->folder;
        }
    }
    return {};
}

std::vector<std::string> FilesWritten() {
    State& s = GlobalState();
    const std::lock_guard lock(s.m);
    return s.files;
}

} // namespace tsim
