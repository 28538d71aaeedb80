/*
 * Counts Ctrl-C presses in one process-wide atomic instead of letting them end the process. The
 * handler only adds to the count; ordinary code polls it and turns it into a Failure through
 * StopIfInterrupted. The count stays up until ClearInterrupt or a new InterruptCatcher resets it,
 * so one press keeps stopping later checks.
 */
#include "tools/host/interrupt.h"

#include "tools/host/failure.h"

#include <atomic>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <csignal>
#endif

namespace host {
namespace {

std::atomic<int> g_interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "counted in a signal handler");

#if defined(_WIN32)
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        g_interrupts.fetch_add(1);
        // TRUE marks the event as handled, so the default handler does not end the process; other
        // events are passed on.
        return TRUE;
    }
    return FALSE;
}
#else
struct sigaction g_previous {};

void OnSigint(int) {
    g_interrupts.fetch_add(1);
}
#endif

} // namespace

InterruptCatcher::InterruptCatcher() {
    g_interrupts.store(0);
#if defined(_WIN32)
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    // No SA_RESTART: a read waiting at the prompt returns, so the prompt can start afresh.
    struct sigaction action {};
    action.sa_handler = OnSigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    // Keeps the earlier action so the destructor can put it back.
    sigaction(SIGINT, &action, &g_previous);
#endif
}

InterruptCatcher::~InterruptCatcher() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
#else
    sigaction(SIGINT, &g_previous, nullptr);
#endif
}

bool Interrupted() {
    return g_interrupts.load() > 0;
}

int InterruptCount() {
    return g_interrupts.load();
}

void ClearInterrupt() {
    g_interrupts.store(0);
}

void StopIfInterrupted(const std::string& prefix) {
    if (Interrupted()) {
        throw Failure(FailureKind::Interrupted, prefix + "stopped by Ctrl-C");
    }
}

} // namespace host
