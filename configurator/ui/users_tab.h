// The users page of the main window: the list, the edit panel of one user (login, full name,
// password twice, three rights, the mimics the user may view), "Применить", add, delete and save.
// The main window makes one at its start.
#pragma once

#include <QObject>

#include "configurator/model/users_page.h"

class QListWidget;

namespace tarvik::conf {

class TMainWindow;

class TUsersTab final : public QObject {
    Q_OBJECT
  public:
    explicit TUsersTab(TMainWindow& window);

    void FillUsersList();
    void ShowUser(int index);
    bool ApplyUser();  // the shown user from the panel
    void AddUser();
    void DeleteUser();
    void Save();  // applies the shown user, then saves the project with the restart question
    // After the project was read anew: no user shown, the panel empty, so the panel of the old
    // project is never applied to a user of the new one.
    void Forget();
    TUsersPage& Page() { return page_; }

  private:
    template <class T>
    T* Widget(const char* name) const;
    TUserForm FormOfPanel() const;

    TMainWindow& window_;
    TUsersPage page_;
};

}  // namespace tarvik::conf
