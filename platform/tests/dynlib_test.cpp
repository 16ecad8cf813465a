#include "platform/dynlib.h"

#include <gtest/gtest.h>

namespace tarvik::plat {
namespace {

TEST(DynLib, LoadsALibraryAndCallsAFunctionByName) {
    TDynLib lib;
    ASSERT_TRUE(lib.Load(TEST_DYNLIB_PATH)) << lib.LastError();
    EXPECT_TRUE(lib.Loaded());
    auto add = lib.Get<int(int, int)>("tarvik_test_add");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 40), 42);
    EXPECT_EQ(lib.Get<int (*)(int, int)>("tarvik_test_add"), add);

    TDynLib moved = std::move(lib);
    EXPECT_FALSE(lib.Loaded());
    EXPECT_TRUE(moved.Loaded());
    moved.Unload();
    EXPECT_FALSE(moved.Loaded());
    EXPECT_EQ(moved.Symbol("tarvik_test_add"), nullptr);
    EXPECT_NE(moved.LastError().find("not loaded"), std::string::npos);
}

TEST(DynLib, MissingSymbolGivesNullAndTheReason) {
    TDynLib lib;
    ASSERT_TRUE(lib.Load(TEST_DYNLIB_PATH));
    EXPECT_EQ(lib.Symbol("no_such_function"), nullptr);
    EXPECT_NE(lib.LastError().find("no_such_function"), std::string::npos) << lib.LastError();
    EXPECT_NE(lib.Symbol("tarvik_test_add"), nullptr);  // still usable
}

TEST(DynLib, MissingFileFailsWithTheReason) {
    TDynLib lib;
    EXPECT_FALSE(lib.Load("/nonexistent/plg_none.so"));
    EXPECT_FALSE(lib.Loaded());
    EXPECT_NE(lib.LastError().find("plg_none.so"), std::string::npos) << lib.LastError();
}

}  // namespace
}  // namespace tarvik::plat
