// The frame answered for a live view the library does not have: a JPEG that
// says so on its face and differs from the one before, so that a booth which
// polls for frames keeps running and its operator sees why nothing moves.
#pragma once

#include <cstdint>
#include <string>

namespace serve {

// The placeholder's `frame`-th frame, a complete JPEG; empty if encoding failed.
std::string NoLiveViewFrame(std::uint64_t frame);

} // namespace serve
