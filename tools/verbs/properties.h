// The camera settings the verbs read and write, by the names users give them.
#pragma once

#include <cstdint>

namespace cli {

enum class Property { Aperture, Shutter, Iso, Focus };

inline constexpr Property kAllProperties[] = {Property::Aperture, Property::Shutter, Property::Iso, Property::Focus};

const char* PropertyName(Property p);
// The raw value, or -1 when the camera did not answer.
std::int32_t ReadProperty(Property p);

// Focus modes: 1 af, 0 mf, anything else "other".
const char* FocusName(std::int32_t mode);

} // namespace cli
