// The shipped libtessarin as a fresh process finds it: nothing connected, both
// counters 0, and the functions that need no SDK answering before
// Sony_Initialize. A process of its own, because every other test starts by
// releasing the library, which would hide a wrong starting value.
#include <tessarin.h>
#include <tessarin_sim/control.h>

#include <gtest/gtest.h>

namespace {

TEST(FreshModule, StartsZeroedAndAnswersBeforeInitialize) {
    EXPECT_FALSE(Sony_IsConnected());
    EXPECT_EQ(Sony_GetCapturedCount(), 0);
    EXPECT_EQ(Sony_GetDownloadCount(), 0);
    Sony_ResetCapturedCount();
    Sony_ResetDownloadCount();
    EXPECT_EQ(Sony_GetCapturedCount(), 0);
    EXPECT_EQ(Sony_GetDownloadCount(), 0);
    // Uninitialised: these fail without asking the SDK, and loading asked it nothing.
    EXPECT_EQ(Sony_GetCameraCount(), -1);
    EXPECT_FALSE(Sony_ConnectFirstCamera());
    Sony_Disconnect();
    EXPECT_TRUE(tsim::Calls().empty());

    ASSERT_TRUE(Sony_Initialize());
    EXPECT_FALSE(Sony_IsConnected());
    EXPECT_EQ(Sony_GetCapturedCount(), 0);
    EXPECT_EQ(Sony_GetDownloadCount(), 0);
    Sony_Release();
}

} // namespace
