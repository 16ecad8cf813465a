#include <atomic>

#include "core/source_path.h"

namespace tarvik::core {

namespace {
std::atomic<TSourcePathFn> g_sourcePath{nullptr};
}  // namespace

void SetSourcePathImpl(TSourcePathFn fn) { g_sourcePath.store(fn); }

void SetNewValueToPeremNomer(const std::string& Name, std::int32_t Nomer,
                             const std::string& ValueText, double ValueF, std::int32_t X,
                             std::int32_t Quality, rtl::TDateTime SourceTime,
                             rtl::TDateTime ServerTime) {
  if (TSourcePathFn fn = g_sourcePath.load()) {
    fn(Name, Nomer, ValueText, ValueF, X, Quality, SourceTime, ServerTime);
  }
}

}  // namespace tarvik::core
