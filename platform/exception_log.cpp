#include "platform/exception_log.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "platform/logfile.h"
#include "platform/rtl/datetime.h"

namespace tarvik::plat {

std::string ExceptionClassName(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

void LogExceptionLine(std::string_view fileName, std::string_view message, std::string_view className) {
    std::string line = rtl::DateTimeToStr(rtl::Now()) + ": ";
    line += message;
    line += " . Class Name = ";
    line += className;
    AppendLogLine(fileName, line);
}

void LogCurrentException(std::string_view fileName) {
    try {
        throw;
    } catch (const std::exception& e) {
        LogExceptionLine(fileName, e.what(), ExceptionClassName(e));
    } catch (...) {
        LogExceptionLine(fileName, "unknown exception", "unknown");
    }
}

}  // namespace tarvik::plat
