// digiCamControl's still-capture subset, as booth software speaks it: GETs of
// "/" with slc/param1/param2 or CMD, answered in plain text.
#include "tools/host/answer.h"
#include "tools/serve/pictures.h"
#include "tools/serve/routes.h"

namespace serve {
namespace {

void Text(Reply& res, int status, const std::string& text) {
    res.status = status;
    res.Header("Cache-Control", "no-store");
    res.Content(text, "text/plain; charset=utf-8");
}

void Outcome(Reply& res, const Answer& answer) {
    if (answer.body.value("ok", false)) {
        return Text(res, 200, "OK");
    }
    Text(res, answer.status, "error: " + answer.body.value("error", std::string("failed")));
}

} // namespace

bool CompatRequest(const Request& req) {
    return req.HasParam("slc") || req.HasParam("CMD");
}

void AnswerCompat(Routes& routes, const Request& req, Reply& res) {
    if (req.HasParam("CMD")) {
        const std::string cmd = req.Param("CMD");
        // Window commands of the original; there is no window here.
        if (cmd == "LiveViewWnd_Show" || cmd == "LiveViewWnd_Hide" || cmd == "All_Minimize") {
            return Text(res, 200, "OK");
        }
        return Text(res, 400, "error: unknown command " + cmd);
    }
    const std::string slc = req.Param("slc");
    const std::string param1 = req.Param("param1");
    const std::string param2 = req.Param("param2");
    if (slc == "set" && param1 == "session.folder") {
        if (param2.empty()) {
            return Text(res, 400, "error: no folder given");
        }
        return Outcome(res, routes.camera.SetSaveDir(param2));
    }
    if (slc == "capture") {
        return Outcome(res, routes.camera.Capture());
    }
    if (slc == "get" && param1 == "lastcaptured") {
        return Text(res, 200, routes.camera.LastCaptured());
    }
    Text(res, 400, "error: not supported: slc=" + slc + " param1=" + param1);
}

bool AnswerCompatPath(Routes& routes, const Request& req, Reply& res) {
    if (req.path.starts_with("/image/")) {
        ServePicture(routes.session, req.path.substr(std::string_view("/image/").size()), res);
    } else if (req.path == "/session.json") {
        const Json files = routes.session.FilesJson();
        res.Header("Cache-Control", "no-store");
        res.Content(host::Line(Json{{"folder", files["save_dir"]}, {"files", files["files"]}}), "application/json");
    } else if (req.path == "/liveview.jpg") {
        Text(res, 404, "error: no live view");
    } else {
        return false;
    }
    return true;
}

} // namespace serve
