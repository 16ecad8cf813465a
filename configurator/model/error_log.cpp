#include "configurator/model/error_log.h"

#include "platform/exception_log.h"

namespace tarvik::conf {

void LogUnhandledException(const std::string& message, const std::string& className,
                           const std::filesystem::path& folder) {
    std::error_code ec;
    const std::filesystem::path dir = folder.empty() ? std::filesystem::current_path(ec) : folder;
    plat::LogExceptionLine((dir / "error_ce.log").string(), message, className);
}

std::string ExceptionClassName(const std::exception& e) {
    return plat::ExceptionClassName(e);
}

}  // namespace tarvik::conf
