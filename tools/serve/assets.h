// The page's files, compiled into the binary from page/ (embed.cmake).
#pragma once

#include <cstddef>

namespace serve {

struct Asset {
    const char* path; // "/" for the page itself
    const char* type;
    const char* body;
};

extern const Asset kAssets[];
extern const std::size_t kAssetCount;

} // namespace serve
