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
// A wrong password is a failed login as on the operators' server (TLoginThrottle): logged to
// log_login.txt with the client address, and the address slowed after five within a minute.
// countFailure false: a look before the body is read, which the router's own check follows, so
// one request counts once.
bool Diag_authorized(std::string_view authorization, const std::string& remoteAddr, bool countFailure = true);

}  // namespace tarvik::web
