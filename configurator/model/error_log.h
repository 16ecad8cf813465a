// The configurator's log of exceptions that reached its message loop.
#pragma once

#include <filesystem>
#include <string>

namespace tarvik::conf {

// Appends "<date time>: <message> . Class Name = <class>" to "error_ce.log" in `folder` (the
// current folder when empty), creating it when missing; a failure to write is ignored.
void LogUnhandledException(const std::string& message, const std::string& className,
                           const std::filesystem::path& folder = {});

}  // namespace tarvik::conf
