#include "iec/base/messages.h"

#include <gtest/gtest.h>

namespace tarvik::iec {
namespace {

TEST(IecErrList, GivesNumberedTextsAndTheUnknownText) {
    const TErrLstArm& list = IecErrList();
    EXPECT_EQ(list.Count(), 9);
    EXPECT_EQ(list.GetMess(1001), "1001: Мала константа MAX_KPLIST");
    EXPECT_EQ(list.GetMess(5), "Неизвестный код сообщения");
    EXPECT_EQ(list.GetMess(1004, "main.txt"), "1004: Ошибка открытия файла\rmain.txt");
    TErrLstArm own;
    EXPECT_FALSE(own.Add(2000, "no room"));  // the constructor fills every place
    EXPECT_EQ(own.GetMess(1006), "1006: Повтор #КП в текстовом файле типа KpList.dat");
    EXPECT_EQ(TErrLstArm("zzz.dat").GetMess(1006), "1006: Повтор #КП в текстовом файле типа zzz.dat");
    EXPECT_EQ(TErrLstArm("zzz.dat").GetMess(1007), "1007: Повтор имени КП в текстовом файле типа KpList.dat");
}

TEST(IecMessBuff, AlwaysExistsAndKeepsNothing) {
    TMessBuff& buff = IecMessBuff();
    buff.Put(kMessError, "(err) x", 1);
    rtl::TDateTime dt = 5;
    EXPECT_EQ(buff.Get(), "");
    EXPECT_EQ(buff.Get(dt), "");
    EXPECT_EQ(dt, 5);
    EXPECT_EQ(buff.Count(), 0);
    EXPECT_EQ(buff.Size(), 10000);
}

}  // namespace
}  // namespace tarvik::iec
