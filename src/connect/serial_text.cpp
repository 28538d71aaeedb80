/*
 * Settles in the constructor how many bytes count and whether they read as hex; the other methods
 * work from that. The serial's bytes are not copied, so the record must outlive the object.
 */
#include "src/connect/serial_text.h"

namespace tessarin {

SerialText::SerialText(const SCRSDK::ICrCameraObjectInfo& record) : data_(record.GetSerialNumber()) {
    if (data_ == nullptr) {
        return;
    }
    bytes_ = record.GetSerialNumberLength();
    // Runs before the printable check, where a padding NUL would turn a plain serial into hex.
    while (bytes_ > 0 && data_[bytes_ - 1] == 0) {
        --bytes_;
    }
    for (std::size_t i = 0; i < bytes_ && !hex_; ++i) {
        hex_ = data_[i] < 0x21 || data_[i] > 0x7E;
    }
}

SCRSDK::CrChar SerialText::At(std::size_t i) const {
    if (!hex_) {
        return static_cast<SCRSDK::CrChar>(data_[i]);
    }
    constexpr char kDigits[] = "0123456789ABCDEF";
    const unsigned byte = data_[i / 2];
    // High half first: byte 0x4F gives '4' at i = 0 and 'F' at i = 1.
    return static_cast<SCRSDK::CrChar>(kDigits[i % 2 == 0 ? byte >> 4 : byte & 0xFU]);
}

bool SerialText::Equals(const SCRSDK::CrChar* text) const {
    const std::size_t n = Length();
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] != At(i)) {
            return false; // a shorter text ends in a NUL, which no character of ours is
        }
    }
    return text[n] == 0;
}

void SerialText::CopyTo(SCRSDK::CrChar* buffer, std::int32_t bufferLength) const {
    const std::size_t room = static_cast<std::size_t>(bufferLength) - 1;
    const std::size_t n = Length() < room ? Length() : room;
    for (std::size_t i = 0; i < n; ++i) {
        buffer[i] = At(i);
    }
    buffer[n] = 0;
}

} // namespace tessarin
