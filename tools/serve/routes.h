// The server's routes: the page, the JSON API with its event stream and
// pictures, and the digiCamControl subset.
#pragma once

#include "tools/host/answer.h"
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

// Whether a request is answered without waiting for anything (the camera, a
// file, a stream): it may then be answered on the thread that read it.
bool Quick(const Options& options, const Request& req);

// digiCamControl asks everything of "/" with a query.
bool CompatRequest(const Request& req);
void AnswerCompat(Routes& routes, const Request& req, Reply& res);
// Its requests that need not wait for the camera.
bool QuickCompat(const Request& req);
// Its other paths; false when `req` is none of them.
bool AnswerCompatPath(Routes& routes, const Request& req, Reply& res);

// An HTTP status and the JSON answer: {"ok": true, ...} or
// {"ok": false, "error": ..., "kind": ..., ...}.
struct Answer {
    int status = 200;
    Json body;
};

// The status a failure of this kind answers with.
int HttpStatus(host::FailureKind kind);

// A worker's result as an answer: `fields` (what was done) with "ok" true, or
// with the failure, whose kind gives the status (503 for a request turned away).
template <class T>
Answer Present(const Done<T>& done, const Json& fields) {
    if (!done.failure) {
        return {200, host::Answer(fields)};
    }
    return {done.turnedAway ? 503 : HttpStatus(done.failure->Kind()), host::FailedAnswer(*done.failure, fields)};
}

void Send(Reply& res, const Answer& answer);

} // namespace serve
