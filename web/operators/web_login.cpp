#include "web/operators/web_login.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "core/consumers/events_log.h"
#include "core/store/store.h"
#include "platform/logfile.h"
#include "platform/rtl/datetime.h"

namespace tarvik::web {

namespace {

constexpr const char* kEventGroup = "Регистрация";

// The user records' login fields are written by every connection thread.
std::mutex gUsersMutex;

core::TUsers_prof* User(std::int32_t i) {
    auto& store = core::Store();
    if (i < 1 || i > store.User_count || i >= static_cast<std::int32_t>(store.Users.size())) return nullptr;
    return &store.Users[i];
}

// The user with these credentials, 0 when none. Called under gUsersMutex.
std::int32_t MatchingUser(const std::string& name, const std::string& password) {
    for (std::int32_t i = 1; i <= core::Store().User_count; ++i) {
        const auto* user = User(i);
        if (user && user->Name == name && user->passw == password) return i;
    }
    return 0;
}

void AddEvent(const std::string& message, const std::string& comment) {
    core::Add_event_to_events_log(kEventGroup, "", comment, rtl::Now(), message + comment, comment,
                                  kLoginEventImportance, 0);
}

// Addresses kept at most; beyond, the ones with nothing to hold are dropped first.
constexpr std::size_t kMaxThrottledAddresses = 10000;

}  // namespace

bool TLoginThrottle::Waiting(const std::string& address, double now) {
    std::lock_guard lock(mutex_);
    const auto it = addresses_.find(address);
    return it != addresses_.end() && now < it->second.until;
}

double TLoginThrottle::Failed(const std::string& address, double now) {
    std::lock_guard lock(mutex_);
    if (addresses_.size() >= kMaxThrottledAddresses) Forget(now);
    TAddress& a = addresses_[address];
    auto& f = a.failures;
    f.erase(f.begin(), std::find_if(f.begin(), f.end(), [&](double t) { return now - t < kLoginFailureWindowSeconds; }));
    f.push_back(now);
    const int over = static_cast<int>(f.size()) - kLoginFailuresAllowed;
    if (over < 0) return 0;
    const double delay = std::min<double>(std::ldexp(1.0, std::min(over, 16)), kLoginMaxDelaySeconds);
    a.until = now + delay;
    return delay;
}

void TLoginThrottle::Succeeded(const std::string& address) {
    std::lock_guard lock(mutex_);
    addresses_.erase(address);
}

void TLoginThrottle::Clear() {
    std::lock_guard lock(mutex_);
    addresses_.clear();
}

std::size_t TLoginThrottle::Size() {
    std::lock_guard lock(mutex_);
    return addresses_.size();
}

void TLoginThrottle::Forget(double now) {
    std::erase_if(addresses_, [now](const auto& entry) {
        const TAddress& a = entry.second;
        return now >= a.until && (a.failures.empty() || now - a.failures.back() >= kLoginFailureWindowSeconds);
    });
    // Still full (a flood from many addresses): the table starts again, so it stays bounded.
    if (addresses_.size() >= kMaxThrottledAddresses) addresses_.clear();
}

double LoginClockSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void LogFailedLogin(std::string_view what, const std::string& name, const std::string& address, double delay) {
    plat::LogToFile(std::string(what) + ": пользователь \"" + name + "\", адрес " + address, kLoginLog);
    if (delay > 0)
        plat::LogToFile("Вход с адреса " + address + " отложен на " + std::to_string(static_cast<int>(delay)) +
                            " с: не менее " + std::to_string(kLoginFailuresAllowed) +
                            " неудачных попыток за минуту",
                        kLoginLog);
}

TLoginThrottle& LoginThrottle() {
    static TLoginThrottle throttle;
    return throttle;
}

bool IsLoopbackAddress(const std::string& address) {
    return address.starts_with("127.") || address == "::1" || address.starts_with("::ffff:127.");
}

TWebLogin Web_check_user(const std::string& name, const std::string& password,
                         const std::string& remoteAddr) {
    TWebLogin result;
    if (core::Store().User_count == 0) {
        // Without users the server is open to this machine only.
        if (IsLoopbackAddress(remoteAddr)) result = {true, 0, true, true, true};
        return result;
    }
    TLoginThrottle& throttle = LoginThrottle();
    if (throttle.Waiting(remoteAddr, LoginClockSeconds())) return result;
    std::string loginComment;
    bool known = false;
    bool loginEvent = false;
    {
        std::lock_guard lock(gUsersMutex);
        if (const std::int32_t i = MatchingUser(name, password); i > 0) {
            known = true;
            auto* user = User(i);
            const rtl::TDateTime now = rtl::Now();
            const bool expired = now > user->Last_time_active + kInactivityMinutes * rtl::kOneMinute;
            user->Last_time_active = now;
            if (expired) {
                user->Must_login = true;
            } else if (user->Un_login) {
                user->Un_login = false;
            } else {
                result = {true, i, user->Use_TU, user->Can_Kvitirov, user->Can_set_new_parametr};
                if (user->Must_login) {
                    user->Must_login = false;
                    loginComment = user->comment;
                    loginEvent = true;
                }
            }
        }
    }
    if (!known) {
        // A request without credentials (a browser's first one) is no guess.
        if (!name.empty() || !password.empty())
            LogFailedLogin("Неудачный вход", name, remoteAddr, throttle.Failed(remoteAddr, LoginClockSeconds()));
        return result;
    }
    throttle.Succeeded(remoteAddr);
    if (loginEvent) AddEvent("Вход пользователя ", loginComment);
    return result;
}

bool Web_credentials_known(const std::string& name, const std::string& password, const std::string& remoteAddr) {
    if (core::Store().User_count == 0) return IsLoopbackAddress(remoteAddr);
    std::lock_guard lock(gUsersMutex);
    return MatchingUser(name, password) > 0;
}

void Web_log_out(std::int32_t user) {
    std::string comment;
    {
        std::lock_guard lock(gUsersMutex);
        if (auto* u = User(user)) {
            u->Un_login = true;
            u->Must_login = true;
            comment = u->comment;
        }
    }
    AddEvent("Выход пользователя ", comment);
}

}  // namespace tarvik::web
