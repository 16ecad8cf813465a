#include <gtest/gtest.h>
TEST(Ps, Placeholder) {}
