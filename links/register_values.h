// The value of a register tag from the words of its group: bits of coils, inputs and holding
// registers, and the word types of registers (UINT16, INT16, UINT32, INT32, "16O", FLOAT32) in
// either word order.
#pragma once

#include <cstdint>

#include "modbus/model.h"
#include "modbus/poll_host.h"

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

// Where a register tag's words lie in one read of its group. in: the tag's register lies in
// start..start + length, so the read concerns it (a tag outside is skipped entirely). good: the
// read succeeded and its answer carried every word the tag needs; a tag at start + length, or
// one whose words lie past what the answer brought, has no value of this read.
struct TTagWords {
    bool in = false;
    bool good = false;
    std::int32_t first = 0, second = 0;  // the tag's word and the next one (two-register types)
};
TTagWords TagWords(const modbus::TREG_MB& group, const modbus::TTAG_REG& reg, const modbus::TGroupReadResult& read);

// The unscaled value of a tag from good words: the bit of kinds 0, 1 and 5, the word type's value
// of kinds 3 and 4; `previous` when the word type is unknown.
double TagValue(std::int32_t kind, const modbus::TTAG_REG& reg, const TTagWords& words, double previous);

}  // namespace tarvik::links
