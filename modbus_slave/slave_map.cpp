/*
 * Encodes tag values into the tables that the slaves serve. The Set methods check the address and
 * then store through the unchecked Put methods or directly, so a binding outside the table changes
 * nothing. Each entry is a relaxed atomic: it is never torn, but two entries have no order between
 * them.
 */
#include "modbus_slave/slave_map.h"

#include <cmath>
#include <cstring>

namespace tarvik::modbus_slave {

namespace {

// The bits of a rounded value as a 64-bit integer; false when it cannot be one.
bool Rounded(double x, std::int64_t& out) {
    const double r = std::nearbyint(x);  // halves to even
    // NaN fails both comparisons and is refused too. The limit lies a little below 2^63, so the
    // cast, and the later negation or addition of 32768, cannot overflow.
    if (!(r > -9.2e18 && r < 9.2e18)) return false;
    out = static_cast<std::int64_t>(r);
    return true;
}

std::int32_t Low16(std::uint32_t v) {
    return static_cast<std::int32_t>(v & 0xFFFF);
}
std::int32_t High16(std::uint32_t v) {
    return static_cast<std::int32_t>(v >> 16);
}
std::int32_t Swap16(std::int32_t v) {
    return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF);
}

}  // namespace

// The constructor clears the arrays because new leaves the entries without set values.
TSlaveMap::TSlaveMap()
    : coils_(new std::atomic<std::uint8_t>[kMapEntries]),
      inputs_(new std::atomic<std::uint8_t>[kMapEntries]),
      registers_(new std::atomic<std::int32_t>[kMapEntries]) {
    Clear();
}

void TSlaveMap::Clear() {
    for (std::int32_t i = 0; i < kMapEntries; ++i) {
        coils_[i].store(0, std::memory_order_relaxed);
        inputs_[i].store(0, std::memory_order_relaxed);
        registers_[i].store(0, std::memory_order_relaxed);
    }
}

void TSlaveMap::SetCoil(std::int32_t address, bool on) {
    if (InTable(address)) PutCoil(address, on ? 1 : 0);
}

void TSlaveMap::SetDiscreteInput(std::int32_t address, bool on) {
    if (InTable(address)) inputs_[Entry(address)].store(on ? 1 : 0, std::memory_order_relaxed);
}

void TSlaveMap::SetRegister(std::int32_t address, std::int32_t type4xxxx, double value) {
    if (!InTable(address)) return;
    const bool second = InTable(static_cast<std::int64_t>(address) + 1);
    auto pair = [&](std::int32_t first, std::int32_t next) {
        PutRegister(address, first);
        if (second) PutRegister(address + 1, next);
    };
    std::int64_t r = 0;
    switch (type4xxxx) {
        case 0:
        case 1:
            // The value is not cut to 16 bits here; replies send only the low word, so -1 goes out
            // as 65535 and 70000 as 4464.
            if (Rounded(value, r))
                PutRegister(address, static_cast<std::int32_t>(static_cast<std::uint32_t>(r)));
            return;
        case 2:
            if (Rounded(value, r)) {
                // The sign is dropped: -5 is stored as 5. 70000 becomes low word 4464, then high
                // word 1.
                const auto v = static_cast<std::uint32_t>(r < 0 ? -r : r);
                pair(Low16(v), High16(v));
            }
            return;
        case 3:
            if (Rounded(value, r)) {
                // Negative values keep their two's complement: -2 is stored as 0xFFFE, then
                // 0xFFFF.
                const auto v = static_cast<std::uint32_t>(r);
                pair(Low16(v), High16(v));
            }
            return;
        case 4:
            // Shifts the signed range up from zero: -32768 is stored as 0 and 0 as 32768.
            if (Rounded(value, r))
                PutRegister(address, static_cast<std::int32_t>(static_cast<std::uint32_t>(r + 32768)));
            return;
        case 5:
        case 6: {
            const float f = static_cast<float>(value);
            std::uint32_t bits = 0;
            std::memcpy(&bits, &f, sizeof bits);
            // For 1.0, bits 0x3F800000, code 5 stores 0x0000 then 0x3F80, and code 6 stores 0x803F
            // then 0x0000.
            if (type4xxxx == 5)
                pair(Low16(bits), High16(bits));
            else
                pair(Swap16(High16(bits)), Swap16(Low16(bits)));
            return;
        }
        default:
            return;
    }
}

}  // namespace tarvik::modbus_slave
