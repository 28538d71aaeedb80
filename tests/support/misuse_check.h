// The check every fixture on the simulator makes after its test: nothing the
// SDK handed out was used wrongly (an index past a list's end, a use after a
// release, a double release, an object it did not make).
#pragma once

#include <tessarin_sim/control.h>

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// Fails the running test for the misuses seen since the last check, and forgets them.
inline void ExpectNoMisuse() {
    const std::size_t count = tsim::MisuseCount();
    std::string lines;
    for (const auto& m : tsim::Misuses()) {
        lines += "\n  " + std::string(tsim::MisuseKindName(m.kind)) + ": " + m.what;
    }
    EXPECT_EQ(count, 0U) << "misuses of what the simulator handed out:" << lines;
    tsim::ClearMisuses();
}

} // namespace testsupport
