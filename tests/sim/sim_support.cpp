/*
 * Gives simulator tests a fixture that drives the SDK directly, a callback that records what it
 * hears, and small helpers for text, files and call logs. The fixture starts the SDK on a virtual
 * clock; a test then opens cameras by position, passing a Recorder that collects their notices.
 * Opened handles are kept in a shared list until they are closed by the test or by teardown.
 * Recorder entries sit behind a mutex, since notices may come from other threads while the test
 * reads.
 */
#include "tests/sim/sim_support.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace simtest {

// Each char becomes one CrChar with no decoding, so multi-byte text would come out as separate
// units.
CrString Wide(const std::string& ascii) {
    return CrString(ascii.begin(), ascii.end());
}

// Null gives an empty string, so the caller must test the pointer itself to tell the two apart.
std::string Narrow(const CrChar* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        out += static_cast<char>(*text);
    }
    return out;
}

void SetEnv(const char* name, const char* value) {
#if defined(_WIN32)
    // On Windows an empty value removes the variable, so null and "" act alike here; setenv below
    // keeps "" as a set but empty variable.
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

// Returns a copy made under the lock, so callers can loop over it while callbacks go on appending.
std::vector<Received> Recorder::All() const {
    const std::lock_guard lock(m_);
    return got_;
}

std::size_t Recorder::Count(const std::string& what) const {
    std::size_t n = 0;
    for (const auto& r : All()) {
        n += r.what == what ? 1U : 0U;
    }
    return n;
}

std::vector<std::string> Recorder::Whats() const {
    std::vector<std::string> out;
    for (const auto& r : All()) {
        out.push_back(r.what);
    }
    return out;
}

void Recorder::AddFile(const char* what, std::uint32_t code, const CrChar* file, bool hasFile) {
    Received r;
    r.what = what;
    r.code = code;
    r.file = Narrow(file);
    // Set only for notices that carry a file name but got null; those sent through Add pass
    // hasFile as false and stay false.
    r.nullFile = hasFile && file == nullptr;
    // Time and thread are taken on the delivering thread before the lock, so with several threads
    // the stored order may differ from the time order.
    r.t = tsim::NowMs();
    r.thread = std::this_thread::get_id();
    const std::lock_guard lock(m_);
    got_.push_back(std::move(r));
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened gives an empty vector, not an error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::pair<int, int> JpegSize(const std::vector<std::uint8_t>& bytes) {
    int w = 0;
    int h = 0;
    int channels = 0;
    // Decodes the pixels too, not just the header; the 3 asks for RGB output, while channels
    // receives the file's own count.
    unsigned char* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 3);
    if (pixels == nullptr) {
        return {0, 0};
    }
    stbi_image_free(pixels);
    return {w, h};
}

void SimTest::Configure(const tsim::Scenario& scenario) {
    // SetUp has already run Init with a default scenario, so a test calling this again must
    // release that first.
    SCRSDK::Release();
    tsim::UseVirtualClock(true);
    tsim::Configure(scenario);
    ASSERT_TRUE(SCRSDK::Init(0));
}

void SimTest::TearDown() {
    for (const auto h : open_) {
        SCRSDK::Disconnect(h);
        SCRSDK::ReleaseDevice(h);
    }
    SCRSDK::Release();
    tsim::UseVirtualClock(false);
    tsim::Reset();
    testsupport::ExpectNoMisuse();
}

SCRSDK::CrDeviceHandle SimTest::Open(std::size_t position, Recorder& callback) {
    SCRSDK::ICrEnumCameraObjectInfo* list = nullptr;
    if (SCRSDK::EnumCameraObjects(&list, 3) != 0 || list == nullptr) {
        return 0;
    }
    const SCRSDK::ICrCameraObjectInfo* r = list->GetCameraObjectInfo(static_cast<SCRSDK::CrInt32u>(position));
    // Connect gets an info object of its own, built while the list is alive; r must not be used
    // once the list is released.
    SCRSDK::ICrCameraObjectInfo* info =
        r == nullptr
            ? nullptr
            : SCRSDK::CreateCameraObjectInfo(r->GetMakerName(), r->GetModel(), r->GetProductCode(), r->GetTransport(),
                                             r->GetSerialNumberLength(), r->GetSerialNumber(), r->GetPortPath(),
                                             r->GetNetAddress(), r->GetFingerprint(), r->GetPairingFlags());
    list->Release();
    if (info == nullptr) {
        return 0;
    }
    SCRSDK::CrDeviceHandle handle = 0;
    const SCRSDK::CrError err = SCRSDK::Connect(info, &callback, &handle, 0, 1, nullptr, nullptr, nullptr, 0, 0);
    // Released whether or not Connect succeeded, before the error is looked at.
    info->Release();
    if (err != 0) {
        return 0;
    }
    open_.push_back(handle);
    return handle;
}

void SimTest::Close(SCRSDK::CrDeviceHandle handle) {
    SCRSDK::Disconnect(handle);
    SCRSDK::ReleaseDevice(handle);
    // Forgetting the handle keeps TearDown from disconnecting and releasing it a second time.
    std::erase(open_, handle);
}

std::vector<tsim::Call> SimTest::CallsOf(tsim::Op op) {
    std::vector<tsim::Call> out;
    for (const auto& c : tsim::Calls()) {
        if (c.op == op) {
            out.push_back(c);
        }
    }
    return out;
}

std::uint64_t SimTest::Read(SCRSDK::CrDeviceHandle handle, std::uint32_t code) {
    SCRSDK::CrDeviceProperty* props = nullptr;
    SCRSDK::CrInt32s n = 0;
    if (SCRSDK::GetSelectDeviceProperties(handle, 1, &code, &props, &n) != 0 || props == nullptr || n < 1) {
        // Zero can also be a real value, so a failed read marks the test as failed as well as
        // returning 0.
        ADD_FAILURE() << "read of property " << code << " failed";
        return 0;
    }
    // Copied out first, because props is gone after the release.
    const std::uint64_t value = props[0].GetCurrentValue();
    SCRSDK::ReleaseDeviceProperties(handle, props);
    return value;
}

SCRSDK::CrError SimTest::Write(SCRSDK::CrDeviceHandle handle, std::uint32_t code, std::uint64_t value,
                               SCRSDK::CrDataType type) {
    SCRSDK::CrDeviceProperty p;
    p.SetCode(code);
    p.SetCurrentValue(value);
    p.SetValueType(type);
    // The error is returned unchecked, so a test can also expect a refusal.
    return SCRSDK::SetDeviceProperty(handle, &p);
}

void SimTest::Shoot(SCRSDK::CrDeviceHandle handle) {
    ASSERT_EQ(SCRSDK::SendCommand(handle, 0, 1), 0U);
    ASSERT_EQ(SCRSDK::SendCommand(handle, 0, 0), 0U);
}

void ExpectSameCalls(const std::vector<tsim::Call>& a, const std::vector<tsim::Call>& b) {
    // Stops here on unequal lengths, for example 3 against 2, which keeps b[i] in range; the
    // checks below carry on and report each difference.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].timeMs, b[i].timeMs) << "call " << i;
        EXPECT_EQ(a[i].op, b[i].op) << "call " << i;
        EXPECT_EQ(a[i].args, b[i].args) << "call " << i;
        EXPECT_EQ(a[i].result, b[i].result) << "call " << i;
    }
}

} // namespace simtest
