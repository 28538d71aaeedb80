/*
 * Builds the JSON objects that commands answer with, writing the fixed keys first and the caller's
 * fields after them, and turns an object into one line of text.
 */
#include "tools/host/answer.h"

namespace host {
namespace {

void Append(Json& out, const Json& fields) {
    if (!fields.is_object()) {
        return;
    }
    // A key already in `out` keeps its place and takes the new value, so a field may replace a
    // fixed key.
    for (const auto& [key, value] : fields.items()) {
        out[key] = value;
    }
}

} // namespace

Json Answer(const Json& fields) {
    Json out{{"ok", true}};
    Append(out, fields);
    return out;
}

Json FailedAnswer(const Failure& failure, const Json& fields, bool reason) {
    Json out{{"ok", false}, {"error", failure.what()}, {"kind", KindName(failure.Kind())}};
    if (reason && !failure.Reason().empty()) {
        out["reason"] = failure.Reason();
        if (failure.SdkCode() != 0) {
            out["sdk_code"] = failure.SdkCode();
        }
    }
    Append(out, fields);
    return out;
}

std::string Line(const Json& answer) {
    return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace host
