/*
 * Moves users between the model page and the named widgets of the users page. A click on the list
 * fills the panel; applying reads the panel back into a form for the model, and the list is
 * refilled from the model after a change. The model counts users from 1 and the list counts rows
 * from 0, so indexes shift by one here. Which user is shown is kept in the model page alone.
 */
#include "configurator/ui/users_tab.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "configurator/model/conf_lists.h"
#include "configurator/ui/main_window.h"
#include "configurator/ui/ui_text.h"

namespace tarvik::conf {

TUsersTab::TUsersTab(TMainWindow& window) : QObject(&window), window_(window) {
    QListWidget* list = window_.List(TMainWindow::kPageUsers);
    connect(list, &QListWidget::itemClicked, this, [this, list](QListWidgetItem* item) {
        ShowUser(list->row(item) + 1);
    });
    auto* apply = Widget<QPushButton>("BitBtn2");
    apply->setEnabled(true);
    // A refused apply leaves the list and the panel as they are, so the entries can be corrected.
    connect(apply, &QPushButton::clicked, this, [this] {
        if (ApplyUser()) FillUsersList();
    });
    for (const char* name : {"ToolButton22", "N42"}) window_.SetCommand(QString::fromLatin1(name), [this] { AddUser(); });
    for (const char* name : {"ToolButton24", "N43"})
        window_.SetCommand(QString::fromLatin1(name), [this] { DeleteUser(); });
    for (const char* name : {"ToolButton25", "N44"}) window_.SetCommand(QString::fromLatin1(name), [this] { Save(); });
}

template <class T>
T* TUsersTab::Widget(const char* name) const {
    // Callers use the result unchecked, so the page must hold a widget of exactly this object name
    // and class; findChild gives null otherwise.
    return window_.Page(TMainWindow::kPageUsers)->findChild<T*>(QString::fromLatin1(name));
}

void TUsersTab::FillUsersList() {
    QListWidget* list = window_.List(TMainWindow::kPageUsers);
    list->clear();
    list->addItems(Items(UserListLines()));
    // Clearing the list lost its selection, so the shown user is selected again: user 3 is row 2.
    // Setting the row from code does not emit itemClicked, so the panel is not reloaded.
    if (page_.Shown() > 0 && page_.Shown() <= list->count()) list->setCurrentRow(page_.Shown() - 1);
}

void TUsersTab::ShowUser(int index) {
    const auto form = page_.ShowUser(index, window_.Dialogs());
    if (!form) return;
    Widget<QLineEdit>("Ed_login")->setText(U8(form->login));
    Widget<QLineEdit>("Ed_comment")->setText(U8(form->full_name));
    Widget<QLineEdit>("MaskEdit_pwd1")->setText(U8(form->password));
    Widget<QLineEdit>("MaskEdit_pwd2")->setText(U8(form->password2));
    Widget<QCheckBox>("CB_Upravl_user")->setChecked(form->use_tu);
    Widget<QCheckBox>("CB_kvitir")->setChecked(form->kvitir);
    Widget<QCheckBox>("CB_set_new_param")->setChecked(form->set_new_param);
    auto* schemes = Widget<QListWidget>("CheckListBox_user_sh");
    schemes->clear();
    for (const auto& [name, allowed] : form->schemes) {
        // An item made with the list as its parent is added to it and owned by it, so clear()
        // frees it.
        auto* item = new QListWidgetItem(U8(name), schemes);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(allowed ? Qt::Checked : Qt::Unchecked);
    }
}

TUserForm TUsersTab::FormOfPanel() const {
    TUserForm f;
    f.login = Widget<QLineEdit>("Ed_login")->text().toStdString();
    f.full_name = Widget<QLineEdit>("Ed_comment")->text().toStdString();
    f.password = Widget<QLineEdit>("MaskEdit_pwd1")->text().toStdString();
    f.password2 = Widget<QLineEdit>("MaskEdit_pwd2")->text().toStdString();
    f.use_tu = Widget<QCheckBox>("CB_Upravl_user")->isChecked();
    f.kvitir = Widget<QCheckBox>("CB_kvitir")->isChecked();
    f.set_new_param = Widget<QCheckBox>("CB_set_new_param")->isChecked();
    const auto* schemes = Widget<QListWidget>("CheckListBox_user_sh");
    for (int i = 0; i < schemes->count(); ++i)
        f.schemes.emplace_back(schemes->item(i)->text().toStdString(), schemes->item(i)->checkState() == Qt::Checked);
    return f;
}

bool TUsersTab::ApplyUser() {
    return page_.ApplyUser(page_.Shown(), FormOfPanel(), window_.Dialogs());
}

void TUsersTab::AddUser() {
    const int index = page_.AddUser();
    FillUsersList();
    ShowUser(index);
}

void TUsersTab::DeleteUser() {
    // With no current row Qt gives -1, which reaches the model as user 0.
    page_.DeleteUser(window_.List(TMainWindow::kPageUsers)->currentRow() + 1, window_.Dialogs());
    FillUsersList();
}

void TUsersTab::Forget() {
    // The model forgets first, so the refill at the end finds no shown user to select.
    page_.Forget();
    for (const char* name : {"Ed_login", "Ed_comment", "MaskEdit_pwd1", "MaskEdit_pwd2"}) Widget<QLineEdit>(name)->clear();
    for (const char* name : {"CB_Upravl_user", "CB_kvitir", "CB_set_new_param"}) Widget<QCheckBox>(name)->setChecked(false);
    Widget<QListWidget>("CheckListBox_user_sh")->clear();
    FillUsersList();
}

void TUsersTab::Save() {
    // A panel the model refuses stops the save; with no user shown the panel is skipped.
    if (page_.Shown() > 0 && !ApplyUser()) return;
    FillUsersList();
    window_.SaveProject(true, false);
}

}  // namespace tarvik::conf
