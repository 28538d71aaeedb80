#include "tools/answer.h"
#include "tools/serve/assets.h"
#include "tools/serve/pictures.h"
#include "tools/serve/routes.h"
#include "tools/text.h"

#include <httplib.h>

#include <cmath>
#include <initializer_list>
#include <string_view>

namespace serve {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kIsoLimit = 0xFFFFFF; // the camera takes 24 bits, all ones excluded
constexpr double kMaxTimeoutSeconds = 300;
constexpr double kDefaultTimeoutSeconds = 15;
constexpr auto kKeepAlive = 15s;

constexpr const char* kPagePolicy = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                                    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The JSON object an action was sent, or nothing with res holding the refusal.
std::optional<Json> ActionBody(const httplib::Request& req, httplib::Response& res) {
    const std::string type = req.get_header_value("Content-Type");
    if (type != "application/json" && !type.starts_with("application/json;")) {
        Refuse(res, 415, "actions take a JSON body (Content-Type: application/json)");
        return std::nullopt;
    }
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        Refuse(res, 400, "the body must be one JSON object");
        return std::nullopt;
    }
    return body;
}

// Catches typing errors in field names.
bool OnlyFields(const Json& body, std::initializer_list<std::string_view> fields, const std::string& action,
                httplib::Response& res) {
    for (const auto& [name, value] : body.items()) {
        bool known = false;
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

void Shoot(Routes& routes, const Json& body, httplib::Response& res) {
    if (!OnlyFields(body, {"mf", "timeout"}, "shoot", res)) {
        return;
    }
    const Json mf = body.value("mf", Json(false));
    const Json timeout = body.value("timeout", Json(kDefaultTimeoutSeconds));
    if (!mf.is_boolean()) {
        return Refuse(res, 400, "mf must be true or false");
    }
    if (!timeout.is_number() || !(timeout.get<double>() > 0) || timeout.get<double>() > kMaxTimeoutSeconds) {
        return Refuse(res, 400, "timeout must be a number of seconds above 0 to 300");
    }
    const auto wait = std::chrono::milliseconds(std::llround(timeout.get<double>() * 1000));
    Send(res, routes.camera.Shoot(mf.get<bool>(), wait));
}

void Set(Routes& routes, const Json& body, httplib::Response& res) {
    if (!OnlyFields(body, {"iso", "focus"}, "set", res)) {
        return;
    }
    if (body.size() != 1) {
        return Refuse(res, 400, "set takes one of iso or focus");
    }
    if (body.contains("iso")) {
        const Json& iso = body["iso"];
        if (!iso.is_number_integer() || iso.get<std::int64_t>() < 1 || iso.get<std::int64_t>() >= kIsoLimit) {
            return Refuse(res, 400, "ISO must be a whole number from 1 to 16777214, not " + iso.dump());
        }
        return Send(res, routes.camera.SetIso(iso.get<std::uint32_t>()));
    }
    const Json& focus = body["focus"];
    if (focus != "af" && focus != "mf") {
        return Refuse(res, 400, "focus mode must be af or mf, not " + focus.dump());
    }
    Send(res, routes.camera.SetFocus(focus == "af" ? 1 : 0));
}

void Action(Routes& routes, const httplib::Request& req, httplib::Response& res) {
    const std::string action = req.matches[1];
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
        Send(res, routes.camera.FocusPulse());
    }
}

void Events(Routes& routes, httplib::Response& res) {
    auto stream = routes.session.OpenStream();
    if (!stream) {
        return Refuse(res, 503,
                      routes.session.Closed()
                          ? "the server is stopping"
                          : "too many event streams (at most " + std::to_string(Session::kMaxStreams) + ")",
                      "refused");
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider("text/event-stream", [stream](std::size_t, httplib::DataSink& sink) {
        const auto text = stream->Next(std::chrono::duration_cast<std::chrono::milliseconds>(kKeepAlive));
        if (!text) {
            sink.done();
            return true;
        }
        return sink.write(text->data(), text->size());
    });
}

} // namespace

void Send(httplib::Response& res, const Answer& answer) {
    res.status = answer.status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(host::Line(answer.body), "application/json");
}

void AddPage(httplib::Server& server, Routes& routes) {
    for (std::size_t i = 0; i < kAssetCount; ++i) {
        const Asset& asset = kAssets[i];
        server.Get(asset.path, [&routes, &asset](const httplib::Request& req, httplib::Response& res) {
            if (routes.options.compat && CompatRequest(req)) {
                return AnswerCompat(routes, req, res);
            }
            res.set_header("Cache-Control", "no-cache");
            res.set_header("Content-Security-Policy", kPagePolicy);
            res.set_content(asset.body, asset.type);
        });
    }
}

void AddApi(httplib::Server& server, Routes& routes) {
    server.Get("/api/status", [&routes](const httplib::Request&, httplib::Response& res) {
        Send(res, {200, host::Answer(routes.session.StatusJson())});
    });
    server.Get("/api/files", [&routes](const httplib::Request&, httplib::Response& res) {
        Send(res, {200, host::Answer(routes.session.FilesJson())});
    });
    server.Get("/api/get",
               [&routes](const httplib::Request&, httplib::Response& res) { Send(res, routes.camera.Get()); });
    server.Get("/api/events", [&routes](const httplib::Request&, httplib::Response& res) { Events(routes, res); });
    server.Get("/api/(shoot|focus|set)", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Allow", "POST");
        Refuse(res, 405, "actions are POST requests with a JSON body");
    });
    server.Post("/api/(.*)",
                [&routes](const httplib::Request& req, httplib::Response& res) { Action(routes, req, res); });
    server.Get("/pictures/(.*)", [&routes](const httplib::Request& req, httplib::Response& res) {
        ServePicture(routes.session, req.matches[1], res);
    });
}

} // namespace serve
