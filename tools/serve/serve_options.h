// The serve verb's options as given.
#pragma once

#include "tools/cli/options.h"

#include <string>

namespace serve {

// Holds the options as text, before any check. ServeVerb::Prepare reads an empty listen, tokenFile
// or compat as not given, but refuses an empty saveDir.
struct ServeArgs {
    std::string listen;
    std::string saveDir = "photos";
    std::string tokenFile;
    std::string compat;
};

inline void DeclareServeOptions(cli::OptionSet& options, ServeArgs& args) {
    options.Option("--listen", args.listen, "Address and port to listen on (default 127.0.0.1:8080; port 0: any free)",
                   "ADDR:PORT");
    options.Option("--save-dir", args.saveDir, "Folder for the pictures, created when missing (default ./photos)",
                   "DIR");
    options.Option("--token-file", args.tokenFile,
                   "File holding the token every request must carry (default: none on loopback, else a random one, "
                   "printed once)",
                   "FILE");
    // The port default is not applied here: Prepare chooses it from compat before it parses
    // listen, so the order of the two options does not matter.
    options.Option("--compat", args.compat, "Also answer digiCamControl's still-capture requests (then --listen's port defaults to 5513)",
                   "digicamcontrol");
}

} // namespace serve
