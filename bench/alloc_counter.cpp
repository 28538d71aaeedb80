// Replaces every form of global operator new/delete with a malloc-based one
// that counts, per thread, how often it was asked for memory.
#include "bench/alloc_counter.h"

#include <cstdlib>
#if defined(_WIN32)
#include <malloc.h>
#endif
#include <new>

namespace {

// Trivially initialised, so touching it from operator new needs no allocation.
thread_local std::uint64_t g_allocations = 0;

// Counts before malloc runs, so a failed request counts too. Returns null on failure: the throwing
// forms of operator new turn that into an exception through OrThrow, the nothrow forms hand it
// back as it is.
void* Allocate(std::size_t size) {
    ++g_allocations;
    // malloc(0) may return null, which OrThrow would report as out of memory, so a zero-size
    // request asks for one byte.
    return std::malloc(size == 0 ? 1 : size);
}

// Memory from here must go back through FreeAligned: on Windows a block from _aligned_malloc can't
// be given to free.
void* AllocateAligned(std::size_t size, std::align_val_t align) {
    ++g_allocations;
    const auto a = static_cast<std::size_t>(align);
#if defined(_WIN32)
    return _aligned_malloc(size == 0 ? 1 : size, a);
#else
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = (size + a - 1) / a * a;
    // Size 20 at alignment 16 gives 35 / 16 * 16 = 32. Size 0 rounds to 0, so one whole alignment
    // unit is requested instead.
    return std::aligned_alloc(a, rounded == 0 ? a : rounded);
#endif
}

void FreeAligned(void* p) {
#if defined(_WIN32)
    _aligned_free(p);
#else
    std::free(p);
#endif
}

// Only for the throwing forms: leaving a noexcept operator by exception would end the program.
void* OrThrow(void* p) {
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

} // namespace

namespace bench {

// A running total that frees don't lower and nothing here resets. Take the difference of two
// readings on the same thread.
std::uint64_t ThreadAllocations() {
    return g_allocations;
}

} // namespace bench

void* operator new(std::size_t size) {
    return OrThrow(Allocate(size));
}
void* operator new[](std::size_t size) {
    return OrThrow(Allocate(size));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
    return OrThrow(AllocateAligned(size, align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return OrThrow(AllocateAligned(size, align));
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, align);
}

// Pairs with the malloc in Allocate; deleting null is harmless, as free ignores it.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
// The nothrow deletes run when a constructor throws inside a nothrow new expression.
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    FreeAligned(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    FreeAligned(p);
}
// The size isn't needed to free the block; the alignment parameter is what selects FreeAligned.
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    FreeAligned(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    FreeAligned(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    FreeAligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    FreeAligned(p);
}
