// The register words of a write request: how a value becomes one or two registers in the data
// format of the request (UINT16, INT16, UINT32, INT32, "16O", FLOAT32) and the word order.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tarvik::modbus {

// The registers (each 0..65535) that carry `value` in `format`; two-register formats put the
// high word first when wordOrder is 2, else the low word first. nullopt when the value does not
// fit the format (it is not written) or the format is unknown.
std::optional<std::vector<int>> EncodeWriteRegisters(std::int32_t format, std::int32_t wordOrder, double value);

}  // namespace tarvik::modbus
