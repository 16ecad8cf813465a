// The value of a register tag from the words of its group: bits of coils, inputs and holding
// registers, and the word types of registers (UINT16, INT16, UINT32, INT32, "16O", FLOAT32) in
// either word order.
#pragma once

#include <cstdint>

namespace tarvik::links {

// Coils and discrete inputs (kinds 0 and 1) and bits of registers (kind 5): the bit as 0 or 1.
// Kind 5 takes bit `bit` of the word, 1 the most significant, 0 counting as 1 (another number
// keeps the whole word, reported as 1 when above 0); Invers 2 inverts kinds 0 and 1.
double BitValue(std::int32_t kind, std::int32_t word, std::int32_t bit, std::int32_t invers);

// Registers (kinds 3 and 4): the unscaled value of `type` from the tag's word (first) and the
// next word (second, used by the two-register types). Word order 2: the first word is the high
// word; any other: the low word. False for an unknown type.
bool RegisterValue(std::int32_t type, std::int32_t wordOrder, std::int32_t first, std::int32_t second, double& value);

// True for the word types that take two registers.
inline bool IsTwoRegisterType(std::int32_t type) { return type == 2 || type == 3 || type == 5; }

// Value × factor + offset; a factor of 0 counts as 1.
inline double Scaled(double value, double factor, double offset) { return value * (factor == 0 ? 1 : factor) + offset; }

}  // namespace tarvik::links
