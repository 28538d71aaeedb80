// The simulator's state, clock, dispatcher thread and control door.
#include "internal.h"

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
thread_local EnteredGates t_entered;

void finish_target_locked(State& s) {
    s.target.reset();
    ++s.served;
    s.done.notify_all();
}

std::string file_name(std::uint32_t number) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "TSIM%04u.JPG", number);
    return buf;
}

Notice transfer(std::uint32_t code, const CrString& file) {
    Notice n;
    n.kind = NoticeKind::Transfer;
    n.code = code;
    n.file = file;
    return n;
}

void run_download(Device& device, std::uint32_t shot) {
    State& s = state();
    const GateEntry entry(device.gate);
    if (!entry) {
        return;
    }
    CrString folder;
    std::uint32_t number = 0;
    {
        const std::lock_guard lock(s.m);
        folder = device.folder;
        number = s.next_file_number;
    }
    if (folder.empty()) {
        call_callback(device, transfer(kNotifyTransferFailed, from_utf8(file_name(number))));
        return;
    }
    const std::vector<std::uint8_t> jpeg = encode_jpeg(64, 48, shot_picture(shot, device.camera));
    const std::filesystem::path dir = to_path(folder);
    std::filesystem::path path;
    NewFile out;
    // Names already taken are skipped, never overwritten.
    for (std::uint32_t tries = 0; tries < 100000; ++tries, ++number) {
        path = dir / file_name(number);
        out = create_new_file(path);
        if (out.file != nullptr || !out.existed) {
            break;
        }
    }
    const CrString full = from_path(path);
    if (out.file == nullptr) {
        call_callback(device, transfer(kNotifyTransferFailed, full));
        return;
    }
    {
        const std::lock_guard lock(s.m);
        s.next_file_number = number + 1;
    }
    call_callback(device, transfer(kNotifyTransferStarted, full));
    bool ok = std::fwrite(jpeg.data(), 1, jpeg.size(), out.file) == jpeg.size();
    ok = std::fclose(out.file) == 0 && ok;
    if (!ok) {
        call_callback(device, transfer(kNotifyTransferFailed, full));
        return;
    }
    {
        const std::lock_guard lock(s.m);
        s.files.push_back(to_utf8(full));
    }
    call_callback(device, transfer(kNotifyTransferCompleted, full));
    Notice done;
    done.kind = NoticeKind::Download;
    done.file = full;
    call_callback(device, done);
}

void run_event(const Event& ev, std::uint64_t due) {
    State& s = state();
    switch (ev.kind) {
    case EventKind::Effect: {
        const std::lock_guard lock(s.m);
        if (ev.config == s.config_gen && ev.camera < s.props.size()) {
            s.props[ev.camera][ev.code] = ev.value;
        }
        return;
    }
    case EventKind::Notice: {
        if (ev.device) {
            deliver(*ev.device, ev.notice);
            return;
        }
        std::vector<std::shared_ptr<Device>> open;
        {
            const std::lock_guard lock(s.m);
            if (ev.config != s.config_gen) {
                return;
            }
            for (const auto& entry : s.devices) {
                if (entry.second->connected) {
                    open.push_back(entry.second);
                }
            }
        }
        for (const auto& d : open) {
            deliver(*d, ev.notice);
        }
        return;
    }
    case EventKind::Capture: {
        Notice warning;
        warning.kind = NoticeKind::Warning;
        warning.code = kWarnImageCaptured;
        deliver(*ev.device, warning);
        const std::lock_guard lock(s.m);
        if (ev.device->connected && ev.config == s.config_gen) {
            Event download;
            download.kind = EventKind::Download;
            download.device = ev.device;
            download.shot = ev.shot;
            schedule_locked(s, due + s.scenario.timing.download_ms, std::move(download));
        }
        return;
    }
    case EventKind::Download:
        run_download(*ev.device, ev.shot);
        return;
    }
}

void dispatch_loop(std::uint64_t generation) {
    State& s = state();
    std::unique_lock lk(s.m);
    while (s.generation == generation) {
        const bool pending = !s.queue.empty();
        const std::uint64_t due = pending ? s.queue.begin()->first.first : 0;
        bool run = false;
        if (s.virtual_mode) {
            if (s.target && pending && due <= *s.target) {
                s.vnow = std::max(s.vnow, due);
                run = true;
            } else if (s.target) {
                s.vnow = std::max(s.vnow, *s.target);
                finish_target_locked(s);
                continue;
            } else {
                s.wake.wait(lk);
                continue;
            }
        } else {
            if (s.target && !(pending && due <= *s.target)) {
                finish_target_locked(s);
                continue;
            }
            if (pending && due <= now_locked(s)) {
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
                run_event(ev, due);
            } catch (...) {
                // A notice that cannot be made (out of memory, a bad path) is dropped.
            }
            lk.lock();
        }
    }
    if (!s.running && s.target) {
        finish_target_locked(s);
    }
}

void ensure_dispatcher_locked(State& s) {
    if (s.running) {
        return;
    }
    s.running = true;
    const std::uint64_t generation = ++s.generation;
    s.thread = std::thread(dispatch_loop, generation);
    s.thread_id = s.thread.get_id();
}

bool on_dispatcher(State& s) {
    return s.running && std::this_thread::get_id() == s.thread_id;
}

// Virtual mode: advances by `ms` and delivers what falls due. Real mode with
// settle_only: waits until what is due now has been delivered.
void advance(std::uint32_t ms, bool settle_only) {
    State& s = state();
    const std::lock_guard serial(s.advance_m);
    std::unique_lock lk(s.m);
    if (!s.virtual_mode && !settle_only) {
        lk.unlock();
        std::this_thread::sleep_for(milliseconds(ms));
        return;
    }
    const std::uint64_t target = now_locked(s) + (s.virtual_mode ? ms : 0U);
    const bool due = !s.queue.empty() && s.queue.begin()->first.first <= target;
    if (!due) {
        if (s.virtual_mode) {
            s.vnow = std::max(s.vnow, target);
        }
        return;
    }
    ensure_dispatcher_locked(s);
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

LogFile& log_file() {
    static auto* l = new LogFile;
    return *l;
}

struct ExitStop {
    ExitStop() = default;
    ExitStop(const ExitStop&) = delete;
    ExitStop& operator=(const ExitStop&) = delete;
    ~ExitStop() { stop_dispatcher(); }
};

// On Windows the loader has ended the thread by the time statics are
// destroyed; joining there could hang.
#if !defined(_WIN32)
const ExitStop g_exit_stop;
#endif

} // namespace

void set_cameras(State& s, const Scenario& scenario) {
    std::size_t padding = 32;
    for (std::size_t i = 0; i < scenario.cameras.size(); ++i) {
        padding = std::max(padding, 8 + i + 32);
    }
    s.records.clear();
    s.props.clear();
    for (std::size_t i = 0; i < scenario.cameras.size(); ++i) {
        s.records.push_back(make_record(i, scenario.cameras[i], padding));
        auto values = default_properties();
        for (const auto& [code, value] : scenario.cameras[i].properties) {
            values[code] = value;
        }
        s.props.push_back(std::move(values));
    }
    s.scenario = scenario;
}

// Never destroyed, so that late calls at process exit still find it.
State& state() {
    static State* s = [] {
        auto* fresh = new State;
        set_cameras(*fresh, fresh->scenario);
        return fresh;
    }();
    return *s;
}

bool Gate::enter() {
    const std::lock_guard lock(m_);
    // Deliveries nest only when a callback calls back into the SDK; deeper
    // nesting than this is refused like a closed gate.
    if (!open_ || t_entered.count == t_entered.gates.size()) {
        return false;
    }
    ++active_;
    t_entered.gates[t_entered.count++] = this;
    return true;
}

void Gate::leave() {
    --t_entered.count;
    const std::lock_guard lock(m_);
    --active_;
    cv_.notify_all();
}

void Gate::close() {
    const auto own = static_cast<int>(
        std::count(t_entered.gates.begin(), t_entered.gates.begin() + static_cast<std::ptrdiff_t>(t_entered.count), this));
    std::unique_lock lock(m_);
    open_ = false;
    cv_.wait(lock, [&] { return active_ <= own; });
}

bool Gate::is_open() {
    const std::lock_guard lock(m_);
    return open_;
}

std::uint64_t now_locked(State& s) {
    if (s.virtual_mode) {
        return s.vnow;
    }
    return static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(Clock::now() - s.epoch).count());
}

void schedule_locked(State& s, std::uint64_t due, Event event) {
    event.config = s.config_gen;
    s.queue.emplace(std::make_pair(due, s.sequence++), std::move(event));
    ensure_dispatcher_locked(s);
    s.wake.notify_all();
}

void drop_device_events_locked(State& s, const Device& device) {
    std::erase_if(s.queue, [&](const auto& entry) { return entry.second.device.get() == &device; });
}

void stop_dispatcher() {
    State& s = state();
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

void call_callback(Device& device, const Notice& notice) {
    CrString file = notice.file;
    CrChar* name = notice.null_file ? nullptr : file.data();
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

void deliver(Device& device, const Notice& notice) {
    const GateEntry entry(device.gate);
    if (entry) {
        call_callback(device, notice);
    }
}

void apply_scenario(const Scenario& scenario) {
    State& s = state();
    std::vector<std::shared_ptr<Device>> old;
    {
        const std::lock_guard lock(s.m);
        for (const auto& entry : s.devices) {
            entry.second->connected = false;
            old.push_back(entry.second);
        }
        s.devices.clear();
        s.queue.clear();
        ++s.config_gen;
    }
    for (const auto& d : old) {
        d->gate.close();
    }
    const std::lock_guard lock(s.m);
    set_cameras(s, scenario);
    s.op_calls.fill(0);
    s.logged_calls.fill(0);
    s.log.clear();
    s.live_lists = 0;
    s.live_infos = 0;
    s.live_arrays = 0;
    s.next_handle = 101;
    s.next_shot = 1;
    s.next_file_number = 1;
    s.files.clear();
    s.epoch = Clock::now();
    s.vnow = 0;
}

CallStart begin_call(Op op) {
    State& s = state();
    const std::lock_guard lock(s.m);
    CallStart start;
    start.t = now_locked(s);
    const std::uint32_t n = ++s.op_calls[static_cast<std::size_t>(op)];
    for (const Fault& f : s.scenario.faults) {
        if (f.op == op && (n == f.nth || (f.sticky && n >= f.nth))) {
            start.fault = f;
            break;
        }
    }
    return start;
}

void end_call(Op op, const CallStart& start, const std::string& args, std::int64_t result) {
    State& s = state();
    {
        const std::lock_guard lock(s.m);
        s.log.push_back(Call{start.t, op, args, result});
        ++s.logged_calls[static_cast<std::size_t>(op)];
    }
    LogFile& lf = log_file();
    const std::lock_guard lock(lf.m);
    if (!lf.opened) {
        const char* path = std::getenv("TESSARIN_SIM_LOG");
        lf.file = path != nullptr && *path != 0 ? std::fopen(path, "a") : nullptr;
        lf.opened = true;
    }
    if (lf.file != nullptr) {
        std::fprintf(lf.file, "{\"t\":%llu,\"op\":\"%s\",\"args\":%s,\"result\":%lld}\n",
                     static_cast<unsigned long long>(start.t), op_name(op), args.c_str(),
                     static_cast<long long>(result));
        std::fflush(lf.file);
    }
}

void reopen_log_file() {
    LogFile& lf = log_file();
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

void configure(const Scenario& scenario) {
    {
        State& s = state();
        const std::lock_guard lock(s.m);
        s.door_touched = true;
    }
    apply_scenario(scenario);
}

void reset() {
    configure(Scenario{});
}

void reread_environment() {
    {
        State& s = state();
        const std::lock_guard lock(s.m);
        s.door_touched = false;
        s.env_applied = false;
    }
    reopen_log_file();
}

void add_fault(const Fault& fault) {
    State& s = state();
    const std::lock_guard lock(s.m);
    s.door_touched = true;
    s.scenario.faults.push_back(fault);
}

void clear_faults() {
    State& s = state();
    const std::lock_guard lock(s.m);
    s.door_touched = true;
    s.scenario.faults.clear();
}

void use_virtual_clock(bool on) {
    State& s = state();
    const std::lock_guard lock(s.m);
    s.door_touched = true;
    if (on == s.virtual_mode) {
        return;
    }
    if (on) {
        s.vnow = now_locked(s);
        s.virtual_mode = true;
    } else {
        s.epoch = std::chrono::steady_clock::now() - std::chrono::milliseconds(s.vnow);
        s.virtual_mode = false;
    }
    s.wake.notify_all();
}

bool virtual_clock() {
    State& s = state();
    const std::lock_guard lock(s.m);
    return s.virtual_mode;
}

std::uint64_t now_ms() {
    State& s = state();
    const std::lock_guard lock(s.m);
    return now_locked(s);
}

void sleep_for(std::uint32_t ms) {
    State& s = state();
    {
        std::unique_lock lock(s.m);
        if (!s.virtual_mode) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return;
        }
        // The dispatcher cannot wait for itself; time stands still for it.
        if (on_dispatcher(s)) {
            return;
        }
    }
    advance(ms, false);
}

void settle() {
    State& s = state();
    {
        const std::lock_guard lock(s.m);
        if (on_dispatcher(s)) {
            return;
        }
    }
    advance(0, true);
}

void fire(const Notice& notice) {
    State& s = state();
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
        deliver(*d, notice);
    }
}

void post(const Notice& notice, std::uint32_t delay_ms) {
    State& s = state();
    const std::lock_guard lock(s.m);
    Event ev;
    ev.kind = EventKind::Notice;
    ev.notice = notice;
    schedule_locked(s, now_locked(s) + delay_ms, std::move(ev));
}

std::vector<Call> calls() {
    State& s = state();
    const std::lock_guard lock(s.m);
    return s.log;
}

void clear_calls() {
    State& s = state();
    const std::lock_guard lock(s.m);
    s.log.clear();
    s.logged_calls.fill(0);
}

std::size_t call_count(Op op) {
    State& s = state();
    const std::lock_guard lock(s.m);
    const auto i = static_cast<std::size_t>(op);
    return i < s.logged_calls.size() ? s.logged_calls[i] : 0;
}

Live live() {
    State& s = state();
    const std::lock_guard lock(s.m);
    Live l;
    l.camera_lists = s.live_lists;
    l.camera_infos = s.live_infos;
    l.property_arrays = s.live_arrays;
    l.property_objects = property_objects();
    l.devices = static_cast<int>(s.devices.size());
    return l;
}

std::uint64_t property(std::size_t position, std::uint32_t code) {
    State& s = state();
    const std::lock_guard lock(s.m);
    if (position >= s.props.size()) {
        return 0;
    }
    const auto it = s.props[position].find(code);
    return it == s.props[position].end() ? 0 : it->second;
}

void set_property(std::size_t position, std::uint32_t code, std::uint64_t value) {
    State& s = state();
    const std::lock_guard lock(s.m);
    s.door_touched = true;
    if (position < s.props.size()) {
        s.props[position][code] = value;
    }
}

CrString save_folder(std::size_t position) {
    State& s = state();
    const std::lock_guard lock(s.m);
    for (const auto& entry : s.devices) {
        if (entry.second->camera == position && entry.second->connected) {
            return entry.second->folder;
        }
    }
    return {};
}

std::vector<std::string> files_written() {
    State& s = state();
    const std::lock_guard lock(s.m);
    return s.files;
}

} // namespace tsim
