#include "iec/apdu/apdu_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvik::iec {
namespace {

// An APDU marked by its second byte, so the test can tell entries apart.
std::unique_ptr<T104APDU> Frame(std::uint8_t mark) {
    const std::vector<std::uint8_t> bytes = {0x68, mark, 0, 0, 0, 0};
    return std::make_unique<T104APDU>(bytes, 0, 6, "", 0);
}

std::vector<int> Marks(const TBufferAPDU& b) {
    std::vector<int> marks;
    for (int i = 0; i < b.Count(); ++i) marks.push_back(b.At(i)->Data[1]);
    return marks;
}

TEST(IecApduBuffer, HandsOutInOrderAndReleasesWhatWasHandedOut) {
    TBufferAPDU b(3);
    EXPECT_TRUE(b.Empty());
    EXPECT_TRUE(b.AllSended());
    EXPECT_EQ(b.Size(), 3);
    EXPECT_EQ(b.GetToSend(), nullptr);
    for (std::uint8_t m : {1, 2, 3}) EXPECT_TRUE(b.Put1(Frame(m)));
    EXPECT_TRUE(b.Full());
    EXPECT_FALSE(b.Put1(Frame(4)));  // refused, not written past the list
    EXPECT_EQ(Marks(b), (std::vector<int>{1, 2, 3}));

    EXPECT_EQ(b.GetNotSend()->Data[1], 1);
    EXPECT_EQ(b.GetToSend()->Data[1], 1);
    EXPECT_EQ(b.GetToSend()->Data[1], 2);
    EXPECT_EQ(b.Send(), 2);
    b.Reset(false);
    EXPECT_EQ(Marks(b), (std::vector<int>{3}));
    EXPECT_EQ(b.Send(), 0);
    EXPECT_FALSE(b.Full());
    EXPECT_EQ(b.At(1), nullptr);  // the places left are empty
}

TEST(IecApduBuffer, SendRepeatHandsEverythingOutAgain) {
    TBufferAPDU b(4);
    for (std::uint8_t m : {1, 2, 3}) b.Put1(Frame(m));
    b.GetToSend();
    b.GetToSend();
    b.SendRepeat();
    EXPECT_EQ(b.GetToSend()->Data[1], 1);
}

TEST(IecApduBuffer, ResetWithoutHandedOutEntriesKeepsAllAndResetAllEmpties) {
    TBufferAPDU b(4);
    b.Reset(true);  // empty: nothing happens
    for (std::uint8_t m : {1, 2, 3}) b.Put1(Frame(m));
    b.Reset(false);
    EXPECT_EQ(Marks(b), (std::vector<int>{1, 2, 3}));
    b.GetToSend();
    b.Reset(true);
    EXPECT_TRUE(b.Empty());
    EXPECT_TRUE(b.AllSended());
    EXPECT_EQ(b.At(0), nullptr);
    EXPECT_TRUE(b.Put1(Frame(9)));
    EXPECT_EQ(Marks(b), (std::vector<int>{9}));
}

}  // namespace
}  // namespace tarvik::iec
