// tessarin doctor: checks a camera SDK library before anything else, without
// loading Tessarin: every entry point Tessarin imports, found or missing; the
// file, its version resource, and whether it is Tessarin's own simulator.
#include "tools/cli/verbs/verbs.h"
#include "tools/host/failure.h"
#include "tools/host/library.h"
#include "tools/host/text.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace cli {
namespace {

class DoctorVerb final : public Verb {
public:
    bool Connects() const override { return false; }
    bool UsesLibrary() const override { return false; }

    // Fields are stored as soon as each check ends, so a throw further down still leaves its JSON
    // answer with the path and version, and with the entry point list once the library has loaded.
    // The version is read before the load, which lets a library that cannot be loaded still report
    // it.
    int Run(Context& ctx) override {
        const auto path = host::ChosenSdkPath();
        ctx.fields["sdk"] = host::PathUtf8(path);
        Say(ctx, "camera SDK: " + host::PathUtf8(path));
        const auto version = host::ReadFileVersion(path);
        ctx.fields["description"] = version ? Json(version->description) : Json(nullptr);
        ctx.fields["version"] = version ? Json(version->version) : Json(nullptr);
        if (version) {
            Say(ctx, "version resource: " + version->description + " " + version->version);
        }
#if defined(_WIN32)
        else if (std::error_code ec; std::filesystem::exists(path, ec)) {
            // Printed when the file exists but gave no version; a missing file is left to the load
            // failure below.
            Say(ctx, "version resource: none (the file does not say its version)");
        }
#endif

        const host::Module sdk(path);
        if (!sdk.Loaded()) {
            throw host::Failure(host::FailureKind::Refused,
                                "cannot load " + host::Quoted(host::PathUtf8(path)) + ": " + sdk.Error() +
                                    " (a 64-bit build for this system, with what it needs beside it? see docs/porting.md)" +
                                    SimulatorHint(path));
        }
        // Either sign is enough: the description in the version resource, or the marker exported
        // by the library, which also answers where no version could be read.
        const bool simulator = (version && version->description == host::kSimulatorDescription) ||
                               sdk.Has(host::kSimulatorMarker);
        ctx.fields["simulator"] = simulator;
        Say(ctx, simulator ? "simulator: yes, Tessarin's own simulated camera SDK (no real camera)"
                           : "simulator: no");

        Json entries = Json::array();
        int missing = 0;
        for (const auto& entry : host::SdkEntryPoints()) {
            const bool found = sdk.Has(entry.name);
            // A missing entry point does not end the loop, so one run names all the gaps before
            // the failure below sums them up.
            missing += found ? 0 : 1;
            entries.push_back({{"name", entry.name}, {"signature", entry.signature}, {"found", found}});
            Say(ctx, std::string(found ? "  found    " : "  MISSING  ") + entry.signature + "  " + entry.name);
        }
        ctx.fields["entryPoints"] = entries;
        ctx.fields["missing"] = missing;
        const auto total = host::SdkEntryPoints().size();
        if (missing > 0) {
            throw host::Failure(host::FailureKind::Refused,
                                std::to_string(missing) + " of the " + std::to_string(total) +
                                    " SDK entry points Tessarin needs are missing: this SDK build's declarations "
                                    "differ from Tessarin's: see docs/porting.md");
        }
        Say(ctx, "all " + std::to_string(total) + " SDK entry points Tessarin needs are there");
        return host::kExitOk;
    }

private:
    // The Windows archive keeps its simulator out of bin\, so the default finds nothing there.
    static std::string SimulatorHint(const std::filesystem::path& path) {
        // The error_code forms of exists do not throw on a filesystem error, so looking for a hint
        // cannot replace the load failure being reported.
        std::error_code ec;
        // Goes up two levels from the library: root/bin/name leads to root/simulator/name.
        const auto simulator = path.parent_path().parent_path() / "simulator" / host::SdkFileName();
        // The hint needs all three: the default path was used, nothing is there, and the simulator
        // is. A library that exists but fails to load gets the plain load error.
        if (path != host::DefaultSdkPath() || std::filesystem::exists(path, ec) ||
            !std::filesystem::exists(simulator, ec)) {
            return "";
        }
        return "; to check the archive's simulated SDK instead: --sdk " + host::PathUtf8(simulator);
    }

    // Silent with JSON, where stdout carries the answer object alone.
    static void Say(Context& ctx, const std::string& line) {
        if (!ctx.json) {
            ctx.console.Out(line);
        }
    }
};

} // namespace

std::unique_ptr<Verb> MakeDoctorVerb() {
    return std::make_unique<DoctorVerb>();
}

} // namespace cli
