/*
 * Maps each Property to its user-facing name and to the library call that reads it, and turns raw
 * focus modes into words.
 */
#include "tools/verbs/properties.h"

#include <tessarin.h>

namespace cli {

const char* PropertyName(Property p) {
    switch (p) {
    case Property::Aperture:
        return "aperture";
    case Property::Shutter:
        return "shutter";
    case Property::Iso:
        return "iso";
    case Property::Focus:
        return "focus";
    }
    // Reached only by a value outside the enum; ReadProperty ends likewise, with the -1 of a
    // failed read.
    return "?";
}

std::int32_t ReadProperty(Property p) {
    switch (p) {
    case Property::Aperture:
        return Sony_GetApertureRaw();
    case Property::Shutter:
        return Sony_GetShutterSpeedRaw();
    case Property::Iso:
        return Sony_GetIsoRaw();
    case Property::Focus:
        return Sony_GetFocusMode();
    }
    return -1;
}

const char* FocusName(std::int32_t mode) {
    switch (mode) {
    case 0:
        return "mf";
    case 1:
        return "af";
    default:
        return "other";
    }
}

} // namespace cli
