#include "web/operators/web_login.h"

#include <mutex>

#include "core/events_log.h"
#include "core/store.h"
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

void AddEvent(const std::string& message, const std::string& comment) {
    core::Add_event_to_events_log(kEventGroup, "", comment, rtl::Now(), message + comment, comment,
                                  kLoginEventImportance, 0);
}

}  // namespace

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
    std::string loginComment;
    {
        std::lock_guard lock(gUsersMutex);
        for (std::int32_t i = 1; i <= core::Store().User_count; ++i) {
            auto* user = User(i);
            if (!user || user->Name != name || user->passw != password) continue;
            const rtl::TDateTime now = rtl::Now();
            const bool expired = now > user->Last_time_active + kInactivityMinutes * rtl::kOneMinute;
            user->Last_time_active = now;
            if (expired) {
                user->Must_login = true;
                return result;
            }
            if (user->Un_login) {
                user->Un_login = false;
                return result;
            }
            result = {true, i, user->Use_TU, user->Can_Kvitirov, user->Can_set_new_parametr};
            if (user->Must_login) {
                user->Must_login = false;
                loginComment = user->comment;
                break;
            }
            return result;
        }
    }
    if (result.accepted) AddEvent("Вход пользователя ", loginComment);
    return result;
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
