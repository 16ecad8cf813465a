/*
 * Answers one parsed Modbus request: reads bits and registers out of the shared map, or stores
 * written values and passes them on as tag commands. MB_Slave_Answer checks count and range before
 * it picks a reader or writer, so those index the map without checks of their own. A write goes
 * into the map first; CommandBound then scans the tag store, and the command text is decoded from
 * what the map now holds. Single writes echo the request with its own CRC, while other replies get
 * a new one.
 */
#include "modbus_slave/slave_answer.h"

#include <cstring>

#include "core/store/store.h"
#include "core/store/tx2.h"
#include "platform/rtl/numbers.h"

namespace tarvik::modbus_slave {

namespace {

void AddCrc(TBytes& frame) {
    const TBytes crc = MB_CRC16(frame);
    frame.insert(frame.end(), crc.begin(), crc.end());
}

// The high bit of the function code marks the error: a refused function 3 comes back as 0x83,
// followed by the exception code.
TBytes Exception(const TMbRequest& r, std::uint8_t code) {
    TBytes reply{static_cast<std::uint8_t>(r.address), static_cast<std::uint8_t>(r.function | 0x80), code};
    AddCrc(reply);
    return reply;
}

// Sends `value(tag)` to every tag bound as `typeReg` at `address`; a tag whose value is empty
// gets nothing.
template <class Fn>
void CommandBound(std::int32_t typeReg, std::int32_t address, const TCommandSink& command, Fn&& value) {
    core::TStore& store = core::Store();
    // Tags count from 1, and the scan stops at the smaller of Total and the vector's size. It does
    // not end at the first match, so several tags bound to one register each get a command.
    for (std::int32_t i = 1; i <= store.Total && i < static_cast<std::int32_t>(store.Tags.size()); ++i) {
        const core::Tx2& tag = store.Tags[i];
        if (tag.MB_TypeReg != typeReg || tag.MB_NomerReg != address) continue;
        const std::string text = value(tag);
        if (!text.empty()) command(tag.perem.Get(), text);
    }
}

// Copies the bits instead of converting the number: 0x3F800000 becomes 1.0, not 1065353216.
float FloatOfBits(std::uint32_t bits) {
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The stored entry may be wider than 16 bits, so it is cut here. Past the table the word is 0,
// which covers the second word of a pair at address 65535.
std::uint16_t Word(const TSlaveMap& map, std::int64_t address) {
    return TSlaveMap::InTable(address)
               ? static_cast<std::uint16_t>(map.Register(static_cast<std::int32_t>(address)))
               : 0;
}

std::uint16_t Swap(std::uint16_t v) {
    return static_cast<std::uint16_t>(v << 8 | v >> 8);
}

// The command text of register `address` (and the next one, for two-register codes) by code.
std::string RegisterCommand(const TSlaveMap& map, std::int32_t code, std::int32_t address) {
    const std::uint16_t lo = Word(map, address);
    const std::uint16_t hi = Word(map, static_cast<std::int64_t>(address) + 1);
    // The lower address holds the low word: registers 4464 and 1 give 1 * 65536 + 4464 = 70000.
    const std::uint32_t pair = static_cast<std::uint32_t>(hi) << 16 | lo;
    switch (code) {
        case 0:
            return rtl::IntToStr(lo);
        case 1:
            return rtl::IntToStr(static_cast<std::int16_t>(lo));
        case 4:
            return rtl::IntToStr(static_cast<std::int32_t>(lo) - 32768);
        case 2:
            return rtl::IntToStr(pair);
        case 3:
            return rtl::IntToStr(static_cast<std::int32_t>(pair));
        case 5:
            return rtl::FloatToStr(FloatOfBits(pair));
        case 6:  // B A D C: the high word first, each word's bytes swapped
            // Registers 0x803F and 0x0000 swap to 0x3F80 and 0x0000, which joined are 0x3F800000,
            // the float 1.0.
            return rtl::FloatToStr(FloatOfBits(static_cast<std::uint32_t>(Swap(lo)) << 16 | Swap(hi)));
        default:
            // An unknown code gives empty text, so CommandBound sends nothing for it.
            return {};
    }
}

bool TwoRegisters(std::int32_t code) {
    return code == 2 || code == 3 || code == 5 || code == 6;
}

TBytes ReadBits(const TSlaveMap& map, const TMbRequest& r) {
    TBytes reply{static_cast<std::uint8_t>(r.address), static_cast<std::uint8_t>(r.function),
                 static_cast<std::uint8_t>((r.countOrValue + 7) / 8)};
    reply.resize(3 + reply[2], 0);
    for (std::int32_t i = 0; i < r.countOrValue; ++i) {
        const std::uint8_t on = r.function == 1 ? map.Coil(r.start + i) : map.DiscreteInput(r.start + i);
        // Bits fill each byte from the lowest up: of 10 coils in 2 data bytes, coil i = 9 is bit 1
        // of reply[4].
        if (on) reply[3 + i / 8] |= static_cast<std::uint8_t>(1 << (i % 8));
    }
    AddCrc(reply);
    return reply;
}

TBytes ReadRegisters(const TSlaveMap& map, const TMbRequest& r) {
    TBytes reply{static_cast<std::uint8_t>(r.address), static_cast<std::uint8_t>(r.function),
                 static_cast<std::uint8_t>(2 * r.countOrValue)};
    for (std::int32_t i = 0; i < r.countOrValue; ++i) {
        const auto v = static_cast<std::uint16_t>(map.Register(r.start + i));
        reply.push_back(static_cast<std::uint8_t>(v >> 8));
        reply.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    AddCrc(reply);
    return reply;
}

TBytes WriteCoil(TSlaveMap& map, const TBytes& request, const TMbRequest& r, const TCommandSink& command) {
    if (r.countOrValue == 0xFF00)
        map.PutCoil(r.start, 1);
    else if (r.countOrValue == 0)
        map.PutCoil(r.start, 0);
    // The text comes from the map after the store, so the command matches what a read would
    // return.
    const std::string text = map.Coil(r.start) == 1 ? "True" : "False";
    CommandBound(0, r.start, command, [&](const core::Tx2&) { return text; });
    return request;
}

TBytes WriteRegister(TSlaveMap& map, const TBytes& request, const TMbRequest& r,
                     const TCommandSink& command) {
    map.PutRegister(r.start, r.countOrValue);
    CommandBound(4, r.start, command, [&](const core::Tx2& tag) {
        // One register is only half of a two-register value, so such tags get no command here; the
        // map still keeps the word.
        return TwoRegisters(tag.MB_Type4xxxx) ? std::string()
                                              : RegisterCommand(map, tag.MB_Type4xxxx, r.start);
    });
    return request;
}

TBytes WriteRegisters(TSlaveMap& map, const TBytes& request, const TMbRequest& r,
                      const TCommandSink& command) {
    // Seven head bytes, two per register and two of CRC: 2 registers need 13 bytes. Testing before
    // the first store keeps a short request from changing part of the map.
    if (request.size() < 9 + 2 * static_cast<std::size_t>(r.countOrValue))
        return Exception(r, kIllegalDataValue);
    for (std::int32_t i = 0; i < r.countOrValue; ++i)
        map.PutRegister(r.start + i, request[7 + 2 * i] << 8 | request[8 + 2 * i]);
    // Commands start only after all registers are stored, because a two-register tag also decodes
    // the next address and must find its new word there.
    for (std::int32_t i = 0; i < r.countOrValue; ++i) {
        CommandBound(4, r.start + i, command, [&](const core::Tx2& tag) {
            if (TwoRegisters(tag.MB_Type4xxxx) && i % 2 != 0) return std::string();
            return RegisterCommand(map, tag.MB_Type4xxxx, r.start + i);
        });
    }
    // The reply repeats address, function, start and count without the data, so the request's CRC
    // no longer fits.
    TBytes reply(request.begin(), request.begin() + 6);
    AddCrc(reply);
    return reply;
}

}  // namespace

TBytes MB_Slave_Answer(TSlaveMap& map, const TBytes& request, const TMbRequest& r,
                       const TCommandSink& command) {
    // With start 65535 a count of 1 ends at 65536 and passes, while 2 ends at 65537 and is
    // refused.
    const std::int64_t end =
        static_cast<std::int64_t>(r.start) + r.countOrValue;  // one past the last address
    switch (r.function) {
        case 1:
        case 2:
            if (r.countOrValue < 1 || r.countOrValue > kMaxReadBits) return Exception(r, kIllegalDataValue);
            if (end > kMaxAddress + 1) return Exception(r, kIllegalDataAddress);
            return ReadBits(map, r);
        case 3:
        case 4:
            if (r.countOrValue < 1 || r.countOrValue > kMaxReadRegisters)
                return Exception(r, kIllegalDataValue);
            if (end > kMaxAddress + 1) return Exception(r, kIllegalDataAddress);
            return ReadRegisters(map, r);
        // Functions 5 and 6 touch one address, and a start parsed from two bytes cannot exceed
        // 65535, so no range check is needed.
        case 5:
            return WriteCoil(map, request, r, command);
        case 6:
            return WriteRegister(map, request, r, command);
        case 16:
            if (r.countOrValue < 1 || r.countOrValue > kMaxWriteRegisters)
                return Exception(r, kIllegalDataValue);
            if (end > kMaxAddress + 1) return Exception(r, kIllegalDataAddress);
            return WriteRegisters(map, request, r, command);
        default:
            return {};
    }
}

}  // namespace tarvik::modbus_slave
