// digiCamControl's still-capture subset, as booth software speaks it: GETs of
// "/" with slc/param1/param2 or CMD, answered in plain text. Keys, command
// names and param1's words are case-insensitive, as digiCamControl reads them.
#include "common/locks.h"
#include "tools/host/answer.h"
#include "tools/host/text.h"
#include "tools/serve/liveview.h"
#include "tools/serve/pictures.h"
#include "tools/serve/routes.h"
#include "tools/serve/text.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace serve {
namespace {

// The first parameter whose key is `lowerKey` in any case.
const std::string* Param(const Request& req, std::string_view lowerKey) {
    // lowerKey has to be in lower case already, since only the request's key is folded. The
    // pointer handed back points into req.params and lives no longer than the request.
    for (const auto& [key, value] : req.params) {
        if (Lower(key) == lowerKey) {
            return &value;
        }
    }
    return nullptr;
}

// A missing parameter and one sent without a value look alike here: both give an empty string.
std::string ParamText(const Request& req, std::string_view lowerKey) {
    const std::string* value = Param(req, lowerKey);
    return value ? *value : std::string();
}

void Text(Reply& res, int status, const std::string& text) {
    res.status = status;
    res.Header("Cache-Control", "no-store");
    res.Content(text, "text/plain; charset=utf-8");
}

// The failure alone decides: with one set, a value that came part-way is not shown. Present is
// used just for the status that suits the failure; its JSON body is dropped for the plain text
// line.
template <class T>
void Outcome(Reply& res, const Done<T>& done, const std::string& okText = "OK") {
    if (!done.failure) {
        return Text(res, 200, okText);
    }
    const Answer answer = Present(done, Json::object());
    Text(res, answer.status, std::string("error: ") + done.failure->what());
}

void Capture(Routes& routes, Reply& res, bool manualFocus, const std::string& target) {
    Outcome(res, routes.camera.Capture(manualFocus, target));
}

void Command(Routes& routes, const std::string& cmd, Reply& res) {
    // Only the comparison uses the folded name; the error below repeats the command as it was
    // sent.
    const std::string name = Lower(cmd);
    if (name == "capture" || name == "capturenoaf") {
        return Capture(routes, res, name == "capturenoaf", "");
    }
    // Window commands of the original; there is no window here.
    if (name == "liveviewwnd_show" || name == "liveviewwnd_hide" || name == "all_minimize") {
        return Text(res, 200, "OK");
    }
    Text(res, 400, "error: unknown command " + cmd);
}

// The names are joined by line breaks with none at the end, so models A and B give "A\nB". When
// the camera failed, Outcome answers with the error and the lines go unused.
void Cameras(Routes& routes, Reply& res) {
    const auto done = routes.camera.CameraModels();
    std::string lines;
    for (const auto& model : done.value.value_or(std::vector<std::string>{})) {
        lines += (lines.empty() ? "" : "\n") + model;
    }
    Outcome(res, done, lines);
}

// Booths poll the live view ten times a second or so; clients polling at once
// share a frame while it is current, each poll after that gets the next one.
constexpr auto kFrameCurrent = std::chrono::milliseconds(40);

tessarin::Mutex g_frameMutex;
std::uint64_t g_frames TESSARIN_GUARDED_BY(g_frameMutex) = 0;
std::string g_frame TESSARIN_GUARDED_BY(g_frameMutex);
std::chrono::steady_clock::time_point g_frameMade TESSARIN_GUARDED_BY(g_frameMutex);

std::string CurrentFrame() {
    const tessarin::MutexLock lock(g_frameMutex);
    const auto now = std::chrono::steady_clock::now();
    if (g_frame.empty() || now - g_frameMade >= kFrameCurrent) {
        g_frame = NoLiveViewFrame(++g_frames);
        g_frameMade = now;
    }
    return g_frame;
}

} // namespace

// The key's presence is enough: "/?slc=" counts as well, and then gets the 400 at the end of
// AnswerCompat.
bool CompatRequest(const Request& req) {
    return Param(req, "slc") != nullptr || Param(req, "cmd") != nullptr;
}

bool QuickCompat(const Request& req) {
    return Param(req, "cmd") == nullptr && Lower(ParamText(req, "slc")) == "get" &&
           Lower(ParamText(req, "param1")) == "lastcaptured";
}

// CMD wins when a request carries both keys; slc is then not looked at.
void AnswerCompat(Routes& routes, const Request& req, Reply& res) {
    if (const std::string* cmd = Param(req, "cmd")) {
        return Command(routes, *cmd, res);
    }
    const std::string slc = ParamText(req, "slc");
    const std::string command = Lower(slc);
    const std::string param1 = ParamText(req, "param1");
    const std::string word = Lower(param1);
    const std::string param2 = ParamText(req, "param2");
    if (command == "set" && word == "session.folder") {
        if (param2.empty()) {
            return Text(res, 400, "error: no folder given");
        }
        return Outcome(res, routes.camera.SetSaveDir(param2));
    }
    // param1 goes on as sent, not folded, because it names a file. Missing or empty, it means a
    // capture without a target, which does not wait for the download.
    if (command == "capture" || command == "capturenoaf") {
        return Capture(routes, res, command == "capturenoaf", param1);
    }
    if (command == "get" && word == "lastcaptured") {
        return Text(res, 200, routes.camera.LastCaptured());
    }
    if (command == "list" && word == "cameras") {
        return Cameras(routes, res);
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
    } else if (req.path == "/preview.jpg") {
        // The last press's own picture, as lastcaptured names it: never an earlier guest's.
        const auto picture = routes.camera.LastPicture();
        auto data = picture.folder ? picture.folder->Read(picture.name) : std::nullopt;
        if (!data) {
            Text(res, 404, "error: no picture of the last capture");
        } else {
            res.Header("Cache-Control", "no-store");
            res.Content(std::move(*data), PictureType(picture.name));
        }
    } else if (req.path == "/liveview.jpg") {
        // No live view in the library: a frame that says so, a new one for each poll.
        res.Header("Cache-Control", "no-store");
        res.Content(CurrentFrame(), "image/jpeg");
    } else {
        return false;
    }
    return true;
}

} // namespace serve
