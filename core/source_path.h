// Entry of the source path as the tag store calls it. The source path itself installs its
// implementation at start; until then (and in tests that install a recording fake) a call goes
// to whatever is installed, by default nowhere.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/datetime.h"

namespace tarvik::core {

using TSourcePathFn = void (*)(const std::string& Name, std::int32_t Nomer,
                               const std::string& ValueText, double ValueF, std::int32_t X,
                               std::int32_t Quality, rtl::TDateTime SourceTime,
                               rtl::TDateTime ServerTime);

// Installs the implementation of the source path; nullptr restores the default that does nothing.
void SetSourcePathImpl(TSourcePathFn fn);

// The source path: a value that a source reports for tag `Nomer`, expected to carry `Name`.
void SetNewValueToPeremNomer(const std::string& Name, std::int32_t Nomer,
                             const std::string& ValueText, double ValueF, std::int32_t X,
                             std::int32_t Quality, rtl::TDateTime SourceTime,
                             rtl::TDateTime ServerTime);

}  // namespace tarvik::core
