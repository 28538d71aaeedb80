// How long the library waits inside its calls, figure for figure as it does.
// A call that ends false only after its whole wait ran out was not confirmed
// in time; one that ends sooner was refused. The host tests measure the
// library against these, so a change on either side shows.
#pragma once

#include <chrono>

namespace host::waits {

using Ms = std::chrono::milliseconds;

// A write (ISO, focus mode) is read back this many times, this far apart.
inline constexpr int kConfirmPolls = 20;
inline constexpr Ms kConfirmPoll{100};
// A connect looks this many times, this far apart, for the camera's word.
inline constexpr int kConnectPolls = 50;
inline constexpr Ms kConnectPoll{100};
// The autofocus half-press is held this long before a shot and for a pulse.
inline constexpr Ms kFocus{500};
// The release button is held down this long, and the half-press kept this
// long after it is lifted.
inline constexpr Ms kReleaseHold{35};
inline constexpr Ms kAfterRelease{1000};

inline constexpr Ms kConfirmWait = kConfirmPolls * kConfirmPoll;
inline constexpr Ms kConnectWait = kConnectPolls * kConnectPoll;

} // namespace host::waits
