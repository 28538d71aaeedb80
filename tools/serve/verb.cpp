// The serve verb: its options, checked before the camera is touched.
#include "failure.h"
#include "guard.h"
#include "save_folder.h"
#include "server.h"
#include "text.h"
#include "verbs/verbs.h"

#include <CLI/CLI.hpp>

#include <fstream>
#include <sstream>

namespace cli {
namespace {

class ServeVerb final : public Verb {
public:
    void Options(CLI::App& command) override {
        command
            .add_option("--listen", listen_, "Address and port to listen on (default 127.0.0.1:8080; port 0: any free)")
            ->type_name("ADDR:PORT");
        command.add_option("--save-dir", saveDir_, "Folder for the pictures, created when missing (default ./photos)")
            ->type_name("DIR");
        command
            .add_option("--token-file", tokenFile_,
                        "File holding the token every request must carry (default: none on loopback, else a random "
                        "one, printed once)")
            ->type_name("FILE");
        command.add_option("--compat", compat_, "Also answer digiCamControl's still-capture requests (port 5513)")
            ->type_name("digicamcontrol");
    }

    bool Answers() const override { return false; } // over HTTP

    void Prepare() override {
        if (!compat_.empty() && compat_ != "digicamcontrol") {
            throw host::Failure(host::FailureKind::Usage,
                                "--compat knows only digicamcontrol, not " + host::Quoted(compat_));
        }
        options_.compat = !compat_.empty();
        const int port = options_.compat ? serve::kCompatPort : serve::kDefaultPort;
        const auto address = serve::ParseListen(listen_.empty() ? "127.0.0.1" : listen_, port);
        if (!address) {
            throw host::Failure(host::FailureKind::Usage,
                                "--listen must be ADDR:PORT (127.0.0.1:8080, [::1]:8080), not " +
                                    host::Quoted(listen_));
        }
        options_.host = address->host;
        options_.port = address->port;
        options_.loopback = address->loopback;
        if (options_.compat && (!options_.loopback || !tokenFile_.empty())) {
            throw host::Failure(host::FailureKind::Usage,
                                "--compat digicamcontrol listens on a loopback address only, without a token");
        }
        if (!tokenFile_.empty()) {
            options_.token = ReadToken(tokenFile_);
        } else if (!options_.loopback) {
            options_.token = serve::RandomToken();
            options_.tokenPrinted = true;
        }
        if (saveDir_.empty()) {
            throw host::Failure(host::FailureKind::Usage, "--save-dir must not be empty");
        }
        options_.saveDir = host::CreateSaveFolder(saveDir_);
    }

    int Run(Context& ctx) override {
        options_.model = ctx.model;
        return serve::Serve(options_, ctx.console);
    }

private:
    static std::string ReadToken(const std::string& path) {
        std::ifstream in(host::PathFromUtf8(path), std::ios::binary);
        if (!in.is_open()) {
            throw host::Failure(host::FailureKind::Usage, "cannot read the token file " + host::Quoted(path));
        }
        std::stringstream text;
        text << in.rdbuf();
        std::string token = text.str();
        while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) {
            token.pop_back();
        }
        if (!serve::UsableToken(token)) {
            throw host::Failure(host::FailureKind::Usage,
                                "the token file " + host::Quoted(path) +
                                    " must hold one line of visible ASCII without ; , \" or \\");
        }
        return token;
    }

    std::string listen_;
    std::string saveDir_ = "photos";
    std::string tokenFile_;
    std::string compat_;
    serve::Options options_;
};

} // namespace

std::unique_ptr<Verb> MakeServeVerb() {
    return std::make_unique<ServeVerb>();
}

} // namespace cli
