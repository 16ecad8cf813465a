// The client's side of the service messages: the requests it sends, encoded with their encoding
// id first, and the responses it takes, decoded from the body behind their encoding id. The
// message types are those of the server's side.
#pragma once

#include <cstdint>
#include <vector>

#include "extlibs/opcua/services/ua_subscription_services.h"

namespace tarvik::opcua {

struct TReadResponse {
    TResponseHeader header;
    std::vector<TDataValue> results;
};
struct TBrowseResponse {
    TResponseHeader header;
    std::vector<TBrowseResult> results;
};
struct TCreateSubscriptionResponse {
    TResponseHeader header;
    std::uint32_t subscriptionId = 0;
    TSubscriptionRevision revised;
};
struct TStatusResultsResponse {
    TResponseHeader header;
    std::vector<TStatusCode> results;
};
struct TMonitoredItemsResponse {
    TResponseHeader header;
    std::vector<TMonitoredItemResult> results;
};

void EncodeGetEndpointsRequest(TUaWriter& w, const TGetEndpointsRequest& q);
void EncodeCreateSessionRequest(TUaWriter& w, const TCreateSessionRequest& q);
void EncodeActivateSessionRequest(TUaWriter& w, const TActivateSessionRequest& q);
void EncodeCloseSessionRequest(TUaWriter& w, const TCloseSessionRequest& q);
void EncodeBrowseRequest(TUaWriter& w, const TBrowseRequest& q);
void EncodeReadRequest(TUaWriter& w, const TReadRequest& q);
void EncodeWriteRequest(TUaWriter& w, const TWriteRequest& q);
void EncodeCreateSubscriptionRequest(TUaWriter& w, const TCreateSubscriptionRequest& q);
void EncodeCreateMonitoredItemsRequest(TUaWriter& w, const TCreateMonitoredItemsRequest& q);
void EncodePublishRequest(TUaWriter& w, const TPublishRequest& q);
// The body of a user-name or anonymous identity token (without its ExtensionObject frame).
TBytes EncodeUserNameIdentityToken(const TUserNameIdentityToken& t);
TBytes EncodeAnonymousIdentityToken(const std::string& policyId);

std::vector<TEndpointDescription> DecodeGetEndpointsResponse(TUaReader& r, TResponseHeader& h);
TCreateSessionResponse DecodeCreateSessionResponse(TUaReader& r);
TActivateSessionResponse DecodeActivateSessionResponse(TUaReader& r);
TBrowseResponse DecodeBrowseResponse(TUaReader& r);
TReadResponse DecodeReadResponse(TUaReader& r);
TCreateSubscriptionResponse DecodeCreateSubscriptionResponse(TUaReader& r);
TMonitoredItemsResponse DecodeCreateMonitoredItemsResponse(TUaReader& r);
// Write and the other answers that are a list of status codes.
TStatusResultsResponse DecodeStatusResultsResponse(TUaReader& r);
// A Publish response; data change notifications are decoded, other notifications skipped.
TPublishResponse DecodePublishResponse(TUaReader& r);

}  // namespace tarvik::opcua
