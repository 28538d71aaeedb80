// Records the library's camera events while in scope, each with what the
// counters read inside the listener and the thread it came on.
#pragma once

#include "tests/support/wide.h"

#include <tessarin.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct SeenEvent {
    std::uint32_t size = 0;
    std::int32_t kind = 0;
    std::int32_t count = 0;
    std::uint32_t code = 0;
    std::optional<std::string> path; // UTF-8; nullopt for a null path
    std::int32_t capturedInListener = 0;
    std::int32_t downloadsInListener = 0;
    std::thread::id thread;
};

class EventCapture {
public:
    EventCapture() { Tessarin_SetEventListener(&EventCapture::OnEvent, this); }
    ~EventCapture() { Tessarin_SetEventListener(nullptr, nullptr); }
    EventCapture(const EventCapture&) = delete;
    EventCapture& operator=(const EventCapture&) = delete;

    std::vector<SeenEvent> Events() const {
        const std::lock_guard lock(mutex_);
        return events_;
    }

    // The event as seen inside the listener, on its thread.
    static SeenEvent Seen(const TessarinEvent* e) {
        return SeenEvent{e->size,
                         e->kind,
                         e->count,
                         e->code,
                         e->path != nullptr ? std::optional<std::string>(Utf8(e->path)) : std::nullopt,
                         Sony_GetCapturedCount(),
                         Sony_GetDownloadCount(),
                         std::this_thread::get_id()};
    }

private:
    static void OnEvent(const TessarinEvent* e, void* context) {
        SeenEvent seen = Seen(e);
        auto* self = static_cast<EventCapture*>(context);
        const std::lock_guard lock(self->mutex_);
        self->events_.push_back(std::move(seen));
    }

    mutable std::mutex mutex_;
    std::vector<SeenEvent> events_;
};

} // namespace testsupport
