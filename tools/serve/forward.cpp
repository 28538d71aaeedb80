// The tool's serve verb. The server links cpp-httplib, which a release's tool
// must not need, so it lives in tessarin-serve beside this program; this verb
// hands that program this very command line before anything else is done.
#include "tools/failure.h"
#include "tools/serve/serve_options.h"
#include "tools/text.h"
#include "tools/verbs/verbs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace cli {
namespace {

namespace fs = std::filesystem;

// This process's own arguments, as the system keeps them.
std::vector<std::string> OwnArguments() {
    std::string all;
    if (std::FILE* file = std::fopen("/proc/self/cmdline", "rb")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            all.append(buffer, n);
        }
        std::fclose(file);
    }
    std::vector<std::string> out;
    for (std::size_t at = 0; at < all.size();) {
        const auto end = std::min(all.find('\0', at), all.size());
        out.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

class ForwardVerb final : public Verb {
public:
    void Options(CLI::App& command) override { serve::DeclareServeOptions(command, args_); }

    // Runs tessarin-serve in this process's place; returns only by throwing.
    void Prepare() override {
        std::error_code ec;
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        std::vector<std::string> args = OwnArguments();
        if (ec || args.empty()) {
            throw host::Failure(host::FailureKind::Io, "cannot tell this program's folder or arguments");
        }
        const fs::path server = self.parent_path() / "tessarin-serve";
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        std::fflush(stdout);
        std::fflush(stderr);
        ::execv(server.c_str(), argv.data());
        const int error = errno;
        if (error == ENOENT) {
            throw host::Failure(host::FailureKind::Io,
                                "serve runs tessarin-serve, which this installation lacks (not in " +
                                    host::PathUtf8(self.parent_path()) + ")");
        }
        throw host::Failure(host::FailureKind::Io,
                            "cannot run " + host::PathUtf8(server) + ": " + std::strerror(error));
    }

    int Run(Context&) override { return host::kExitCamera; } // not reached

private:
    serve::ServeArgs args_;
};

} // namespace

std::unique_ptr<Verb> MakeServeVerb() {
    return std::make_unique<ForwardVerb>();
}

} // namespace cli
