// digiCamControl's still-capture subset, as booth software speaks it: GETs of
// "/" with slc/param1/param2 or CMD, answered in plain text.
#include "tools/answer.h"
#include "tools/serve/pictures.h"
#include "tools/serve/routes.h"

#include <httplib.h>

namespace serve {
namespace {

void Text(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(text, "text/plain; charset=utf-8");
}

void Reply(httplib::Response& res, const Answer& answer) {
    if (answer.body.value("ok", false)) {
        return Text(res, 200, "OK");
    }
    Text(res, answer.status, "error: " + answer.body.value("error", std::string("failed")));
}

} // namespace

bool CompatRequest(const httplib::Request& req) {
    return req.has_param("slc") || req.has_param("CMD");
}

void AnswerCompat(Routes& routes, const httplib::Request& req, httplib::Response& res) {
    if (req.has_param("CMD")) {
        const std::string cmd = req.get_param_value("CMD");
        // Window commands of the original; there is no window here.
        if (cmd == "LiveViewWnd_Show" || cmd == "LiveViewWnd_Hide" || cmd == "All_Minimize") {
            return Text(res, 200, "OK");
        }
        return Text(res, 400, "error: unknown command " + cmd);
    }
    const std::string slc = req.get_param_value("slc");
    const std::string param1 = req.get_param_value("param1");
    const std::string param2 = req.get_param_value("param2");
    if (slc == "set" && param1 == "session.folder") {
        if (param2.empty()) {
            return Text(res, 400, "error: no folder given");
        }
        return Reply(res, routes.camera.SetSaveDir(param2));
    }
    if (slc == "capture") {
        return Reply(res, routes.camera.Capture());
    }
    if (slc == "get" && param1 == "lastcaptured") {
        return Text(res, 200, routes.camera.LastCaptured());
    }
    Text(res, 400, "error: not supported: slc=" + slc + " param1=" + param1);
}

void AddCompat(httplib::Server& server, Routes& routes) {
    server.Get("/image/(.*)", [&routes](const httplib::Request& req, httplib::Response& res) {
        ServePicture(routes.session, req.matches[1], res);
    });
    server.Get("/session.json", [&routes](const httplib::Request&, httplib::Response& res) {
        const Json files = routes.session.FilesJson();
        res.set_header("Cache-Control", "no-store");
        res.set_content(host::Line(Json{{"folder", files["save_dir"]}, {"files", files["files"]}}), "application/json");
    });
    server.Get("/liveview.jpg",
               [](const httplib::Request&, httplib::Response& res) { Text(res, 404, "error: no live view"); });
}

} // namespace serve
