#include <gtest/gtest.h>

#include <string>

#include "core/service/translit.h"
#include "platform/rtl/text.h"

namespace tarvik::core {
namespace {

struct TCase {
    const char* text;
    bool keepPoints;
    const char* latin;
};

TEST(TransliterateRusLat, MapsEveryCharacterToOne) {
    const TCase cases[] = {
        {"Насос №1", false, "Nasos_N1"},
        {"1-й ввод", false, "n_i_vvod"},
        {"Щит 0.4 кВ", false, "Sit_0_4_kV"},
        {"Щит 0.4 кВ", true, "Sit_0.4_kV"},
        {"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ", false, "ABVGDEEGZIIKLMNOPRSTYFHCCSSIIIEUA"},
        {"абвгдеёжзийклмнопрстуфхцчшщъыьэюя", false, "abvgdeegziiklmnoprstyfhccssiiieua"},
        {" !@#$%^&*-=+,<>?:;'\"`", false, "_____________________"},
        {"a\tb(c)/d", false, "a_b_c_/d"},  // codes up to 44 become "_"; "/" (47) stays
        {"Pump_2.x", true, "Pump_2.x"},
        {"9", false, "n"},
        {"", false, ""},
        {"Київ", false, "Kiїv"},  // a letter outside the table stays
    };
    for (const TCase& c : cases) {
        const std::string latin = Transliterate_rus_lat(c.text, c.keepPoints);
        EXPECT_EQ(latin, c.latin) << c.text;
        EXPECT_EQ(rtl::Length(latin), rtl::Length(c.text)) << c.text;
    }
}

}  // namespace
}  // namespace tarvik::core
