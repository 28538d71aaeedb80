// The server's routes: the page, the JSON API with its event stream and
// pictures, and the digiCamControl subset.
#pragma once

#include "tools/serve/camera.h"
#include "tools/serve/guard.h"
#include "tools/serve/options.h"
#include "tools/serve/session.h"

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace serve {

struct Routes {
    Session& session;
    Camera& camera;
    const Options& options;
};

void AddPage(httplib::Server& server, Routes& routes);
void AddApi(httplib::Server& server, Routes& routes);
void AddCompat(httplib::Server& server, Routes& routes);

// digiCamControl asks everything of "/" with a query.
bool CompatRequest(const httplib::Request& req);
void AnswerCompat(Routes& routes, const httplib::Request& req, httplib::Response& res);

void Send(httplib::Response& res, const Answer& answer);

} // namespace serve
