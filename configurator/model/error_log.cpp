#include "configurator/model/error_log.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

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

std::string ExceptionClassName(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

}  // namespace tarvik::conf
