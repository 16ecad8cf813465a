// The configurator's name rules.
#include "configurator/model/conf_names.h"

#include <gtest/gtest.h>

namespace tarvik::conf {
namespace {

TEST(ConfNames, TranslitTurnsNamesIntoLatinIdentifiers) {
    const struct {
        const char* in;
        bool keepDots;
        const char* out;
    } cases[] = {
        {"Насос 1", false, "Nasos_1"},
        {"Ёлка №2", false, "Elka_N2"},
        {"1-й (вход)", false, "n_i__vhod_"},
        {"a\\b|c/d", false, "a_b_c_d"},
        {"pump.on", false, "pump_on"},
        {"LD0.MMXU1", true, "LD0.MMXU1"},
        {"", false, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Translit(c.in, c.keepDots), c.out) << c.in;
}

TEST(ConfNames, StateSuffixGetsANumberOnlyAtTheEndOfTheName) {
    SetSuffixNumberSource([] { return 4711; });
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"valve_on", "valve_on4711"},
        {"valve_off", "valve_off4711"},
        {"valve_on_x", "valve_on_x"},
        {"_on", "_on"},
        {"_off", "_off"},
        {"x_on_on", "x_on_on"},
        {"valve", "valve"},
        {"valve_on4711", "valve_on4711"},
    };
    for (const auto& c : cases) EXPECT_EQ(Fix_state_suffix(c.in), c.out) << c.in;
    SetSuffixNumberSource({});
    const std::string drawn = Fix_state_suffix("pump_on");
    ASSERT_EQ(drawn.rfind("pump_on", 0), 0u);
    const int n = std::stoi(drawn.substr(7));
    EXPECT_GE(n, 0);
    EXPECT_LT(n, 60000);
    EXPECT_EQ(Replace_parentheses("a(b)c"), "a_b_c");
}

}  // namespace
}  // namespace tarvik::conf
