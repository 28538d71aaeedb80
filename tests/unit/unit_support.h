// Shared by the behaviour tests: a fixture that also checks nothing the SDK
// handed out outlives a test, and readers for the simulator's call log.
#pragma once

#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace unittest {

using testsupport::WString;

class UnitTest : public testsupport::SimFixture {
protected:
    void TearDown() override;

    // Initialise and connect to the first camera; the call log starts after it.
    void ConnectLive();
    // The same, after a reset to `scenario`.
    void ConnectLiveOn(const tsim::Scenario& scenario);
    // The device handle the last successful Connect wrote, in the log or before ConnectLive cleared it.
    std::int64_t LastHandle() const;

private:
    std::int64_t connectedHandle_ = 0;
};

// The scenario with one camera per model name, in that order.
tsim::Scenario Cameras(const std::vector<const char*>& models);

nlohmann::json Args(const tsim::Call& call);
std::vector<tsim::Call> CallsOf(tsim::Op op);

// One call as "+<ms since t0> <op> <the args that matter for it>", for comparing
// whole sequences: SetDeviceProperty code,value,type; SendCommand command,param.
std::string Brief(const tsim::Call& call, std::uint64_t t0);
std::vector<std::string> BriefLog(std::uint64_t t0);

tsim::Notice Notice(tsim::NoticeKind kind, std::uint32_t code = 0);
tsim::Notice FileNotice(tsim::NoticeKind kind, std::uint32_t code, const char* file /* null: a null name */);

using testsupport::TempDir;

} // namespace unittest
