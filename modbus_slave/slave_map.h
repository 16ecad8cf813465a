// The register map of the Modbus slaves: coils, discrete inputs and registers, 65537 entries
// each (entry 0 unused; protocol address a is entry a + 1). The change handler writes it from
// any thread and the slaves read it on the main thread; every entry is written whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/values/value_consumers.h"

namespace tarvik::modbus_slave {

constexpr std::int32_t kMapEntries = 65537;
constexpr std::int32_t kMaxAddress = 65535;  // the last protocol address

class TSlaveMap : public core::TModbusSlaveMap {
  public:
    TSlaveMap();

    // The change handler's writes by tag binding; an address outside 0..65535 is ignored, and
    // so is the second word of a two-register code at the last address.
    void SetCoil(std::int32_t address, bool on) override;
    void SetDiscreteInput(std::int32_t address, bool on) override;
    // Encodes value by the tag's code 0..6 (see the table of register codes in the slave's docs).
    void SetRegister(std::int32_t address, std::int32_t type4xxxx, double value) override;

    // Entries by protocol address 0..65535 (the caller keeps to the range).
    std::uint8_t Coil(std::int32_t address) const {
        return coils_[Entry(address)].load(std::memory_order_relaxed);
    }
    std::uint8_t DiscreteInput(std::int32_t address) const {
        return inputs_[Entry(address)].load(std::memory_order_relaxed);
    }
    std::int32_t Register(std::int32_t address) const {
        return registers_[Entry(address)].load(std::memory_order_relaxed);
    }
    void PutCoil(std::int32_t address, std::uint8_t v) {
        coils_[Entry(address)].store(v, std::memory_order_relaxed);
    }
    void PutRegister(std::int32_t address, std::int32_t v) {
        registers_[Entry(address)].store(v, std::memory_order_relaxed);
    }
    static bool InTable(std::int64_t address) { return address >= 0 && address <= kMaxAddress; }

    void Clear();

  private:
    static std::size_t Entry(std::int32_t address) { return static_cast<std::size_t>(address) + 1; }

    std::unique_ptr<std::atomic<std::uint8_t>[]> coils_;
    std::unique_ptr<std::atomic<std::uint8_t>[]> inputs_;
    std::unique_ptr<std::atomic<std::int32_t>[]> registers_;
};

}  // namespace tarvik::modbus_slave
