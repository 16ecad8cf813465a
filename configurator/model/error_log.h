// The configurator's log of exceptions that reached its message loop.
#pragma once

#include <exception>
#include <filesystem>
#include <string>

namespace tarvik::conf {

// Appends "<date time>: <message> . Class Name = <class>" to "error_ce.log" in `folder` (the
// current folder when empty), creating it when missing; a failure to write is ignored.
void LogUnhandledException(const std::string& message, const std::string& className,
                           const std::filesystem::path& folder = {});

// The readable class name of an exception ("std::runtime_error"), for the log line.
std::string ExceptionClassName(const std::exception& e);

}  // namespace tarvik::conf
