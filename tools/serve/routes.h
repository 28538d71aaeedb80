// The server's routes: the page, the JSON API with its event stream and
// pictures, and the digiCamControl subset.
#pragma once

#include "tools/serve/camera.h"
#include "tools/serve/guard.h"
#include "tools/serve/http.h"
#include "tools/serve/options.h"
#include "tools/serve/session.h"

namespace serve {

struct Routes {
    Session& session;
    Camera& camera;
    const Options& options;
};

// Every admitted request: the page's files, the API, pictures and, with --compat, digiCamControl's.
void Route(Routes& routes, const Request& req, Reply& res);

// digiCamControl asks everything of "/" with a query.
bool CompatRequest(const Request& req);
void AnswerCompat(Routes& routes, const Request& req, Reply& res);
// Its other paths; false when `req` is none of them.
bool AnswerCompatPath(Routes& routes, const Request& req, Reply& res);

void Send(Reply& res, const Answer& answer);

} // namespace serve
