// The response decoders of our OPC UA client: the first byte picks the response type, the bytes
// behind it are the body behind the encoding id, as a server may send it. Data change
// notifications go into a tag as the client library takes them.
#include <cstddef>
#include <cstdint>

#include "extlibs/opcua/client/ua_client.h"

using namespace tarvik::opcua;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    TUaReader r(data + 1, size - 1);
    try {
        TResponseHeader h;
        switch (data[0] % 9) {
            case 0: DecodeGetEndpointsResponse(r, h); break;
            case 1: DecodeCreateSessionResponse(r); break;
            case 2: DecodeActivateSessionResponse(r); break;
            case 3: DecodeBrowseResponse(r); break;
            case 4: DecodeReadResponse(r); break;
            case 5: DecodeCreateSubscriptionResponse(r); break;
            case 6: DecodeCreateMonitoredItemsResponse(r); break;
            case 7: DecodeStatusResultsResponse(r); break;
            default: {
                const TPublishResponse p = DecodePublishResponse(r);
                TUaClientTag tag;
                for (const auto& n : p.message.dataChanges) ApplyDataValue(tag, n.value);
            }
        }
    } catch (const TUaDecodeError&) {
    }
    return 0;
}
