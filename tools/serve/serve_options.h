// The serve verb's options as given.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace serve {

struct ServeArgs {
    std::string listen;
    std::string saveDir = "photos";
    std::string tokenFile;
    std::string compat;
};

inline void DeclareServeOptions(CLI::App& command, ServeArgs& args) {
    command
        .add_option("--listen", args.listen, "Address and port to listen on (default 127.0.0.1:8080; port 0: any free)")
        ->type_name("ADDR:PORT");
    command.add_option("--save-dir", args.saveDir, "Folder for the pictures, created when missing (default ./photos)")
        ->type_name("DIR");
    command
        .add_option("--token-file", args.tokenFile,
                    "File holding the token every request must carry (default: none on loopback, else a random one, "
                    "printed once)")
        ->type_name("FILE");
    command.add_option("--compat", args.compat, "Also answer digiCamControl's still-capture requests (port 5513)")
        ->type_name("digicamcontrol");
}

} // namespace serve
