// The one translation unit that holds the JPEG encoder.
#include "sim/pictures.h"

#include "common/jpeg.h"

namespace tsim::detail {

std::vector<std::uint8_t> EncodeJpeg(int width, int height, const std::vector<std::uint8_t>& rgb) {
    return common::EncodeJpeg<std::vector<std::uint8_t>>(width, height, rgb.data(), 90);
}

} // namespace tsim::detail
