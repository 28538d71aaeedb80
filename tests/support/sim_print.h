// How GoogleTest prints the simulator's enumerations in a failure: by name.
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

} // namespace tsim
