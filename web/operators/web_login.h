// Login of the operators' web server: Basic credentials checked against the project's users,
// the inactivity rule, the logout rule and the login and logout events.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>
#include <string>
#include <string_view>

#include "platform/http/basic_auth.h"

namespace tarvik::web {

constexpr const char* kWebRealm = "TarvikVezur. Enter your password ";
constexpr int kInactivityMinutes = 60;  // a later request is refused once
constexpr std::int32_t kLoginEventImportance = 101;

// Failed logins: each is logged to kLoginLog with the user name and the client address. After
// kLoginFailuresAllowed failures of one client address within kLoginFailureWindowSeconds, its
// further requests are refused without a check for a delay that doubles with every further
// failure (1 s, 2 s, 4 s ... at most kLoginMaxDelaySeconds); a login that succeeds clears it.
constexpr const char* kLoginLog = "log_login.txt";
constexpr int kLoginFailuresAllowed = 5;
constexpr int kLoginFailureWindowSeconds = 60;
constexpr int kLoginMaxDelaySeconds = 60;

// The failures per client address. Times are steady-clock seconds, given by the caller.
class TLoginThrottle {
  public:
    // True while the address must wait: its request is refused without a check.
    bool Waiting(const std::string& address, double now);
    // A failed check; returns the delay it starts in seconds (0: none yet).
    double Failed(const std::string& address, double now);
    void Succeeded(const std::string& address);
    std::size_t Size();
    void Clear();  // tests

  private:
    struct TAddress {
        std::vector<double> failures;  // within the window, oldest first
        double until = 0;              // refused without a check until then
    };
    void Forget(double now);  // drops addresses with nothing left to hold
    std::mutex mutex_;
    std::unordered_map<std::string, TAddress> addresses_;
};
TLoginThrottle& LoginThrottle();
// The throttle's clock: steady-clock seconds.
double LoginClockSeconds();
// Logs a failed login to kLoginLog ("<what>: пользователь ..., адрес ...") and the delay it
// started, if any.
void LogFailedLogin(std::string_view what, const std::string& name, const std::string& address, double delay);

struct TWebLogin {
    bool accepted = false;
    std::int32_t user = 0;  // user index; 0 when no user is configured
    bool control = false;
    bool acknowledge = false;
    bool settings = false;
};

// True for 127.0.0.0/8, ::1 and their IPv4-mapped form.
bool IsLoopbackAddress(const std::string& address);

using plat::http::BasicCredentials;

// Checks the credentials of one request. With no user configured only loopback clients are
// accepted (with every right). Records the login event of a user who had to log in again.
// Credentials that match no user are a failed login (see TLoginThrottle); a request without
// credentials is refused without counting.
TWebLogin Web_check_user(const std::string& name, const std::string& password, const std::string& remoteAddr);

// Whether the credentials could be accepted at all (a user of that name and password, or a
// loopback client while no user is configured), without touching the users' login state: the
// check made before the body of a request is read.
bool Web_credentials_known(const std::string& name, const std::string& password, const std::string& remoteAddr);

// Logs user `user` out: the next request with correct credentials is refused once.
void Web_log_out(std::int32_t user);

}  // namespace tarvik::web
