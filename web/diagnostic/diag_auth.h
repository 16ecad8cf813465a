// The login of the diagnostic server's protected requests (project files, test hooks, log
// switches): Basic credentials with an empty user name and the project's password for the
// upload of project files. While that password is empty only loopback clients get in.
#pragma once

#include <string>
#include <string_view>

namespace tarvik::web {

// Equal texts, compared in a time that depends only on the length of `given`.
bool SameSecret(std::string_view given, std::string_view secret);

// Whether a request with this Authorization header from this peer may use protected requests.
bool Diag_authorized(std::string_view authorization, const std::string& remoteAddr);

}  // namespace tarvik::web
