// The web tests' names for the shared golden-file helpers.
#pragma once

#include "tests/peers/golden.h"

namespace tarvik::web::test {

using peers::ExpectGolden;
using peers::ReadBytes;

}  // namespace tarvik::web::test
