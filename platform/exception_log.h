// The last-resort log of an exception that reached a program's message loop or a handler: one
// line "<date time>: <message> . Class Name = <class>" appended to a log file, as the system's
// programs write error_s.log and error_ce.log.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace tarvik::plat {

// The readable class name of an exception ("std::runtime_error").
std::string ExceptionClassName(const std::exception& e);

// Appends the line to fileName (a name as LogToFile takes it: relative names lie in the home
// folder); a failure to write is ignored.
void LogExceptionLine(std::string_view fileName, std::string_view message, std::string_view className);

// The exception being handled (call it inside a catch): its message and class, "unknown
// exception" and "unknown" for what is no std::exception.
void LogCurrentException(std::string_view fileName);

}  // namespace tarvik::plat
