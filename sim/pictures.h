// The pictures a shot writes, and the exclusive creation of their files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace tsim::detail {

// jpeg.cpp
std::vector<std::uint8_t> EncodeJpeg(int width, int height, const std::vector<std::uint8_t>& rgb);

// shot_picture.cpp: a small picture that differs for every shot number.
std::vector<std::uint8_t> ShotPicture(std::uint32_t shot, std::size_t camera);

// new_file.cpp: creates `path` exclusively, never opening a file that already exists.
struct NewFile {
    std::FILE* file = nullptr; // open for binary writing, or null
    bool existed = false;      // null because the name is taken
};
NewFile CreateNewFile(const std::filesystem::path& path);

} // namespace tsim::detail
