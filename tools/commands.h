// The verbs. Arguments are checked (and the save folder made) before anything
// touches the camera, so bad usage costs no connect.
#pragma once

#include "camera.h"
#include "console.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace cli {

struct Context {
    Console& console;
    TraceTap& trace;
    bool json = false;
};

struct ShootPlan {
    int count = 1;
    double interval_s = 0;
    double timeout_s = 15;
    bool manual_focus = false;
    std::filesystem::path shown_dir; // as the user wrote it
    std::filesystem::path dir;       // absolute
};
// Throws Failure(kExitUsage) naming the fault.
ShootPlan plan_shoot(const std::string& count, const std::string& interval, const std::string& timeout, bool mf,
                     const std::string& save_dir);

enum class Property { Aperture, Shutter, Iso, Focus };
std::vector<Property> plan_get(const std::vector<std::string>& names);
std::uint32_t plan_iso(const std::string& value);
std::int32_t plan_focus_mode(const std::string& value); // 1 af, 0 mf

int run_list(Context& ctx);
int run_shoot(Context& ctx, const ShootPlan& plan);
int run_focus(Context& ctx);
int run_get(Context& ctx, const std::vector<Property>& properties);
int run_set_iso(Context& ctx, std::uint32_t iso);
int run_set_focus(Context& ctx, std::int32_t mode);
int run_status(Context& ctx);

} // namespace cli
