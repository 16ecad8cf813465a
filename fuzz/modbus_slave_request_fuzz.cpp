// The slave's request parser and answer on arbitrary bytes: the input is taken as an RTU
// request and as a Modbus TCP ADU turned into one. No input may read or write past the map.
#include <cstddef>
#include <cstdint>

#include "modbus_slave/slave_answer.h"

using namespace tarvik::modbus_slave;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TSlaveMap map;
    static const TCommandSink kNoCommand = [](const std::string&, const std::string&) {};
    const TBytes rtu(data, data + size);
    for (const TBytes& request : {rtu, MBAP_to_RTU(rtu)}) {
        TMbRequest r;
        if (!MB_ParseRequest(request, r)) continue;
        const TBytes reply = MB_Slave_Answer(map, request, r, kNoCommand);
        // A reply fits one frame, or is the echo of a write (FC 5 and 6 answer with the request).
        if (reply.size() > 260 && reply != request) __builtin_trap();
        (void)MB_HexText(reply);
    }
    return 0;
}
