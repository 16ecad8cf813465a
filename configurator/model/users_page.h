// The users of the operators' web client as the users page edits them: login, full name,
// password, three rights and the mimics and pages each user may not view. Positions are list
// index + 1, as the page passes them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvik::conf {

class TConfDialogs;

// The controls of the page for one user.
struct TUserForm {
    std::string login, full_name, password, password2;
    bool use_tu = false, kvitir = false, set_new_param = false;
    // The mimics, then the user pages of the project, each with its check: the user may view it.
    std::vector<std::pair<std::string, bool>> schemes;
};

class TUsersPage {
  public:
    // The user shown on the page (0 = none).
    int Shown() const { return shown_; }
    // No user shown (the project was read anew: the panel's user is gone).
    void Forget() { shown_ = 0; }
    // The form of user `index`, which becomes the shown one; "Выделите пользователя в списке"
    // outside the table.
    std::optional<TUserForm> ShowUser(int index, TConfDialogs& dialogs);
    // Checks the form first (the passwords agree, the user exists, no other user has the login)
    // and then stores all of it, or nothing. True when stored.
    bool ApplyUser(int index, const TUserForm& form, TConfDialogs& dialogs);
    // A new user "user" + its index (the next free number when another user has that login),
    // without password or rights, all mimics allowed; it becomes the shown one. Returns its index.
    int AddUser();
    // After the question "Удалить пользователя <login> ?": the following users move up one place.
    void DeleteUser(int index, TConfDialogs& dialogs);

  private:
    int shown_ = 0;
};

}  // namespace tarvik::conf
