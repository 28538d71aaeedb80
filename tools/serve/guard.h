// The checks every request passes before it reaches a handler: the number of headers,
// the Host a loopback server answers to, the token, and requests a browser
// marks as coming from another site.
#pragma once

#include "tools/serve/http.h"

#include <optional>
#include <string>
#include <string_view>

namespace serve {

constexpr std::size_t kMaxBody = 64 * 1024;
constexpr std::size_t kMaxHeaders = 64;

struct ListenAddress {
    std::string host;
    int port = 0;
    bool loopback = false;
};

// "127.0.0.1:8080", "[::1]:8080", "0.0.0.0:80", "localhost:0", or an address
// without its port (defaultPort). Nothing else.
std::optional<ListenAddress> ParseListen(std::string_view text, int defaultPort);

// A token as a file may hold it: visible ASCII that a cookie carries as it is.
bool UsableToken(std::string_view token);
// 32 hexadecimal digits from the system's random source.
std::string RandomToken();
// Equal in time that depends on the lengths only.
bool SameSecret(std::string_view a, std::string_view b);

// Whether a file name names a file right inside a folder, and nothing else.
bool PlainFileName(std::string_view name);

class Guard {
public:
    Guard(std::string token, bool checkHost, int port);

    // True when the request may go on; otherwise res holds the refusal, which ends the connection.
    bool Admit(const Request& req, Reply& res) const;

private:
    bool HasToken(const Request& req) const;

    std::string token_;
    bool checkHost_;
    std::string cookie_;
};

// The one-line JSON failure every refusal carries.
void Refuse(Reply& res, int status, const std::string& error, const char* kind = "usage");

} // namespace serve
