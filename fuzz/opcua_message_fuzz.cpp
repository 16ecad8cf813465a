// The OPC UA message decoder of the server library: the first byte picks the way in. Even: the
// bytes are a TCP stream into one connection (Hello, chunks, secure channel, requests). Odd: the
// bytes behind it are one request body handed to the services, and to the decoder of its type
// straight away (the subscription services and Write check the session before they decode).
#include <cstddef>
#include <cstdint>

#include "extlibs/opcua/server/ua_server.h"
#include "extlibs/opcua/services/ua_subscription_services.h"

using namespace tarvik::opcua;

namespace {

TUaAddressSpace& Space() {
    static TUaAddressSpace* space = [] {
        auto* s = new TUaAddressSpace();
        s->ResetOwn(8, 1);
        s->AddFolder(80001, "F");
        for (std::uint32_t i = 1; i <= 4; ++i)
            s->AddVariable(i, "V", static_cast<int>(i * 3 % 12), 80001, true);
        return s;
    }();
    return *space;
}

void DecodeByType(const TBytes& body) {
    TUaReader r(body);
    const TNodeId type = r.NodeId();
    r.RequestHeader();
    switch (type.numeric) {
        case enc::CreateSubscriptionRequest: DecodeCreateSubscriptionRequest(r); break;
        case enc::ModifySubscriptionRequest: DecodeModifySubscriptionRequest(r); break;
        case enc::SetPublishingModeRequest: DecodeSetPublishingModeRequest(r); break;
        case enc::DeleteSubscriptionsRequest: DecodeDeleteSubscriptionsRequest(r); break;
        case enc::CreateMonitoredItemsRequest: DecodeCreateMonitoredItemsRequest(r); break;
        case enc::ModifyMonitoredItemsRequest: DecodeModifyMonitoredItemsRequest(r); break;
        case enc::SetMonitoringModeRequest: DecodeSetMonitoringModeRequest(r); break;
        case enc::DeleteMonitoredItemsRequest: DecodeDeleteMonitoredItemsRequest(r); break;
        case enc::PublishRequest: DecodePublishRequest(r); break;
        case enc::RepublishRequest: DecodeRepublishRequest(r); break;
        case enc::WriteRequest: DecodeWriteRequest(r); break;
        default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    TUaServerConfig config;
    config.passwordAccess = (data[0] & 0x02) != 0;
    config.userName = "u";
    config.password = "p";
    TUaServer server(Space(), config, nullptr);
    if (data[0] & 0x01) {
        const TBytes body(data + 1, data + size);
        try {
            server.OnRequest(1, 1, body);
        } catch (const TUaDecodeError&) {
        }
        try {
            DecodeByType(body);
        } catch (const TUaDecodeError&) {
        }
        return 0;
    }
    TUaConnection connection(server, 1);
    // Fed in two parts, so that messages split across reads are covered too.
    const std::size_t half = (size - 1) / 2;
    connection.Receive(data + 1, half);
    connection.Receive(data + 1 + half, size - 1 - half);
    connection.TakeOutput();
    return 0;
}
