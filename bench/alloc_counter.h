// Heap allocations made by the calling thread, counted by the replacement
// operator new of this program.
#pragma once

#include <cstdint>

namespace bench {

std::uint64_t ThreadAllocations();

} // namespace bench
