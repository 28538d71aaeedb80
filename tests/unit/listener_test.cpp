// Attaching and detaching the trace listener when the heap refuses: the host's
// request still takes effect, with nothing lost or kept by mistake.
#include "tests/unit/unit_support.h"

#if !defined(_WIN32)
#include <cstdlib>
#include <new>

namespace {
// While set on a thread, every allocation on it fails.
thread_local bool g_refuseHeap = false;
} // namespace

// Replaces the program's global operator new and delete so that one thread can make its own
// allocations fail while other threads carry on. RefusedHeap switches this on around each listener
// change, and a notice fired afterwards, with the heap working again, shows which listener is
// attached. Memory comes from malloc and goes back through free in every form, and a size of 0 is
// raised to 1 because malloc(0) may return null.
void* operator new(std::size_t size) {
    if (!g_refuseHeap) {
        if (void* p = std::malloc(size != 0 ? size : 1)) {
            return p;
        }
    }
    throw std::bad_alloc();
}
// Reports refusal as null, since throwing from a noexcept function would end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return g_refuseHeap ? nullptr : std::malloc(size != 0 ? size : 1);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace unittest {
namespace {

// Keep the scope down to the call under test, because assertions may allocate too. Scopes must not
// be nested: the inner destructor would lift the refusal for the outer one.
class RefusedHeap {
public:
    RefusedHeap() { g_refuseHeap = true; }
    ~RefusedHeap() { g_refuseHeap = false; }
    RefusedHeap(const RefusedHeap&) = delete;
    RefusedHeap& operator=(const RefusedHeap&) = delete;
};

// Counts calls, not text. The captured notice is traced as a single piece, so each one adds
// exactly 1.
void Count(const TessarinChar*, void* context) {
    ++*static_cast<int*>(context);
}

class Listener : public UnitTest {};

TEST_F(Listener, SwapsWhileEveryAllocationFails) {
    bool refused = false;
    {
        const RefusedHeap heap;
        refused = new (std::nothrow) int(1) == nullptr;
    }
    ASSERT_TRUE(refused) << "the heap was not refused; nothing below would be tested";

    ASSERT_NO_FATAL_FAILURE(ConnectLive());
    int first = 0;
    int second = 0;
    {
        const RefusedHeap heap;
        Tessarin_SetDebugListener(&Count, &first);
    }
    tsim::Fire(Notice(tsim::NoticeKind::Warning, tsim::kWarnImageCaptured));
    EXPECT_EQ(first, 1) << "attached from nothing";
    {
        const RefusedHeap heap;
        Tessarin_SetDebugListener(&Count, &second);
    }
    tsim::Fire(Notice(tsim::NoticeKind::Warning, tsim::kWarnImageCaptured));
    EXPECT_EQ(first, 1) << "the replaced listener is not called again";
    EXPECT_EQ(second, 1) << "the new one is";
    {
        const RefusedHeap heap;
        Tessarin_SetDebugListener(nullptr, nullptr);
    }
    tsim::Fire(Notice(tsim::NoticeKind::Warning, tsim::kWarnImageCaptured));
    EXPECT_EQ(second, 1) << "detached";
}

} // namespace
} // namespace unittest
#endif
