// An RGB image as a JPEG in memory, by stb's encoder (Debian: libstb-dev).
// Include it in one file of a binary: the encoder is compiled in there, private
// to that file.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace common {

// `rgb` holds width * height * 3 bytes, row by row; `Bytes` is a byte container
// (std::string, std::vector<std::uint8_t>). Empty when the encoder fails.
template <class Bytes>
Bytes EncodeJpeg(int width, int height, const std::uint8_t* rgb, int quality) {
    Bytes out;
    const auto append = [](void* context, void* data, int size) {
        auto* bytes = static_cast<Bytes*>(context);
        const auto* from = static_cast<const typename Bytes::value_type*>(data);
        bytes->insert(bytes->end(), from, from + static_cast<std::size_t>(size));
    };
    if (stbi_write_jpg_to_func(append, &out, width, height, 3, rgb, quality) == 0) {
        out.clear();
    }
    return out;
}

} // namespace common
