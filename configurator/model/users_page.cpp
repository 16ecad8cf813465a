#include "configurator/model/users_page.h"

#include <algorithm>
#include <mutex>

#include "configurator/model/conf_dialogs.h"
#include "configurator/model/conf_state.h"
#include "core/project/project_file.h"
#include "core/store/store.h"

namespace tarvik::conf {

namespace {

constexpr const char* kSelectUser = "Выделите пользователя в списке";
constexpr std::size_t kRoomBeyondCount = 2;

bool ValidIndex(int index) {
    const core::TStore& st = core::Store();
    return index >= 1 && index <= st.User_count && static_cast<std::size_t>(index) < st.Users.size();
}

// The names of the mimics and the user pages, in list order.
std::vector<std::string> SchemeNames() {
    const core::TStore& st = core::Store();
    std::vector<std::string> names;
    for (int k = 1; k <= st.Scheme_count && static_cast<std::size_t>(k) < st.Schemes.size(); ++k)
        names.push_back(st.Schemes[static_cast<std::size_t>(k)].Name_sh);
    for (int k = 1; k <= st.User_scheme_count && static_cast<std::size_t>(k) < st.User_schemes.size(); ++k)
        names.push_back(st.User_schemes[static_cast<std::size_t>(k)].Name_sh);
    return names;
}

}  // namespace

std::optional<TUserForm> TUsersPage::ShowUser(int index, TConfDialogs& dialogs) {
    TUserForm form;
    {
        const std::lock_guard lock(core::ProjectEditLock());
        if (ValidIndex(index)) {
            shown_ = index;
            const core::TUsers_prof& u = core::Store().Users[static_cast<std::size_t>(index)];
            form.login = u.Name;
            form.full_name = u.comment;
            form.password = form.password2 = u.passw;
            form.use_tu = u.Use_TU;
            form.kvitir = u.Can_Kvitirov;
            form.set_new_param = u.Can_set_new_parametr;
            for (std::string& name : SchemeNames()) {
                const bool denied = std::ranges::find(u.Sheme_permission, name) != u.Sheme_permission.end();
                form.schemes.emplace_back(std::move(name), !denied);
            }
            return form;
        }
    }
    dialogs.Inform(kSelectUser);
    return std::nullopt;
}

bool TUsersPage::ApplyUser(int index, const TUserForm& form, TConfDialogs& dialogs) {
    if (form.password != form.password2) {
        dialogs.Inform("Пароль не совпадает с повтором пароля");
        return false;
    }
    std::string refusal;
    {
        const std::lock_guard lock(core::ProjectEditLock());
        core::TStore& st = core::Store();
        if (!ValidIndex(index)) {
            refusal = "Неправильная последовательность действий";
        } else {
            // The server lets in the first user of a login; a second one could never log in.
            for (int j = 1; j <= st.User_count && static_cast<std::size_t>(j) < st.Users.size(); ++j)
                if (j != index && st.Users[static_cast<std::size_t>(j)].Name == form.login)
                    refusal = "Пользователь с логином " + form.login + " уже есть";
        }
        if (refusal.empty()) {
            core::TUsers_prof& u = st.Users[static_cast<std::size_t>(index)];
            u.Name = form.login;
            u.comment = form.full_name;
            u.passw = form.password;
            u.Use_TU = form.use_tu;
            u.Can_Kvitirov = form.kvitir;
            u.Can_set_new_parametr = form.set_new_param;
            u.Sheme_permission.clear();
            for (const auto& [name, allowed] : form.schemes)
                if (!allowed) u.Sheme_permission.push_back(name);
        }
    }
    if (!refusal.empty()) {
        dialogs.Inform(refusal);
        return false;
    }
    ConfState().MarkChanged();
    return true;
}

int TUsersPage::AddUser() {
    int index = 0;
    {
        const std::lock_guard lock(core::ProjectEditLock());
        core::TStore& st = core::Store();
        index = ++st.User_count;
        st.Users.resize(std::max(st.Users.size(), static_cast<std::size_t>(index) + 1 + kRoomBeyondCount));
        core::TUsers_prof& u = st.Users[static_cast<std::size_t>(index)];
        u = core::TUsers_prof{};
        // "user" + its index, or the next number no other user has (after a delete the index
        // can repeat a login that is still there).
        for (int n = index;; ++n) {
            u.Name = "user" + std::to_string(n);
            bool taken = false;
            for (int j = 1; j < index && !taken; ++j) taken = st.Users[static_cast<std::size_t>(j)].Name == u.Name;
            if (!taken) break;
        }
    }
    shown_ = index;
    ConfState().MarkChanged();
    return index;
}

void TUsersPage::DeleteUser(int index, TConfDialogs& dialogs) {
    std::string login;
    bool valid = false;
    {
        const std::lock_guard lock(core::ProjectEditLock());
        valid = ValidIndex(index);
        if (valid) login = core::Store().Users[static_cast<std::size_t>(index)].Name;
    }
    if (!valid) {
        dialogs.Inform(kSelectUser);
        return;
    }
    if (dialogs.Ask("Удалить пользователя " + login + " ?", true) != TAnswer::Yes) return;
    {
        const std::lock_guard lock(core::ProjectEditLock());
        core::TStore& st = core::Store();
        if (!ValidIndex(index)) return;
        const auto at = st.Users.begin() + index;
        st.Users.erase(at);
        --st.User_count;
        st.Users.resize(std::max(st.Users.size(), static_cast<std::size_t>(st.User_count) + 1 + kRoomBeyondCount));
    }
    if (shown_ == index) shown_ = 0;
    else if (shown_ > index) --shown_;
    ConfState().MarkChanged();
}

}  // namespace tarvik::conf
