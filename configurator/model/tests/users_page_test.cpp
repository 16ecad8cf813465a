// The users page: add, apply (all or nothing), show, delete, and what a save keeps.
#include <sys/stat.h>

#include "configurator/model/conf_lists.h"
#include "configurator/model/tag_grid.h"
#include "configurator/model/tests/mimic_fixture.h"
#include "configurator/model/tests/scripted_dialogs.h"
#include "configurator/model/users_page.h"

namespace tarvik::conf {
namespace {

class UsersPageTest : public MimicFixture {
  protected:
    const core::TUsers_prof& User(int i) const { return core::Store().Users[static_cast<std::size_t>(i)]; }
    TUserForm Form(int i) { return *page.ShowUser(i, dialogs); }

    TUsersPage page;
    TScriptedDialogs dialogs;
};

TEST_F(UsersPageTest, AddedUsersAreNumberedAndStartWithoutPasswordOrRights) {
    AddScheme("Котельная");
    AddPage("Отчёт");
    EXPECT_EQ(page.AddUser(), 1);
    EXPECT_EQ(page.AddUser(), 2);
    EXPECT_EQ(UserListLines(), (std::vector<std::string>{"user1", "user2"}));
    EXPECT_EQ(page.Shown(), 2);
    const TUserForm f = Form(2);
    EXPECT_EQ(f.password, "");
    EXPECT_FALSE(f.use_tu || f.kvitir || f.set_new_param);
    EXPECT_EQ(f.schemes, (std::vector<std::pair<std::string, bool>>{{"Котельная", true}, {"Отчёт", true}}));
    EXPECT_GE(core::Store().Users.size(), 5u);  // room for two more
    EXPECT_FALSE(ConfState().Saved());
}

TEST_F(UsersPageTest, ApplyChecksEverythingBeforeItStoresAnything) {
    AddScheme("Котельная");
    AddScheme("Насосная");
    page.AddUser();
    page.AddUser();
    TUserForm f = Form(2);
    f.login = "oper";
    f.password = "a";
    f.password2 = "b";
    EXPECT_FALSE(page.ApplyUser(2, f, dialogs));
    EXPECT_EQ(dialogs.shown.back(), "Пароль не совпадает с повтором пароля");
    EXPECT_EQ(User(2).Name, "user2");  // not even the login

    // A second user of a login could never log in: the server takes the first.
    f.login = "user1";
    f.password2 = "a";
    f.use_tu = true;
    EXPECT_FALSE(page.ApplyUser(2, f, dialogs));
    EXPECT_EQ(dialogs.shown.back(), "Пользователь с логином user1 уже есть");
    EXPECT_EQ(User(2).Name, "user2");
    EXPECT_EQ(User(2).passw, "");
    EXPECT_FALSE(User(2).Use_TU);

    EXPECT_FALSE(page.ApplyUser(7, f, dialogs));
    EXPECT_EQ(dialogs.shown.back(), "Неправильная последовательность действий");

    f.login = "oper";
    f.full_name = "Иванов И.И.";
    f.kvitir = true;
    f.schemes[1].second = false;
    EXPECT_TRUE(page.ApplyUser(2, f, dialogs));
    EXPECT_EQ(User(2).Name, "oper");
    EXPECT_EQ(User(2).passw, "a");
    EXPECT_EQ(User(2).comment, "Иванов И.И.");
    EXPECT_TRUE(User(2).Use_TU && User(2).Can_Kvitirov && !User(2).Can_set_new_parametr);
    EXPECT_EQ(User(2).Sheme_permission, std::vector<std::string>{"Насосная"});
    EXPECT_EQ(Form(2).schemes[1], (std::pair<std::string, bool>{"Насосная", false}));
    EXPECT_TRUE(page.ApplyUser(2, Form(2), dialogs));  // its own login again is no clash
}

TEST_F(UsersPageTest, DeleteMovesTheFollowingUsersUpWithTheirRights) {
    for (int i = 0; i < 3; ++i) page.AddUser();
    for (int i = 1; i <= 3; ++i) {
        TUserForm f = Form(i);
        f.password = f.password2 = "pw" + std::to_string(i);
        f.use_tu = i == 2;
        f.set_new_param = i == 3;
        ASSERT_TRUE(page.ApplyUser(i, f, dialogs));
    }
    page.DeleteUser(0, dialogs);
    EXPECT_EQ(dialogs.shown.back(), "Выделите пользователя в списке");
    page.DeleteUser(1, dialogs);  // answered No
    EXPECT_EQ(core::Store().User_count, 3);
    dialogs.answers = {TAnswer::Yes};
    page.DeleteUser(1, dialogs);
    EXPECT_EQ(dialogs.asked.back(), "Удалить пользователя user1 ?");
    EXPECT_EQ(UserListLines(), (std::vector<std::string>{"user2", "user3"}));
    EXPECT_EQ(User(1).passw, "pw2");
    EXPECT_TRUE(User(1).Use_TU && !User(1).Can_set_new_parametr);
    EXPECT_TRUE(User(2).Can_set_new_parametr && !User(2).Use_TU);
    const int added = page.AddUser();
    EXPECT_EQ(User(added).Name, "user4");  // "user3" is still there
    EXPECT_EQ(UserListLines(), (std::vector<std::string>{"user2", "user3", "user4"}));
    EXPECT_EQ(User(added).passw, "");
    EXPECT_FALSE(User(added).Use_TU || User(added).Can_Kvitirov || User(added).Can_set_new_parametr);
    EXPECT_FALSE(page.ShowUser(0, dialogs));
}

TEST_F(UsersPageTest, SavedUsersReadBackFromAFileOnlyTheOwnerReads) {
    AddScheme("Котельная");
    page.AddUser();
    TUserForm f = Form(1);
    f.password = f.password2 = "секрет;1";
    f.schemes[0].second = false;
    ASSERT_TRUE(page.ApplyUser(1, f, dialogs));
    TTagGrid grid;
    grid.Fill_tag_grid();
    ASSERT_TRUE(grid.Save_project(ConfState(), dialogs, false, false).written);
    struct stat st {};
    ASSERT_EQ(::stat((home / "main.gpr").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    core::Store().Reset();
    ReloadProject();
    ASSERT_EQ(core::Store().User_count, 1);
    EXPECT_EQ(User(1).passw, "секрет;1");
    EXPECT_EQ(User(1).Sheme_permission, std::vector<std::string>{"Котельная"});
}

}  // namespace
}  // namespace tarvik::conf
