// The reason of the last failure, per thread, as errno keeps it.
#include "src/module/failure.h"

namespace tessarin {
namespace {

// Trivial and constant-initialised: no constructor or destructor per thread.
// MinGW's GCC keeps it in emulated TLS: a small block a thread, made at the
// thread's first call and freed when the thread ends.
struct LastFailure {
    std::int32_t reason;
    SCRSDK::CrError sdkCode;
};
constinit thread_local LastFailure g_lastFailure{TESSARIN_FAILURE_NONE, 0};

} // namespace

void SucceedCall() {
    g_lastFailure = LastFailure{TESSARIN_FAILURE_NONE, 0};
}

void FailCall(TessarinFailure reason, SCRSDK::CrError sdkCode) {
    g_lastFailure = LastFailure{reason, reason == TESSARIN_FAILURE_SDK_REFUSED ? sdkCode : 0};
}

} // namespace tessarin

extern "C" TESSARIN_API int32_t TESSARIN_CALL Tessarin_GetLastFailure(void) noexcept {
    return tessarin::g_lastFailure.reason;
}

extern "C" TESSARIN_API uint32_t TESSARIN_CALL Tessarin_GetLastSdkError(void) noexcept {
    return tessarin::g_lastFailure.sdkCode;
}

extern "C" TESSARIN_API const char* TESSARIN_CALL Tessarin_FailureName(int32_t failure) noexcept {
    switch (failure) {
    case TESSARIN_FAILURE_NONE:
        return "none";
    case TESSARIN_FAILURE_NOT_INITIALISED:
        return "not_initialised";
    case TESSARIN_FAILURE_NOT_CONNECTED:
        return "not_connected";
    case TESSARIN_FAILURE_BAD_ARGUMENT:
        return "bad_argument";
    case TESSARIN_FAILURE_NO_SUCH_CAMERA:
        return "no_such_camera";
    case TESSARIN_FAILURE_SDK_REFUSED:
        return "sdk_refused";
    case TESSARIN_FAILURE_NOT_CONFIRMED:
        return "not_confirmed";
    case TESSARIN_FAILURE_NO_CONNECTION_NOTICE:
        return "no_connection_notice";
    default:
        return "unknown";
    }
}
