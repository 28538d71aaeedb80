// The one JSON object a command answers with: {"ok": true, <fields>} on
// success, {"ok": false, "error": <one line>, "kind": <KindName>, <fields>}
// on failure, where the fields hold what was done before the fault. With
// `reason`, a failure the library gave a reason for adds "reason" (and
// "sdk_code" when the SDK gave one) after "kind".
#pragma once

#include "tools/host/failure.h"

#include <nlohmann/json.hpp>

#include <string>

namespace host {

using Json = nlohmann::ordered_json;

Json Answer(const Json& fields);
Json FailedAnswer(const Failure& failure, const Json& fields, bool reason = false);

// One line of JSON; bytes that are not UTF-8 (a file name, a model name) come
// out as U+FFFD rather than failing the answer.
std::string Line(const Json& answer);

} // namespace host
