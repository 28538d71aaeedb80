// The serve verb: its options, checked, and its address bound, before the camera is touched.
#include "tools/cli/verbs/verbs.h"
#include "tools/host/failure.h"
#include "tools/host/save_folder.h"
#include "tools/host/text.h"
#include "tools/serve/guard.h"
#include "tools/serve/http.h"
#include "tools/serve/serve_options.h"
#include "tools/serve/server.h"

#include <fstream>
#include <memory>
#include <sstream>

namespace cli {
namespace {

// Prepare fills options_ and server_ from args_, and Run uses both, so Prepare must have succeeded
// before Run is called.
class ServeVerb final : public Verb {
public:
    void Options(OptionSet& options) override { serve::DeclareServeOptions(options, args_); }

    bool Answers() const override { return false; } // over HTTP

    void Prepare() override {
        if (!args_.compat.empty() && args_.compat != "digicamcontrol") {
            throw host::Failure(host::FailureKind::Usage,
                                "--compat knows only digicamcontrol, not " + host::Quoted(args_.compat));
        }
        options_.compat = !args_.compat.empty();
        // The port used when --listen names none, so it has to be settled before the address is
        // parsed.
        const int port = options_.compat ? serve::kCompatPort : serve::kDefaultPort;
        const auto address = serve::ParseListen(args_.listen.empty() ? "127.0.0.1" : args_.listen, port);
        if (!address) {
            throw host::Failure(host::FailureKind::Usage,
                                "--listen must be ADDR:PORT (127.0.0.1:8080, [::1]:8080), not " +
                                    host::Quoted(args_.listen));
        }
        options_.host = address->host;
        options_.port = address->port;
        options_.loopback = address->loopback;
        // With this check passed, compat mode has an empty token: no file was given, and the
        // random token below is made only for an address that is not loopback.
        if (options_.compat && (!options_.loopback || !args_.tokenFile.empty())) {
            throw host::Failure(host::FailureKind::Usage,
                                "--compat digicamcontrol listens on a loopback address only, without a token");
        }
        // A token file wins on any address. Without one, a loopback address leaves the token
        // empty, and any other address gets a random token that Serve prints.
        if (!args_.tokenFile.empty()) {
            options_.token = ReadToken(args_.tokenFile);
        } else if (!options_.loopback) {
            options_.token = serve::RandomToken();
            options_.tokenPrinted = true;
        }
        if (args_.saveDir.empty()) {
            throw host::Failure(host::FailureKind::Usage, "--save-dir must not be empty");
        }
        // Comes after the option checks above, so an option they refuse leaves no new folder
        // behind.
        options_.saveDir = host::CreateSaveFolder(args_.saveDir);
        serve::Limits limits;
        limits.body = serve::kMaxBody;
        // Binding here makes an address already in use fail before the camera is touched.
        server_ = std::make_unique<serve::HttpServer>(options_.host, options_.port, limits);
    }

    int Run(Context& ctx) override {
        // Filled in here because Prepare has no Context to take the model from.
        options_.model = ctx.camera.model;
        return serve::Serve(options_, *server_, ctx.console);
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
        // Only line ends at the very end are dropped: "abc\r\n" gives "abc", while "abc \n" keeps
        // its space. A line break further in stays for UsableToken to judge.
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

    serve::ServeArgs args_;
    serve::Options options_;
    std::unique_ptr<serve::HttpServer> server_;
};

} // namespace

std::unique_ptr<Verb> MakeServeVerb() {
    return std::make_unique<ServeVerb>();
}

} // namespace cli
