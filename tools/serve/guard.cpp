/*
 * Parses the address to listen on and decides whether a request may go on to a handler. Admit runs
 * its checks in a fixed order, from the number of headers over the Host name and the token to the
 * request's origin, and the first that fails writes the whole answer into the reply. The token may
 * come in a bearer header, in a cookie, or in the query of a GET of "/", which Admit trades for
 * the cookie. A Guard does not change after its construction.
 */
#include "tools/serve/guard.h"

#include "tools/host/answer.h"
#include "tools/serve/text.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <random>

namespace serve {
namespace {

bool Ipv4(const std::string& text) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(text, ec);
    return !ec && address.is_v4() && text.find_first_not_of("0123456789.") == std::string::npos;
}

// For text that Ipv4 has accepted: without an error code make_address_v4 throws on anything else.
std::uint32_t Ipv4Of(const std::string& text) {
    return boost::asio::ip::make_address_v4(text).to_uint();
}

bool Ipv6(const std::string& text) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(text, ec);
    // A scoped address such as fe80::1%eth0 parses too, but is turned down here.
    return !ec && address.is_v6() && text.find('%') == std::string::npos;
}

bool LoopbackName(const std::string& host) {
    if (Ipv4(host)) {
        return (Ipv4Of(host) >> 24) == 127;
    }
    return host == "localhost" || host == "::1";
}

bool HostName(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(),
                                        [](unsigned char c) { return std::isalnum(c) != 0 || c == '.' || c == '-'; });
}

// The name part of a Host header: "localhost" of "localhost:8080", "::1" of "[::1]:8080".
std::string HostOfHeader(std::string_view value) {
    if (value.starts_with('[')) {
        // A bracket left open gives an empty name, which LoopbackName turns down.
        const auto close = value.find(']');
        return close == std::string_view::npos ? std::string() : Lower(value.substr(1, close - 1));
    }
    return Lower(value.substr(0, value.find(':')));
}

bool SameOriginRequest(const Request& req) {
    const std::string host = req.Header("Host");
    // The expected origin is built from the request's own Host, port included, so a page from
    // another port of this host does not match, nor does an Origin of "null".
    if (req.HasHeader("Origin") && req.Header("Origin") != "http://" + host) {
        return false;
    }
    if (req.HasHeader("Sec-Fetch-Site")) {
        const std::string site = req.Header("Sec-Fetch-Site");
        // Browsers send "none" for a visit the user began, such as a typed address or a bookmark.
        return site == "same-origin" || site == "none";
    }
    // Clients that send neither header, as command-line tools do, pass.
    return true;
}

// Opening the page from a link elsewhere is harmless; anything else from another site is refused.
bool PlainPageVisit(const Request& req) {
    return (req.method == "GET" || req.method == "HEAD") && req.path == "/" && req.query.empty();
}

} // namespace

std::optional<ListenAddress> ParseListen(std::string_view text, int defaultPort) {
    ListenAddress out;
    std::string_view rest;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        out.host = std::string(text.substr(1, close - 1));
        if (!Ipv6(out.host)) {
            return std::nullopt;
        }
        rest = text.substr(close + 1);
    } else {
        const auto colon = text.find(':');
        // Without a colon both searches give npos, so a bare address passes this test.
        if (colon != text.rfind(':')) {
            return std::nullopt; // an IPv6 address needs its brackets
        }
        out.host = std::string(text.substr(0, colon));
        if (!Ipv4(out.host) && !HostName(out.host)) {
            return std::nullopt;
        }
        // The rest keeps its colon, so both branches share the port check below: "localhost:0"
        // leaves ":0".
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    }
    out.port = defaultPort;
    if (!rest.empty()) {
        if (rest.front() != ':' || rest.size() == 1) {
            return std::nullopt;
        }
        rest.remove_prefix(1);
        unsigned value = 0;
        // The number must reach the end of the text, so "80x" is refused; one too large for
        // unsigned comes back as an error.
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        if (ec != std::errc() || end != rest.data() + rest.size() || value > 65535) {
            return std::nullopt;
        }
        out.port = static_cast<int>(value);
    }
    out.loopback = LoopbackName(Lower(out.host));
    return out;
}

bool UsableToken(std::string_view token) {
    return !token.empty() && std::all_of(token.begin(), token.end(), [](unsigned char c) {
        return c > 0x20 && c < 0x7F && c != ';' && c != ',' && c != '"' && c != '\\';
    });
}

std::string RandomToken() {
    std::random_device source;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // Four words of eight digits make the 32; each digit uses up the lowest four bits of its word.
    for (int i = 0; i < 4; ++i) {
        auto word = source();
        for (int j = 0; j < 8; ++j, word >>= 4) {
            out += kDigits[word & 0xF];
        }
    }
    return out;
}

bool SameSecret(std::string_view a, std::string_view b) {
    // The lengths count as a difference of their own, since the padding with zeros below would
    // make a text equal to the same one with zero bytes at its end. There is no early exit:
    // differences gather in diff.
    unsigned diff = a.size() == b.size() ? 0U : 1U;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

bool PlainFileName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") {
        return false;
    }
    // The backslash and the colon are separators on Windows, but refused on every platform.
    return std::none_of(name.begin(), name.end(),
                        [](unsigned char c) { return c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':'; });
}

void Refuse(Reply& res, int status, const std::string& error, const char* kind) {
    HttpServer::Refuse(res, status, error, kind);
}

// Browsers share cookies between the ports of one host, so the port in the cookie's name keeps two
// servers on one machine from overwriting each other's token.
Guard::Guard(std::string token, bool checkHost, int port)
    : token_(std::move(token)), checkHost_(checkHost), cookie_("tessarin_token_" + std::to_string(port)) {}

bool Guard::HasToken(const Request& req) const {
    bool found = false;
    const std::string auth = req.Header("Authorization");
    if (auth.starts_with("Bearer ")) {
        found = SameSecret(auth.substr(7), token_);
    }
    const std::string cookies = req.Header("Cookie");
    for (std::size_t at = 0; at < cookies.size();) {
        auto end = cookies.find(';', at);
        if (end == std::string::npos) {
            end = cookies.size();
        }
        std::string_view pair(cookies.data() + at, end - at);
        while (pair.starts_with(' ')) {
            pair.remove_prefix(1);
        }
        if (pair.starts_with(cookie_ + "=")) {
            // The comparison stands left of the ||, so it runs even after a match, and a stale
            // cookie of the same name does not undo an earlier match.
            found = SameSecret(pair.substr(cookie_.size() + 1), token_) || found;
        }
        at = end + 1;
    }
    return found;
}

bool Guard::Admit(const Request& req, Reply& res) const {
    res.close = true; // a refused request's connection ends with its answer
    // Their bytes are bounded where they are read (kMaxHeaderBytes), their number here.
    if (req.headers.size() > kMaxHeaders) {
        Refuse(res, 413, "the request's headers are too large");
        return false;
    }
    if (checkHost_ && req.HasHeader("Host") && !LoopbackName(HostOfHeader(req.Header("Host")))) {
        // A name that resolves here but is not this machine's own: a page rebinding its name to us.
        Refuse(res, 403, "this server answers only to localhost, 127.0.0.1 and [::1]");
        return false;
    }
    // An empty token switches this check off.
    if (!token_.empty() && !HasToken(req)) {
        if (req.method == "GET" && req.path == "/" && req.HasParam("token") &&
            SameSecret(req.Param("token"), token_)) {
            // The printed link: keep the token in a cookie and drop it from the address bar.
            res.Header("Set-Cookie", cookie_ + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
            res.Header("Location", "/");
            res.status = 303;
            res.Content("", "text/plain; charset=utf-8");
            // False though the visitor is let in: the redirect is the complete answer, and no
            // handler may add to it.
            return false;
        }
        Refuse(res, 401, "a token is needed: open the link printed at start, or send Authorization: Bearer <token>");
        return false;
    }
    if (!PlainPageVisit(req) && !SameOriginRequest(req)) {
        Refuse(res, 403, "refused: the request comes from another site");
        return false;
    }
    res.close = false;
    return true;
}

} // namespace serve
