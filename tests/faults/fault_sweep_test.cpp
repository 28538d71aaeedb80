// Every SDK call on the path of every exported operation, failed in every way
// the simulator can fail it, once and from then on. One table lists, per
// operation, its set-up, the SDK calls of its clean run (the releases of lists
// and infos too, which no fault fails) and its outcomes; a clean run that
// makes a call the table does not list fails the sweep.
#include "tests/support/sim_fixture.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::SimFixture;
using tsim::FaultKind;
using tsim::Op;

constexpr FaultKind kAllKinds[] = {FaultKind::Code,      FaultKind::False,       FaultKind::NullOut,
                                   FaultKind::ZeroCount, FaultKind::NullElement, FaultKind::NullModel};

// What an operation leaves behind. `devices` and `infos` are what the
// simulator still holds; `after` is its device count once Sony_Disconnect ran.
struct Outcome {
    std::int64_t result = 0;
    int devices = 0;
    int infos = 0;
    bool connected = false;
    std::int64_t probe = 0; // what the operation's probe reads afterwards
    int arrays = 0;
    int after = 0;
};

struct Operation {
    const char* name;
    void (*setup)();
    std::int64_t (*run)();
    std::int64_t (*probe)(); // null: nothing to probe
    std::vector<Op> path;
    Outcome clean;
    Outcome failed; // any fault without a row in kDeviations
};

enum class Stick { Any, Once, Sticky };

struct Deviation {
    const char* operation;
    Op op;
    std::optional<FaultKind> kind; // empty: every kind
    std::uint32_t nth;             // 0: every occurrence
    Stick stick;
    Outcome outcome;
};

// ---- scenarios and set-ups ----

constexpr std::uint64_t kAperture = 0x10230;    // read back as its low 16 bits
constexpr std::uint64_t kShutter = 0x1000100FA; // low 32 bits
constexpr std::uint64_t kIso = 400;

tsim::Scenario TwoCameras() {
    tsim::Scenario s;
    s.cameras.clear();
    tsim::CameraSpec first;
    first.model = W("TSRN-1");
    first.properties = {{tsim::kPropAperture, kAperture}, {tsim::kPropShutterSpeed, kShutter}, {tsim::kPropIso, kIso}};
    tsim::CameraSpec second;
    second.model = W("TSRN-7M4");
    s.cameras = {first, second};
    return s;
}

void Nothing() {}
void Initialised() {
    ASSERT_TRUE(Sony_Initialize());
}
void Live() {
    ASSERT_TRUE(Sony_Initialize());
    ASSERT_TRUE(Sony_ConnectFirstCamera());
}
// Held but down: the camera reported an error, the handle is still held.
void DownAfterError() {
    Live();
    tsim::Notice error;
    error.kind = tsim::NoticeKind::Error;
    tsim::Fire(error);
    ASSERT_FALSE(Sony_IsConnected());
}

// ---- runs and probes ----

std::int64_t B(bool b) {
    return b ? 1 : 0;
}

std::int64_t ModelOfSecond() {
    SCRSDK::CrChar buffer[32];
    std::fill(std::begin(buffer), std::end(buffer), SCRSDK::CrChar{'x'});
    if (!Sony_GetCameraModelAt(1, buffer, 32)) {
        return buffer[0] == 0 ? 0 : -2; // a failure leaves an empty string
    }
    return testsupport::Utf8(buffer) == "TSRN-7M4" ? 1 : -3;
}

std::int64_t SerialOfSecond() {
    SCRSDK::CrChar buffer[32];
    std::fill(std::begin(buffer), std::end(buffer), SCRSDK::CrChar{'x'});
    if (!Tessarin_GetCameraSerialAt(1, buffer, 32)) {
        return buffer[0] == 0 ? 0 : -2; // a failure leaves an empty string
    }
    return testsupport::Utf8(buffer) == "SN3692581" ? 1 : -3;
}

// A late connection-established notice still counts while a device is held.
std::int64_t LiveLater() {
    tsim::SleepFor(200);
    return B(Sony_IsConnected());
}

// Nothing reaches the library once its device is closed.
std::int64_t DeafAfterClose() {
    tsim::Notice up;
    up.kind = tsim::NoticeKind::Connected;
    tsim::Fire(up);
    return B(Sony_IsConnected());
}

std::int64_t PropertyLater(std::uint32_t code) {
    tsim::SleepFor(100);
    return static_cast<std::int64_t>(tsim::Property(0, code));
}

// ---- the table ----

const Outcome kLive{.devices = 1, .infos = 1, .connected = true};

Outcome LiveWith(std::int64_t result, std::int64_t probe = 0) {
    Outcome o = kLive;
    o.result = result;
    o.probe = probe;
    return o;
}

// The camera list goes before the connect begins.
const std::vector<Op> kConnectPath = {Op::EnumCameraObjects, Op::CreateCameraObjectInfo, Op::CameraListRelease,
                                      Op::Connect, Op::SetSaveInfo};
const std::vector<Op> kReadPath = {Op::GetSelectDeviceProperties, Op::ReleaseDeviceProperties};
const std::vector<Op> kWritePath = {Op::SetDeviceProperty, Op::GetSelectDeviceProperties, Op::ReleaseDeviceProperties};

const std::vector<Operation>& Operations() {
    static const std::vector<Operation> ops = {
        {"Initialize",
         Nothing,
         [] { return B(Sony_Initialize()); },
         [] { return B(Sony_Initialize()); },
         {Op::Init},
         {.result = 1, .probe = 1},
         {.result = 0, .probe = 1}},
        {"Release",
         Live,
         [] {
             Sony_Release();
             return std::int64_t{0};
         },
         [] { return std::int64_t{Sony_GetCameraCount()}; },
         {Op::Disconnect, Op::ReleaseDevice, Op::CameraInfoRelease, Op::Release},
         {.probe = -1},
         {.probe = -1}},
        {"Disconnect",
         Live,
         [] {
             Sony_Disconnect();
             return std::int64_t{0};
         },
         DeafAfterClose,
         {Op::Disconnect, Op::ReleaseDevice, Op::CameraInfoRelease},
         {},
         {}},
        {"GetCameraCount",
         Initialised,
         [] { return std::int64_t{Sony_GetCameraCount()}; },
         nullptr,
         {Op::EnumCameraObjects, Op::CameraListRelease},
         {.result = 2},
         {.result = -1}},
        {"GetCameraModelAt",
         Initialised,
         ModelOfSecond,
         nullptr,
         {Op::EnumCameraObjects, Op::CameraListRelease},
         {.result = 1},
         {.result = 0}},
        {"GetCameraSerialAt",
         Initialised,
         SerialOfSecond,
         nullptr,
         {Op::EnumCameraObjects, Op::CameraListRelease},
         {.result = 1},
         {.result = 0}},
        {"ConnectFirstCamera",
         Initialised,
         [] { return B(Sony_ConnectFirstCamera()); },
         LiveLater,
         kConnectPath,
         LiveWith(1, 1),
         {}},
        {"ConnectCameraByModel",
         Initialised,
         [] { return B(Sony_ConnectCameraByModel(W("TSRN-7M4"))); },
         LiveLater,
         kConnectPath,
         LiveWith(1, 1),
         {}},
        {"ConnectCameraBySerial",
         Initialised,
         [] { return B(Tessarin_ConnectCameraBySerial(W("SN3692581"))); },
         LiveLater,
         kConnectPath,
         LiveWith(1, 1),
         {}},
        // The device held from the failed connection is closed before the new one opens.
        {"ReconnectAfterError",
         DownAfterError,
         [] { return B(Sony_ConnectFirstCamera()); },
         LiveLater,
         {Op::EnumCameraObjects, Op::CameraInfoRelease, Op::CreateCameraObjectInfo, Op::CameraListRelease,
          Op::Disconnect, Op::ReleaseDevice, Op::Connect, Op::SetSaveInfo},
         LiveWith(1, 1),
         {.devices = 1, .infos = 1}},
        {"ConnectWhileLive", Live, [] { return B(Sony_ConnectFirstCamera()); }, nullptr, {}, LiveWith(1), {}},
        {"SetSavePath",
         Live,
         [] { return B(Sony_SetSavePath(W("D:\\Shots"))); },
         nullptr,
         {Op::SetSaveInfo},
         LiveWith(1),
         LiveWith(0)},
        {"GetApertureRaw", Live, [] { return std::int64_t{Sony_GetApertureRaw()}; }, nullptr, kReadPath,
         LiveWith(0x0230), LiveWith(-1)},
        {"GetShutterSpeedRaw", Live, [] { return std::int64_t{Sony_GetShutterSpeedRaw()}; }, nullptr, kReadPath,
         LiveWith(0x100FA), LiveWith(-1)},
        {"GetIsoRaw", Live, [] { return std::int64_t{Sony_GetIsoRaw()}; }, nullptr, kReadPath, LiveWith(kIso),
         LiveWith(-1)},
        {"GetFocusMode", Live, [] { return std::int64_t{Sony_GetFocusMode()}; }, nullptr, kReadPath, LiveWith(1),
         LiveWith(-1)},
        // The probe shows the camera's value: a write that was accepted is not undone.
        {"SetIso", Live, [] { return B(Sony_SetIso(800)); }, [] { return PropertyLater(tsim::kPropIso); }, kWritePath,
         LiveWith(1, 800), LiveWith(0, 800)},
        {"SetFocusMode", Live, [] { return B(Sony_SetFocusMode(0)); },
         [] { return PropertyLater(tsim::kPropFocusMode); }, kWritePath, LiveWith(1, 2), LiveWith(0, 2)},
        // The probe shows whether the half-press was left engaged.
        {"Shoot",
         Live,
         [] { return B(Sony_Shoot()); },
         [] { return PropertyLater(tsim::kPropHalfPress); },
         {Op::SetDeviceProperty, Op::SendCommand, Op::SendCommand, Op::SetDeviceProperty},
         LiveWith(1, 1),
         LiveWith(0, 1)},
        {"ShootMF",
         Live,
         [] { return B(Sony_ShootMF()); },
         nullptr,
         {Op::SendCommand, Op::SendCommand},
         LiveWith(1),
         LiveWith(0)},
        {"AutoFocusPulse",
         Live,
         [] { return B(Sony_AutoFocusPulse()); },
         [] { return PropertyLater(tsim::kPropHalfPress); },
         {Op::SetDeviceProperty, Op::SetDeviceProperty},
         LiveWith(1, 1),
         LiveWith(0, 1)},
        {"CountersAndFlag",
         Live,
         [] {
             Sony_ResetCapturedCount();
             Sony_ResetDownloadCount();
             return B(Sony_IsConnected()) + Sony_GetCapturedCount() + Sony_GetDownloadCount();
         },
         nullptr,
         {},
         LiveWith(1),
         {}},
    };
    return ops;
}

Outcome With(Outcome o, int devices, int infos, bool connected, std::int64_t probe) {
    o.devices = devices;
    o.infos = infos;
    o.connected = connected;
    o.probe = probe;
    return o;
}

// The SDK refused to take the property array back; the library asks once only.
Outcome ArrayKept(Outcome o) {
    o.arrays = 1;
    return o;
}

// Devices the SDK still holds once Sony_Disconnect has run.
Outcome After(Outcome o, int devices) {
    o.after = devices;
    return o;
}

const std::vector<Deviation>& Deviations() {
    static const std::vector<Deviation> rows = {
        {"Initialize", Op::Init, {}, 0, Stick::Sticky, {.probe = 0}},
        {"Release", Op::ReleaseDevice, {}, 0, Stick::Any, {.devices = 1, .probe = -1, .after = 1}},
        {"Disconnect", Op::ReleaseDevice, {}, 0, Stick::Any, {.devices = 1, .after = 1}},
        {"GetCameraCount", Op::EnumCameraObjects, FaultKind::ZeroCount, 0, Stick::Any, {.result = 0}},
        {"GetCameraCount", Op::EnumCameraObjects, FaultKind::NullElement, 0, Stick::Any, {.result = 2}},
        {"GetCameraCount", Op::EnumCameraObjects, FaultKind::NullModel, 0, Stick::Any, {.result = 2}},

        {"ConnectFirstCamera", Op::Connect, FaultKind::NullOut, 0, Stick::Any, {.infos = 1}},
        {"ConnectFirstCamera", Op::SetSaveInfo, {}, 0, Stick::Any, With({}, 1, 1, false, 1)},
        {"ConnectCameraByModel", Op::Connect, FaultKind::NullOut, 0, Stick::Any, {.infos = 1}},
        {"ConnectCameraByModel", Op::SetSaveInfo, {}, 0, Stick::Any, With({}, 1, 1, false, 1)},
        {"ConnectCameraBySerial", Op::Connect, FaultKind::NullOut, 0, Stick::Any, {.infos = 1}},
        {"ConnectCameraBySerial", Op::SetSaveInfo, {}, 0, Stick::Any, With({}, 1, 1, false, 1)},
        // A serial is read without the model name (a connect by serial finds the
        // camera, but the copy, with no model, names none).
        {"GetCameraSerialAt", Op::EnumCameraObjects, FaultKind::NullModel, 0, Stick::Any, {.result = 1}},

        // A null model still makes a copy, which matches no camera: the old device is closed first.
        {"ReconnectAfterError", Op::EnumCameraObjects, FaultKind::NullModel, 0, Stick::Any, {}},
        {"ReconnectAfterError", Op::CreateCameraObjectInfo, {}, 0, Stick::Any, {.devices = 1}},
        {"ReconnectAfterError", Op::Disconnect, {}, 0, Stick::Any, LiveWith(1, 1)},
        // The old device stays with the SDK, which refused to take it back.
        {"ReconnectAfterError", Op::ReleaseDevice, {}, 0, Stick::Once, After(With({.result = 1}, 2, 1, true, 1), 1)},
        {"ReconnectAfterError", Op::ReleaseDevice, {}, 0, Stick::Sticky, After(With({.result = 1}, 2, 1, true, 1), 2)},
        {"ReconnectAfterError", Op::Connect, FaultKind::Code, 0, Stick::Any, {}},
        {"ReconnectAfterError", Op::Connect, FaultKind::NullOut, 0, Stick::Any, {.infos = 1}},
        {"ReconnectAfterError", Op::SetSaveInfo, {}, 0, Stick::Any, With({}, 1, 1, false, 1)},

        {"GetApertureRaw", Op::ReleaseDeviceProperties, {}, 0, Stick::Any, ArrayKept(LiveWith(0x0230))},
        {"GetShutterSpeedRaw", Op::ReleaseDeviceProperties, {}, 0, Stick::Any, ArrayKept(LiveWith(0x100FA))},
        {"GetIsoRaw", Op::ReleaseDeviceProperties, {}, 0, Stick::Any, ArrayKept(LiveWith(kIso))},
        {"GetFocusMode", Op::ReleaseDeviceProperties, {}, 0, Stick::Any, ArrayKept(LiveWith(1))},

        // A failed read-back is skipped; the next one confirms.
        {"SetIso", Op::SetDeviceProperty, {}, 0, Stick::Any, LiveWith(0, kIso)},
        {"SetIso", Op::GetSelectDeviceProperties, {}, 0, Stick::Once, LiveWith(1, 800)},
        {"SetIso", Op::ReleaseDeviceProperties, {}, 0, Stick::Any, ArrayKept(LiveWith(1, 800))},
        {"SetFocusMode", Op::SetDeviceProperty, {}, 0, Stick::Any, LiveWith(0, 1)},
        {"SetFocusMode", Op::GetSelectDeviceProperties, {}, 0, Stick::Once, LiveWith(1, 2)},
        {"SetFocusMode", Op::ReleaseDeviceProperties, {}, 0, Stick::Any, ArrayKept(LiveWith(1, 2))},

        // The final release of the half-press is not examined.
        {"Shoot", Op::SetDeviceProperty, {}, 2, Stick::Any, LiveWith(1, 2)},
        {"AutoFocusPulse", Op::SetDeviceProperty, {}, 2, Stick::Any, LiveWith(0, 2)},
    };
    return rows;
}

Outcome Expected(const Operation& operation, Op op, FaultKind kind, std::uint32_t nth, bool sticky) {
    for (const auto& d : Deviations()) {
        if (std::string(d.operation) == operation.name && d.op == op && (!d.kind || *d.kind == kind) &&
            (d.nth == 0 || d.nth == nth) && (d.stick == Stick::Any || (d.stick == Stick::Sticky) == sticky)) {
            return d.outcome;
        }
    }
    return operation.failed;
}

std::string Names(const std::vector<Op>& ops) {
    std::ostringstream out;
    for (const Op op : ops) {
        out << tsim::OpName(op) << ' ';
    }
    return out.str();
}

std::vector<FaultKind> KindsOf(Op op) {
    std::vector<FaultKind> kinds;
    for (const FaultKind k : kAllKinds) {
        if (tsim::FaultApplies(op, k)) {
            kinds.push_back(k);
        }
    }
    return kinds;
}

// Occurrence number (1-based) of each position of `path` among the calls of its op.
std::vector<std::uint32_t> Occurrences(const std::vector<Op>& path) {
    std::vector<std::uint32_t> nth;
    for (std::size_t i = 0; i < path.size(); ++i) {
        nth.push_back(static_cast<std::uint32_t>(
            std::count(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(i) + 1, path[i])));
    }
    return nth;
}

std::size_t PlannedFaults(const Operation& operation) {
    std::size_t n = 0;
    for (const Op op : operation.path) {
        n += 2 * KindsOf(op).size();
    }
    return n;
}

class FaultSweep : public SimFixture, public ::testing::WithParamInterface<std::size_t> {
protected:
    const Operation& Current() const { return Operations()[GetParam()]; }

    // Set-up, then the fault (counted from configure, so past the set-up's own calls), then the run.
    void RunCase(const Operation& operation, const std::optional<tsim::Fault>& fault, const Outcome& expected) {
        Reset(TwoCameras());
        operation.setup();
        ASSERT_FALSE(HasFatalFailure());
        if (fault) {
            tsim::Fault f = *fault;
            f.nth += static_cast<std::uint32_t>(tsim::CallCount(f.op));
            tsim::AddFault(f);
        }
        const std::size_t mark = tsim::Calls().size();

        const std::int64_t result = operation.run();
        std::vector<Op> path;
        const auto all = tsim::Calls();
        for (std::size_t i = mark; i < all.size(); ++i) {
            path.push_back(all[i].op);
        }
        const bool connected = Sony_IsConnected();
        const tsim::Live held = tsim::LiveObjects();
        const std::int64_t probe = operation.probe != nullptr ? operation.probe() : 0;

        if (fault) {
            const bool hit = std::any_of(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end(),
                                         [&](const tsim::Call& c) { return c.op == fault->op && c.fault.has_value(); });
            EXPECT_TRUE(hit) << "the fault was never reached";
        } else {
            EXPECT_EQ(Names(path), Names(operation.path)) << "SDK calls of the clean run differ from the table";
        }
        EXPECT_EQ(result, expected.result);
        EXPECT_EQ(connected, expected.connected);
        EXPECT_EQ(probe, expected.probe);
        EXPECT_EQ(held.cameraLists, 0);
        EXPECT_EQ(held.propertyObjects, 0);
        EXPECT_EQ(held.propertyArrays, expected.arrays);
        EXPECT_EQ(held.devices, expected.devices);
        EXPECT_EQ(held.cameraInfos, expected.infos);

        Sony_Disconnect();
        const tsim::Live closed = tsim::LiveObjects();
        EXPECT_EQ(closed.devices, expected.after);
        EXPECT_EQ(closed.cameraInfos, 0);
        EXPECT_FALSE(Sony_IsConnected());
        EXPECT_EQ(Sony_GetCapturedCount(), 0);
        EXPECT_EQ(Sony_GetDownloadCount(), 0);
        HandBackRefusedDevices();
    }

    // Devices the SDK refused to release are handed back here, so that the next
    // Configure() finds none open.
    static void HandBackRefusedDevices() {
        tsim::ClearFaults();
        for (const auto& c : tsim::Calls()) {
            if (c.op == Op::Connect && c.result == 0 && c.handle) {
                (void)SCRSDK::ReleaseDevice(*c.handle);
            }
        }
        EXPECT_EQ(tsim::LiveObjects().devices, 0);
    }
};

TEST_P(FaultSweep, EverySiteEveryKind) {
    const Operation& operation = Current();
    {
        SCOPED_TRACE("clean run");
        RunCase(operation, std::nullopt, operation.clean);
    }
    if (HasFailure()) {
        return; // the table no longer describes this path
    }
    const auto nths = Occurrences(operation.path);
    std::size_t injected = 0;
    for (std::size_t i = 0; i < operation.path.size(); ++i) {
        const Op op = operation.path[i];
        for (const FaultKind kind : KindsOf(op)) {
            for (const bool sticky : {false, true}) {
                std::ostringstream label;
                label << tsim::OpName(op) << " #" << nths[i] << ' ' << tsim::FaultKindName(kind)
                      << (sticky ? " sticky" : " once");
                SCOPED_TRACE(label.str());
                tsim::Fault f;
                f.op = op;
                f.kind = kind;
                f.nth = nths[i];
                f.sticky = sticky;
                RunCase(operation, f, Expected(operation, op, kind, nths[i], sticky));
                ++injected;
            }
        }
    }
    EXPECT_EQ(injected, PlannedFaults(operation));
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultSweep, ::testing::Range<std::size_t>(0, Operations().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                             return std::string(Operations()[param.param].name);
                         });

// Every deviation row must match some site of its operation, or it describes nothing.
TEST(FaultTable, DeviationsNameSitesOnThePath) {
    for (const auto& d : Deviations()) {
        const auto& ops = Operations();
        const auto it = std::find_if(ops.begin(), ops.end(),
                                     [&](const Operation& o) { return std::string(o.name) == d.operation; });
        ASSERT_NE(it, ops.end()) << d.operation;
        const auto count = static_cast<std::uint32_t>(std::count(it->path.begin(), it->path.end(), d.op));
        EXPECT_GT(count, 0U) << d.operation << ' ' << tsim::OpName(d.op);
        EXPECT_LE(d.nth, count) << d.operation << ' ' << tsim::OpName(d.op);
        if (d.kind) {
            EXPECT_TRUE(tsim::FaultApplies(d.op, *d.kind)) << d.operation << ' ' << tsim::OpName(d.op);
        }
    }
}

// The figures for the record: call sites swept and faults injected.
TEST(FaultTable, Census) {
    std::size_t sites = 0;
    std::size_t faults = 0;
    for (const auto& o : Operations()) {
        sites += static_cast<std::size_t>(
            std::count_if(o.path.begin(), o.path.end(), [](Op op) { return !KindsOf(op).empty(); }));
        faults += PlannedFaults(o);
    }
    std::printf("fault sweep: %zu operations, %zu call sites swept, %zu faults injected\n", Operations().size(), sites,
                faults);
    EXPECT_GT(faults, 0U);
}

} // namespace
