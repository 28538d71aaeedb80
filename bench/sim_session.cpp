/*
 * Sets the library up on a simulated scenario for the lifetime of one object. The constructor
 * releases it, configures the simulator, initialises and, if asked, connects and sets a save
 * folder. Each early return on failure leaves ok_ false, so callers check Ok() before measuring.
 */
#include "bench/sim_session.h"

#include <tessarin.h>

#include <random>
#include <string>
#include <system_error>

namespace bench {

tsim::Scenario FastScenario() {
    tsim::Scenario s;
    s.timing.connectMs = 0;
    s.timing.propertyMs = 5;
    return s;
}

SimSession::SimSession(const tsim::Scenario& scenario, bool connect) {
    Sony_Release();
    tsim::UseVirtualClock(false);
    tsim::Configure(scenario);
    if (!Sony_Initialize()) {
        return;
    }
    if (!connect) {
        ok_ = true;
        return;
    }
    if (!Sony_ConnectFirstCamera()) {
        return;
    }
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    if (ec) {
        return;
    }
    std::random_device random;
    for (int tries = 0; tries < 10 && folder_.empty(); ++tries) {
        auto candidate = base / ("tessarin-bench-" + std::to_string(random()));
        // Returns false for a name that already exists, so a clash draws another number and the
        // destructor deletes only a folder created here.
        if (std::filesystem::create_directory(candidate, ec)) {
            folder_ = std::move(candidate);
        }
    }
    if (folder_.empty()) {
        return;
    }
#if defined(_WIN32)
    const std::wstring path = folder_.wstring();
#else
    const std::u16string path = folder_.u16string();
#endif
    // Comes after the connect, because each connect starts from the library's default folder.
    ok_ = Sony_SetSavePath(path.c_str());
}

SimSession::~SimSession() {
    Sony_Release();
    if (!folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
}

} // namespace bench
