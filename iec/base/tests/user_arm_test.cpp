#include "iec/base/user_arm.h"

#include <gtest/gtest.h>

namespace tarvik::iec {
namespace {

TEST(IecUserArm, DefaultsAndTextsCutToTheirFields) {
    const TUserArm1 none;
    EXPECT_EQ(none.Name, "???");
    EXPECT_EQ(none.Text60, "");
    EXPECT_EQ(none.State, 0);
    EXPECT_TRUE(none.Timer.Started());

    const TUserArm1 user("Диспетчер подстанции №1", std::string(25, 'a'), "b", std::string(31, 'c'), 3, -4);
    EXPECT_EQ(user.Name, "Диспетчер подста");  // 16 characters, not bytes
    EXPECT_EQ(user.Text20, std::string(20, 'a'));
    EXPECT_EQ(user.Text60, "b");
    EXPECT_EQ(user.Text30, std::string(30, 'c'));
    EXPECT_EQ(user.Number1, 3);
    EXPECT_EQ(user.Number2, -4);
}

}  // namespace
}  // namespace tarvik::iec
