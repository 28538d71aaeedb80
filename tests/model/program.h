// A test program: a simulated set-up plus a sequence of steps (exported calls,
// notifications, faults, host waits), decoded from a stream of choices. The
// same decoder serves the seeded random sequences (choices from a PRNG) and
// the fuzzer (choices from its input bytes).
#pragma once

#include <tessarin_sim/control.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tmodel {

using CrString = tsim::CrString;

enum class Act : std::uint8_t {
    // The exported functions.
    Initialize,
    Release,
    GetCameraCount,
    GetCameraModelAt,
    ConnectFirstCamera,
    ConnectCameraByModel,
    Disconnect,
    IsConnected,
    SetSavePath,
    GetApertureRaw,
    GetShutterSpeedRaw,
    GetIsoRaw,
    GetFocusMode,
    SetIso,
    SetFocusMode,
    Shoot,
    ShootMF,
    AutoFocusPulse,
    GetCapturedCount,
    ResetCapturedCount,
    GetDownloadCount,
    ResetDownloadCount,
    // The world around them.
    Fire,        // tsim::Fire(notice)
    Post,        // tsim::Post(notice, delay)
    AddFault,    // tsim::AddFault, nth counted from the op's calls so far
    Settle,      // tsim::Settle()
    HostSleep,   // tsim::SleepFor(delay): the host waits between calls
    SetProperty, // tsim::SetProperty: the camera's value changes by itself
};
constexpr int kExportedCount = 22;
const char* ActName(Act act);
inline bool IsExported(Act act) {
    return static_cast<int>(act) < kExportedCount;
}

struct Step {
    Act act = Act::IsConnected;
    std::int32_t index = 0;      // GetCameraModelAt index; SetFocusMode mode
    std::int32_t length = 0;     // GetCameraModelAt bufferLength
    std::uint32_t value = 0;     // SetIso value; Post / HostSleep delay
    bool nullArg = false;        // null buffer / model / path
    CrString text;               // model / path
    tsim::Notice notice;         // Fire, Post
    tsim::Fault fault;           // AddFault (nth relative: 1 = the op's next call)
    std::size_t position = 0;    // SetProperty
    std::uint32_t code = 0;      // SetProperty
    std::uint64_t propValue = 0; // SetProperty
};

struct Program {
    tsim::Scenario scenario;
    std::vector<Step> steps;
};

// Where choices come from.
class Source {
public:
    virtual ~Source() = default;
    virtual std::uint8_t U8() = 0;
    virtual std::uint32_t U32() = 0;
    virtual std::uint64_t U64() = 0;
    // No more input: the decoder ends the program.
    virtual bool Exhausted() const = 0;
    std::size_t Pick(std::size_t n) { return n == 0 ? 0 : U8() % n; }
    bool Chance(unsigned in256) { return U8() < in256; }
};

// A seeded PRNG; records every choice so that the program can be saved as a
// fuzz input that decodes to the same program.
class RandomSource final : public Source {
public:
    explicit RandomSource(std::uint64_t seed) : state_(seed) {}
    std::uint8_t U8() override;
    std::uint32_t U32() override;
    std::uint64_t U64() override;
    bool Exhausted() const override { return false; }
    const std::vector<std::uint8_t>& Recorded() const { return bytes_; }

private:
    std::uint64_t Next();
    std::uint64_t state_;
    std::vector<std::uint8_t> bytes_;
};

// Reads little-endian from a buffer; zeros once it runs out.
class BytesSource final : public Source {
public:
    BytesSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t U8() override;
    std::uint32_t U32() override;
    std::uint64_t U64() override;
    bool Exhausted() const override { return pos_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// max_steps bounds the sequence; the source may end it earlier.
Program Decode(Source& source, std::size_t maxSteps);

// As C++ a test can run: the call a step makes (a fault's nth as given), and
// the statements that build `scenario`.
std::string Describe(const Step& step);
std::string Describe(const tsim::Scenario& scenario);

} // namespace tmodel
