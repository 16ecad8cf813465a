// The map written by the change handler: each register code's words.
#include "modbus_slave/slave_map.h"

#include <gtest/gtest.h>

namespace tarvik::modbus_slave {
namespace {

TEST(SlaveMap, RegisterCodesLayTheirWords) {
    struct TCase {
        int code;
        double value;
        std::int32_t first, second;
    } cases[] = {
        {0, 2.5, 2, 0},                            // halves to even
        {0, 3.5, 4, 0},           {1, -3, -3, 0},  // the low 32 bits; a read sends 0xFFFD
        {2, -70000, 0x1170, 0x1},                  // the absolute value, low word first
        {3, -2, 0xFFFE, 0xFFFF},  {4, -1, 32767, 0}, {5, 1.5, 0x0000, 0x3FC0}, {6, 1.5, 0xC03F, 0x0000},
    };
    for (const TCase& c : cases) {
        TSlaveMap map;
        map.SetRegister(100, c.code, c.value);
        EXPECT_EQ(map.Register(100), c.first) << "code " << c.code;
        EXPECT_EQ(map.Register(101), c.second) << "code " << c.code;
    }
}

TEST(SlaveMap, AddressesOutsideTheTableAreIgnored) {
    TSlaveMap map;
    map.SetCoil(65536, true);
    map.SetCoil(-1, true);
    map.SetRegister(kMaxAddress, 5, 1.5);  // the second word has no entry
    EXPECT_EQ(map.Register(kMaxAddress), 0);
    map.SetCoil(kMaxAddress, true);
    EXPECT_EQ(map.Coil(kMaxAddress), 1);
}

}  // namespace
}  // namespace tarvik::modbus_slave
