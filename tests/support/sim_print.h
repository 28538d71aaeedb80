// How GoogleTest prints the simulator's enumerations in a failure: by name;
// and the count of objects held, field by field.
#pragma once

#include <tessarin_sim/control.h>

#include <ostream>

namespace tsim {

inline void PrintTo(Op op, std::ostream* os) {
    *os << OpName(op);
}

inline void PrintTo(MisuseKind kind, std::ostream* os) {
    *os << MisuseKindName(kind);
}

inline bool operator==(const Live& a, const Live& b) {
    return a.cameraLists == b.cameraLists && a.cameraInfos == b.cameraInfos && a.propertyArrays == b.propertyArrays &&
           a.propertyObjects == b.propertyObjects && a.devices == b.devices;
}

inline void PrintTo(const Live& l, std::ostream* os) {
    *os << "{cameraLists " << l.cameraLists << ", cameraInfos " << l.cameraInfos << ", propertyArrays "
        << l.propertyArrays << ", propertyObjects " << l.propertyObjects << ", devices " << l.devices << "}";
}

} // namespace tsim
