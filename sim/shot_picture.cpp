#include "sim/pictures.h"

namespace tsim::detail {

// A gradient tinted by the shot number, with the number's 16 low bits drawn
// as black and white blocks along the top edge.
std::vector<std::uint8_t> ShotPicture(std::uint32_t shot, std::size_t camera) {
    constexpr std::size_t kWidth = 64;
    constexpr std::size_t kHeight = 48;
    constexpr std::size_t kBlock = kWidth / 16;
    std::vector<std::uint8_t> rgb(kWidth * kHeight * 3);
    for (std::size_t y = 0; y < kHeight; ++y) {
        for (std::size_t x = 0; x < kWidth; ++x) {
            std::uint8_t* px = &rgb[(y * kWidth + x) * 3];
            if (y < kBlock) {
                const bool on = ((shot >> (15 - x / kBlock)) & 1U) != 0;
                px[0] = px[1] = px[2] = on ? 255 : 0;
                continue;
            }
            px[0] = static_cast<std::uint8_t>(x * 4 + shot * 53);
            px[1] = static_cast<std::uint8_t>(y * 5 + shot * 97 + camera * 40);
            px[2] = static_cast<std::uint8_t>((x ^ y) * 3 + shot * 29);
        }
    }
    return rgb;
}

} // namespace tsim::detail
