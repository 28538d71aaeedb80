// A camera's serial number as text. The SDK hands bytes: those up to the
// length it reports, without trailing NULs; printable ASCII (0x21 to 0x7E)
// stays as it is, anything else turns the whole serial into upper-case
// hexadecimal, two digits a byte. Read in place, so no buffer bounds a serial.
#pragma once

#include "src/sdk/scrsdk.h"

#include <cstddef>
#include <cstdint>

namespace tessarin {

class SerialText {
public:
    explicit SerialText(const SCRSDK::ICrCameraObjectInfo& record);

    // The camera reported no serial (null, or no bytes but NULs).
    bool Empty() const { return bytes_ == 0; }
    std::size_t Length() const { return hex_ ? 2 * bytes_ : bytes_; }
    SCRSDK::CrChar At(std::size_t i) const;
    // Whether the text equals the NUL-terminated `text`, compared as it is read.
    bool Equals(const SCRSDK::CrChar* text) const;
    // Into buffer (bufferLength > 0, the NUL included), cut to fit.
    void CopyTo(SCRSDK::CrChar* buffer, std::int32_t bufferLength) const;

private:
    const SCRSDK::CrInt8u* data_ = nullptr;
    std::size_t bytes_ = 0;
    bool hex_ = false;
};

} // namespace tessarin
