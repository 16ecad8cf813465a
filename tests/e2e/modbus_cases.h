// The register tags of the test devices: every word type and word order, bits of registers,
// inversion, factor and offset, each with the register image it is read from and the tag text
// that image gives. The tags named cmd_* are the targets of the command tests.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "modbus/model.h"
#include "tests/e2e/modbus_project.h"

namespace tarvik::e2e {

using modbus::kCoils;
using modbus::kDiscreteInputs;
using modbus::kHoldingBits;
using modbus::kHoldingRegisters;
using modbus::kInputRegisters;

// Word order 2: the tag's register holds the high word; 0 and 1: the low word.
// clang-format off
inline const TTagCase kRegisterTags[] = {
    // Holding registers 1..40, one request.
    {.name = "u16", .kind = kHoldingRegisters, .reg = 1, .type = kUint16, .words = {0x8000}, .text = "32768"},
    {.name = "i16", .kind = kHoldingRegisters, .reg = 2, .type = kInt16, .words = {0x8000}, .text = "-32768"},
    {.name = "o16", .kind = kHoldingRegisters, .reg = 3, .type = k16O, .words = {0x8000}, .text = "0"},
    {.name = "o16_min", .kind = kHoldingRegisters, .reg = 4, .type = k16O, .words = {0x0000}, .text = "-32768"},
    {.name = "u32_o1", .kind = kHoldingRegisters, .reg = 5, .type = kUint32, .order = 1, .words = {0x0001, 0x0002}, .text = "131073"},
    {.name = "u32_o2", .kind = kHoldingRegisters, .reg = 7, .type = kUint32, .order = 2, .words = {0x0001, 0x0002}, .text = "65538"},
    {.name = "u32_o0", .kind = kHoldingRegisters, .reg = 9, .type = kUint32, .order = 0, .words = {0xFFFF, 0x7FFF}, .text = "2147483647"},
    {.name = "i32_o1", .kind = kHoldingRegisters, .reg = 11, .type = kInt32, .order = 1, .words = {0x7960, 0xFFFE}, .text = "-100000"},
    {.name = "i32_o2", .kind = kHoldingRegisters, .reg = 13, .type = kInt32, .order = 2, .words = {0xFFFE, 0x7960}, .text = "-100000"},
    {.name = "f32_o2", .kind = kHoldingRegisters, .reg = 15, .type = kFloat32, .order = 2, .words = {0x3FC0, 0x0000}, .text = "1.5"},
    {.name = "f32_o1", .kind = kHoldingRegisters, .reg = 17, .type = kFloat32, .order = 1, .words = {0x0000, 0xC010}, .text = "-2.25"},
    {.name = "u16_scaled", .kind = kHoldingRegisters, .reg = 19, .type = kUint16, .factor = 0.25, .offset = -10, .words = {1000}, .text = "240"},
    // A factor of 0 counts as 1.
    {.name = "factor_0", .kind = kHoldingRegisters, .reg = 20, .type = kUint16, .factor = 0, .offset = 0.5, .words = {7}, .text = "7.5"},
    // 10.0 * 2 + 1
    {.name = "f32_scaled", .kind = kHoldingRegisters, .reg = 21, .type = kFloat32, .order = 2, .factor = 2, .offset = 1, .words = {0x4120, 0x0000}, .text = "21"},
    {.name = "i16_scaled", .kind = kHoldingRegisters, .reg = 23, .type = kInt16, .factor = 1.5, .words = {0xFFFF}, .text = "-1.5"},
    // One past the request: the answer does not carry it, so it has no value.
    {.name = "beyond", .kind = kHoldingRegisters, .reg = 41, .type = kUint16, .text = "??"},
    {.name = "cmd_f32_o2", .kind = kHoldingRegisters, .reg = 31, .type = kFloat32, .order = 2, .words = {0, 0}, .text = "0"},
    {.name = "cmd_f32_o1", .kind = kHoldingRegisters, .reg = 33, .type = kFloat32, .order = 1, .words = {0, 0}, .text = "0"},
    {.name = "cmd_i32_o1", .kind = kHoldingRegisters, .reg = 35, .type = kInt32, .order = 1, .words = {0, 0}, .text = "0"},
    {.name = "cmd_i32_o2", .kind = kHoldingRegisters, .reg = 37, .type = kInt32, .order = 2, .words = {0, 0}, .text = "0"},
    {.name = "cmd_i16", .kind = kHoldingRegisters, .reg = 39, .type = kInt16, .words = {0}, .text = "0"},
    // Input registers.
    {.name = "in_u16", .kind = kInputRegisters, .reg = 1, .type = kUint16, .words = {0x1234}, .text = "4660"},
    {.name = "in_i32", .kind = kInputRegisters, .reg = 2, .type = kInt32, .order = 2, .words = {0xFFFF, 0xFFFE}, .text = "-2"},
    // Coils and discrete inputs, inverted with Invers 2.
    {.name = "coil_on", .kind = kCoils, .reg = 1, .words = {1}, .text = "1"},
    {.name = "coil_off", .kind = kCoils, .reg = 2, .words = {0}, .text = "0"},
    {.name = "coil_on_inv", .kind = kCoils, .reg = 3, .invers = 2, .words = {1}, .text = "0"},
    {.name = "coil_off_inv", .kind = kCoils, .reg = 4, .invers = 2, .words = {0}, .text = "1"},
    {.name = "cmd_coil", .kind = kCoils, .reg = 10, .words = {0}, .text = "0"},
    {.name = "in_on", .kind = kDiscreteInputs, .reg = 1, .words = {1}, .text = "1"},
    {.name = "in_off_inv", .kind = kDiscreteInputs, .reg = 2, .invers = 2, .words = {0}, .text = "1"},
    // Bits of holding registers 101 (0x8001) and 102 (0x0F0F); bit 1 is the most significant,
    // bit 0 counts as bit 1, and bits are never inverted.
    {.name = "bit1", .kind = kHoldingBits, .reg = 101, .bit = 1, .words = {0x8001}, .text = "1"},
    {.name = "bit2", .kind = kHoldingBits, .reg = 101, .bit = 2, .text = "0"},
    {.name = "bit0", .kind = kHoldingBits, .reg = 101, .bit = 0, .text = "1"},
    {.name = "bit15", .kind = kHoldingBits, .reg = 101, .bit = 15, .text = "0"},
    {.name = "bit16", .kind = kHoldingBits, .reg = 101, .bit = 16, .text = "1"},
    {.name = "bit16_inv", .kind = kHoldingBits, .reg = 101, .bit = 16, .invers = 2, .text = "1"},
    {.name = "cmd_bit1", .kind = kHoldingBits, .reg = 102, .bit = 1, .words = {0x0F0F}, .text = "0"},
    {.name = "cmd_bit16", .kind = kHoldingBits, .reg = 102, .bit = 16, .text = "1"},
};
// clang-format on

// The texts every tag of the `devices` shows while they answer, with their alarm tags "0".
inline std::map<std::string, std::string> AnsweringTexts(std::initializer_list<const char*> devices) {
    std::map<std::string, std::string> texts;
    for (const char* device : devices) {
        for (const TTagCase& c : kRegisterTags) texts[TagName(device, c.name)] = c.text;
        texts[TagName(device, "Alarm")] = "0";
    }
    return texts;
}

}  // namespace tarvik::e2e
