/*
 * Maps a failure kind to the fixed word that JSON answers carry.
 */
#include "tools/host/failure.h"

namespace host {

const char* KindName(FailureKind kind) {
    switch (kind) {
    case FailureKind::Usage:
        return "usage";
    case FailureKind::NotConnected:
        return "not_connected";
    case FailureKind::Refused:
        return "refused";
    case FailureKind::Timeout:
        return "timeout";
    case FailureKind::NoCamera:
        return "no_camera";
    case FailureKind::NoSuchModel:
        return "no_such_model";
    case FailureKind::Io:
        return "io";
    case FailureKind::Interrupted:
        return "interrupted";
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // about a kind left out.
    return "refused";
}

} // namespace host
