// Why the calling thread's last exported call failed. Every exported function
// ends by saying so, through one of these, on every path.
#pragma once

#include "src/sdk/scrsdk.h"

#include <tessarin.h>

#include <cstdint>

namespace tessarin {

// A call that did what it was asked.
void SucceedCall();
// A failure for `reason`; `sdkCode` only with TESSARIN_FAILURE_SDK_REFUSED.
void FailCall(TessarinFailure reason, SCRSDK::CrError sdkCode = 0);

// The same, as the result the exported function answers with.
template <typename T> T Succeed(T result) {
    SucceedCall();
    return result;
}
template <typename T = bool> T Fail(TessarinFailure reason, T result = T{}) {
    FailCall(reason);
    return result;
}
template <typename T = bool> T Refused(SCRSDK::CrError sdkCode, T result = T{}) {
    FailCall(TESSARIN_FAILURE_SDK_REFUSED, sdkCode);
    return result;
}

} // namespace tessarin
