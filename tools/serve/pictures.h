// Pictures of the session, by plain file name only.
#pragma once

#include "tools/serve/session.h"

#include <string>

namespace httplib {
struct Response;
}

namespace serve {

// Answers the file, or 404 unless `name` is a plain name of a file of the
// session that is still a regular file (not a link) right in its folder.
void ServePicture(const Session& session, const std::string& name, httplib::Response& res);

// The content type for a picture's file name.
const char* PictureType(const std::string& name);

} // namespace serve
