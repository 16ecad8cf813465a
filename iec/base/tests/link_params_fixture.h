// Link parameters of the tests: those of the IEC 104 station (cause 2, common address 2, object
// address 3 octets) and those of an IEC 101 master (1, 1, 2).
#pragma once

#include "iec/base/link_params.h"

namespace tarvik::iec {

inline TPrmn Prm104() {
    TPrmn p;
    FillDefaultPrmn(p, kLinkKind104, "127.0.0.1", 2404, 12, 8, 30, 15, 10, 20);
    return p;
}

inline TPrmn Prm101() {
    TPrmn p;
    FillDefaultPrmn(p, 101, "", 0, 0, 0, 0, 0, 0, 0);
    return p;
}

}  // namespace tarvik::iec
