// The check of Modbus answers on arbitrary bytes. The first input byte picks the request that
// was sent (a read of each function, a write echo); the rest is the answer, taken as it comes
// from a serial line and as it comes from a Modbus TCP link.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "modbus/frames.h"

using namespace tarvik::modbus;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const std::vector<TBytes> kRequests = [] {
        std::vector<TBytes> r;
        r.push_back(*BuildReadRequest(1, kReadCoils, 1, 200));
        r.push_back(*BuildReadRequest(1, kReadDiscreteInputs, 10, 7));
        r.push_back(*BuildReadRequest(1, kReadHoldingRegisters, 1, 10));
        r.push_back(*BuildReadRequest(17, kReadInputRegisters, 9, 125));
        r.push_back(*BuildWriteCoil(1, 1, true));
        r.push_back(*BuildWriteRegister(1, 5, 0x1234));
        r.push_back(*BuildWriteRegisters(1, 5, {1, 2, 3}));
        r.push_back({0x01, 0x2B, 0x0E, 0x01});  // a raw command of another function
        return r;
    }();
    const TBytes& request = kRequests[data[0] % kRequests.size()];
    const TBytes answer(data + 1, data + size);

    std::vector<int> values;
    const TReplyCheck check = Check_buf_reply(request, answer);
    const bool taken = TakeReadValues(request, answer, values);
    if (taken && (check.Alarm || values.empty() || values.size() > static_cast<std::size_t>((request[4] << 8) | request[5])))
        __builtin_trap();

    const TBytes unwrapped = Unwrap_mbap_buf(answer, static_cast<std::uint16_t>(data[0] * 0x101));
    if (!unwrapped.empty() && !Check_crc(unwrapped)) __builtin_trap();
    Check_buf_reply(request, unwrapped);
    TakeReadValues(request, unwrapped, values);
    Hex_dump(answer);
    return 0;
}
