// The one JSON object a command answers with: {"ok": true, <fields>} on
// success, {"ok": false, "error": <one line>, "kind": <KindName>, <fields>}
// on failure, where the fields hold what was done before the fault.
#pragma once

#include "failure.h"

#include <nlohmann/json.hpp>

namespace host {

using Json = nlohmann::ordered_json;

Json Answer(const Json& fields);
Json FailedAnswer(const Failure& failure, const Json& fields);

} // namespace host
