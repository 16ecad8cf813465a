#include "configurator/model/error_log.h"

#include "platform/logfile.h"
#include "platform/rtl/datetime.h"

namespace tarvik::conf {

void LogUnhandledException(const std::string& message, const std::string& className,
                           const std::filesystem::path& folder) {
    std::error_code ec;
    const std::filesystem::path dir = folder.empty() ? std::filesystem::current_path(ec) : folder;
    plat::AppendLogLine((dir / "error_ce.log").string(),
                        rtl::DateTimeToStr(rtl::Now()) + ": " + message + " . Class Name = " + className);
}

}  // namespace tarvik::conf
