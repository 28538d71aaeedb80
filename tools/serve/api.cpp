/*
 * Turns HTTP requests into camera and session calls and writes the outcomes as replies. Route
 * hands GET and HEAD to Get, which tries the built-in assets before the API paths, and hands POST
 * under /api/ to Action, which checks the body strictly before the camera is touched. Camera
 * results come back as a Done that may carry a value, a failure or both; Present turns it into an
 * answer and Send writes that out. Quick sorts requests by method, path and options alone, so its
 * list of paths has to keep step with what Get serves.
 */
#include "tools/host/answer.h"
#include "tools/host/operations.h"
#include "tools/host/text.h"
#include "tools/serve/assets.h"
#include "tools/serve/pictures.h"
#include "tools/serve/routes.h"

#include <cmath>
#include <initializer_list>
#include <string_view>

namespace serve {
namespace {

using namespace std::chrono_literals;

// Shoot's refusal text spells out 300, so the two change together.
constexpr double kMaxTimeoutSeconds = 300;
constexpr double kDefaultTimeoutSeconds = 15;
constexpr auto kKeepAlive = 15s;
constexpr auto kPeerCheck = 1000ms;

// Under this policy the browser ignores inline scripts and styles, so the page has to load both
// from its own origin.
constexpr const char* kPagePolicy = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                                    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The JSON object an action was sent, or nothing with res holding the refusal.
std::optional<Json> ActionBody(const Request& req, Reply& res) {
    const std::string type = req.Header("Content-Type");
    // The semicolon is part of the prefix so that parameters pass but longer type names do not:
    // "application/json; charset=utf-8" is taken, "application/jsonp" is refused.
    if (type != "application/json" && !type.starts_with("application/json;")) {
        Refuse(res, 415, "actions take a JSON body (Content-Type: application/json)");
        return std::nullopt;
    }
    // With exceptions turned off, malformed or empty text yields a discarded value, which the next
    // check refuses along with arrays and plain values.
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        Refuse(res, 400, "the body must be one JSON object");
        return std::nullopt;
    }
    return body;
}

// Catches typing errors in field names.
bool OnlyFields(const Json& body, std::initializer_list<std::string_view> fields, const std::string& action,
                Reply& res) {
    for (const auto& [name, value] : body.items()) {
        bool known = false;
        // Built again for each body field. The inner loop does not stop at a match, so the list is
        // complete whenever a refusal needs it: "mf, timeout" for shoot, empty for focus.
        std::string list;
        for (const auto field : fields) {
            known = known || name == field;
            list += (list.empty() ? "" : ", ") + std::string(field);
        }
        if (!known) {
            Refuse(res, 400,
                   "unknown field " + host::Quoted(name) + " for " + action +
                       (list.empty() ? " (it takes none)" : " (" + list + ")"));
            return false;
        }
    }
    return true;
}

void Shoot(Routes& routes, const Json& body, Reply& res) {
    if (!OnlyFields(body, {"mf", "timeout"}, "shoot", res)) {
        return;
    }
    // The defaults apply only to absent fields. A field that is present keeps its JSON type, so an
    // explicit null is refused below rather than replaced.
    const Json mf = body.value("mf", Json(false));
    const Json timeout = body.value("timeout", Json(kDefaultTimeoutSeconds));
    if (!mf.is_boolean()) {
        return Refuse(res, 400, "mf must be true or false");
    }
    // The type is tested first because get<double> throws on a non-number. Zero is refused and
    // exactly 300 is accepted.
    if (!timeout.is_number() || !(timeout.get<double>() > 0) || timeout.get<double>() > kMaxTimeoutSeconds) {
        return Refuse(res, 400, "timeout must be a number of seconds above 0 to 300");
    }
    // Rounded to the nearest millisecond: 2.5 becomes 2500, while 0.0004 becomes a zero wait.
    const auto wait = std::chrono::milliseconds(std::llround(timeout.get<double>() * 1000));
    const auto done = routes.camera.Shoot(mf.get<bool>(), wait);
    Json fields = Json::object();
    // Camera::Shoot fills the value even when the picture did not arrive, so a timed-out shot
    // still passes on its save_dir, with an empty files list.
    if (done.value) {
        fields = {{"save_dir", host::PathUtf8(done.value->saveDir)}, {"files", done.value->files}};
    }
    Send(res, Present(done, fields));
}

void SendWrite(Reply& res, const Done<host::Write>& done) {
    Send(res, Present(done, done.value ? host::WriteFields(*done.value) : Json::object()));
}

void Set(Routes& routes, const Json& body, Reply& res) {
    if (!OnlyFields(body, {"iso", "focus"}, "set", res)) {
        return;
    }
    // Refuses both {} and a body with both fields. The code below relies on it: without iso, focus
    // must be there, and indexing a const object by a missing key is undefined.
    if (body.size() != 1) {
        return Refuse(res, 400, "set takes one of iso or focus");
    }
    if (body.contains("iso")) {
        const Json& iso = body["iso"];
        // Only JSON integers reach IsoValue; 400.0 and "400" count as faults, quoted back as they
        // were sent.
        const auto value = iso.is_number_integer() ? host::IsoValue(iso.get<std::int64_t>()) : std::nullopt;
        if (!value) {
            return Refuse(res, 400, host::IsoFault(iso.dump()));
        }
        return SendWrite(res, routes.camera.SetIso(*value));
    }
    const Json& focus = body["focus"];
    const auto mode = focus.is_string() ? host::ParseFocusMode(focus.get<std::string>()) : std::nullopt;
    if (!mode) {
        return Refuse(res, 400, host::FocusModeFault(focus.dump()));
    }
    SendWrite(res, routes.camera.SetFocus(*mode));
}

void Action(Routes& routes, const std::string& action, const Request& req, Reply& res) {
    // Checked before the body, so a mistyped action is named even if its body is wrong too. It
    // also leaves focus as the only case for the last branch below.
    if (action != "shoot" && action != "focus" && action != "set") {
        return Refuse(res, 400, "unknown action " + host::Quoted(action) + " (shoot, focus, set)");
    }
    const auto body = ActionBody(req, res);
    if (!body) {
        return;
    }
    if (action == "shoot") {
        Shoot(routes, *body, res);
    } else if (action == "set") {
        Set(routes, *body, res);
    } else if (OnlyFields(*body, {}, "focus", res)) {
        // A failed pulse still has a value, false, so focus_pulse is reported beside the failure.
        const auto done = routes.camera.FocusPulse();
        Send(res, Present(done, done.value ? Json{{"focus_pulse", *done.value}} : Json::object()));
    }
}

void Events(Routes& routes, Reply& res) {
    auto stream = routes.session.OpenStream();
    if (!stream) {
        return Refuse(res, 503,
                      routes.session.Closed()
                          ? "the server is stopping"
                          : "too many event streams (at most " + std::to_string(Session::kMaxStreams) + ")",
                      "refused");
    }
    res.Header("Cache-Control", "no-store");
    res.type = "text/event-stream";
    // The lambda shares ownership of the stream and is mutable because quietSince must carry over
    // from one call to the next. An empty string means nothing to send yet; nullopt is passed on
    // unchanged.
    res.stream = [stream, quietSince = std::chrono::steady_clock::now()]() mutable -> std::optional<std::string> {
        auto text = stream->Next(kPeerCheck);
        const auto now = std::chrono::steady_clock::now();
        if (text && text->empty() && now - quietSince >= kKeepAlive) {
            text = ":\n\n"; // a comment keeps the stream alive through proxies
        }
        // Runs after the keep-alive is filled in, so that comment also restarts the 15 seconds of
        // quiet.
        if (text && !text->empty()) {
            quietSince = now;
        }
        return text;
    };
}

bool Page(Routes& routes, const Request& req, Reply& res) {
    for (std::size_t i = 0; i < kAssetCount; ++i) {
        const Asset& asset = kAssets[i];
        if (req.path != asset.path) {
            continue;
        }
        // Must come before the page is served, since both kinds of request share the path "/".
        if (CompatRequest(req) && req.path == "/") {
            if (routes.options.compat) {
                AnswerCompat(routes, req, res);
            } else {
                // Not the page with 200: a booth program pointed here would take that for success.
                res.status = 400;
                res.Header("Cache-Control", "no-store");
                res.Content("error: digiCamControl's requests are answered only with --compat digicamcontrol",
                            "text/plain; charset=utf-8");
            }
            return true;
        }
        // The browser may keep a copy but has to revalidate it before each use.
        res.Header("Cache-Control", "no-cache");
        res.Header("Content-Security-Policy", kPagePolicy);
        res.Content(asset.body, asset.type);
        return true;
    }
    return false;
}

// Returns false only when nothing was written to res, which lets Route go on to its 404.
bool Get(Routes& routes, const Request& req, Reply& res) {
    const std::string& path = req.path;
    if (Page(routes, req, res)) {
        return true;
    }
    if (path == "/api/status") {
        Send(res, {200, host::Answer(routes.session.StatusJson())});
    } else if (path == "/api/files") {
        Send(res, {200, host::Answer(routes.session.FilesJson())});
    } else if (path == "/api/get") {
        const auto done = routes.camera.Get();
        // Camera::Get gives its readings along with a failure when some properties came back null,
        // so partial settings are passed on too.
        Send(res, Present(done, done.value.value_or(Json::object())));
    } else if (path == "/api/events") {
        Events(routes, res);
    } else if (path == "/api/shoot" || path == "/api/focus" || path == "/api/set") {
        // Without this branch a GET on an action would end as a 404, hiding that the path exists
        // for POST.
        res.Header("Allow", "POST");
        Refuse(res, 405, "actions are POST requests with a JSON body");
    } else if (path.starts_with("/pictures/")) {
        ServePicture(routes.session, path.substr(std::string_view("/pictures/").size()), res);
    } else {
        return routes.options.compat && AnswerCompatPath(routes, req, res);
    }
    return true;
}

} // namespace

bool Quick(const Options& options, const Request& req) {
    if (req.method != "GET" && req.method != "HEAD") {
        return false;
    }
    const std::string& path = req.path;
    if (path == "/api/status" || path == "/api/files" || (options.compat && path == "/session.json")) {
        return true;
    }
    if (CompatRequest(req)) {
        // With compat off, "/" counts as quick because Page then answers it with a fixed refusal.
        return path == "/" && (!options.compat || QuickCompat(req));
    }
    for (std::size_t i = 0; i < kAssetCount; ++i) {
        if (path == kAssets[i].path) {
            return true;
        }
    }
    return false;
}

void Route(Routes& routes, const Request& req, Reply& res) {
    const bool get = req.method == "GET" || req.method == "HEAD";
    if (get && Get(routes, req, res)) {
        return;
    }
    // Any /api/ path is taken as an action name here, so POST /api/status gets a 400 for an
    // unknown action, not a 404.
    if (req.method == "POST" && req.path.starts_with("/api/")) {
        return Action(routes, req.path.substr(std::string_view("/api/").size()), req, res);
    }
    Refuse(res, 404, "nothing at " + req.path);
}

int HttpStatus(host::FailureKind kind) {
    using host::FailureKind;
    switch (kind) {
    case FailureKind::Usage:
        return 400;
    case FailureKind::NotConnected:
    case FailureKind::NoCamera:
    case FailureKind::NoSuchModel:
        return 409;
    case FailureKind::Refused:
        return 502;
    case FailureKind::Timeout:
        return 504;
    case FailureKind::Io:
        return 500;
    case FailureKind::Interrupted:
        return 503;
    }
    // Reached only by a value outside the enumerators; with no default label, compilers can warn
    // when a new kind lacks a case.
    return 500;
}

void Send(Reply& res, const Answer& answer) {
    res.status = answer.status;
    res.Header("Cache-Control", "no-store");
    res.Content(host::Line(answer.body), "application/json");
}

} // namespace serve
