// A test on the simulated camera under the virtual clock, with the library
// back in its load-time state before and after, and no misuse of the SDK.
#pragma once

#include "tests/support/misuse_check.h"
#include "tests/support/sim_print.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wide.h"

#include <tessarin.h>
#include <tessarin_sim/control.h>

#include <gtest/gtest.h>

namespace testsupport {

class SimFixture : public ::testing::Test {
protected:
    void SetUp() override {
        tsim::ClearMisuses();
        Reset(tsim::Scenario{});
    }
    void TearDown() override {
        Sony_Release();
        ExpectNoMisuse();
    }

    // Back to a fresh library on `scenario`, with an empty call log.
    void Reset(const tsim::Scenario& scenario) {
        Sony_Release();
        tsim::UseVirtualClock(true);
        tsim::Configure(scenario);
    }

    // Initialise and connect to the first camera; the call log starts after it.
    void ConnectLive() {
        ASSERT_TRUE(Sony_Initialize());
        ASSERT_TRUE(Sony_ConnectFirstCamera());
        tsim::ClearCalls();
    }

    // Nothing the SDK handed out is still held.
    static void ExpectNothingHeld() { EXPECT_EQ(tsim::LiveObjects(), tsim::Live{}); }
    // What a call obtains and gives back before it returns: camera lists, property arrays and objects.
    static void ExpectNoTransientObjects() {
        const tsim::Live l = tsim::LiveObjects();
        EXPECT_EQ(l.cameraLists, 0);
        EXPECT_EQ(l.propertyArrays, 0);
        EXPECT_EQ(l.propertyObjects, 0);
    }

    static std::vector<tsim::Op> Ops() {
        std::vector<tsim::Op> ops;
        for (const auto& call : tsim::Calls()) {
            ops.push_back(call.op);
        }
        return ops;
    }
};

} // namespace testsupport
