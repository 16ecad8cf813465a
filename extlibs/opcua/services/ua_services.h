// The service messages of the server side: discovery (GetEndpoints, FindServers), sessions
// (CreateSession, ActivateSession, CloseSession), Browse, BrowseNext and Read. Requests decode
// from the body that follows their encoding id; responses encode with their encoding id first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extlibs/opcua/encoding/ua_types.h"

namespace tarvik::opcua {

struct TApplicationDescription {
    std::string applicationUri;
    std::string productUri;
    TLocalizedText applicationName;
    std::uint32_t applicationType = 0;  // 0 server, 1 client
    std::string gatewayServerUri;
    std::string discoveryProfileUri;
    std::vector<std::string> discoveryUrls;
};

enum class TUserTokenType : std::uint32_t { Anonymous = 0, UserName = 1, Certificate = 2, IssuedToken = 3 };

struct TUserTokenPolicy {
    std::string policyId;
    TUserTokenType tokenType = TUserTokenType::Anonymous;
    std::string issuedTokenType;
    std::string issuerEndpointUrl;
    std::string securityPolicyUri;
};

struct TEndpointDescription {
    std::string endpointUrl;
    TApplicationDescription server;
    TBytes serverCertificate;
    std::uint32_t securityMode = 1;  // None
    std::string securityPolicyUri;
    std::vector<TUserTokenPolicy> userIdentityTokens;
    std::string transportProfileUri;
    std::uint8_t securityLevel = 0;
};

struct TGetEndpointsRequest {
    TRequestHeader header;
    std::string endpointUrl;
    std::vector<std::string> localeIds;
    std::vector<std::string> profileUris;
};

struct TFindServersRequest {
    TRequestHeader header;
    std::string endpointUrl;
    std::vector<std::string> localeIds;
    std::vector<std::string> serverUris;
};

struct TCreateSessionRequest {
    TRequestHeader header;
    TApplicationDescription clientDescription;
    std::string serverUri;
    std::string endpointUrl;
    std::string sessionName;
    TBytes clientNonce;
    TBytes clientCertificate;
    double requestedSessionTimeout = 0;
    std::uint32_t maxResponseMessageSize = 0;
};

struct TCreateSessionResponse {
    TResponseHeader header;
    TNodeId sessionId;
    TNodeId authenticationToken;
    double revisedSessionTimeout = 0;
    TBytes serverNonce;
    TBytes serverCertificate;
    std::vector<TEndpointDescription> serverEndpoints;
    std::uint32_t maxRequestMessageSize = 0;
};

struct TActivateSessionRequest {
    TRequestHeader header;
    std::vector<std::string> localeIds;
    TExtensionObject userIdentityToken;
};

struct TUserNameIdentityToken {
    std::string policyId;
    std::string userName;
    TBytes password;
    std::string encryptionAlgorithm;
};

struct TActivateSessionResponse {
    TResponseHeader header;
    TBytes serverNonce;
};

struct TCloseSessionRequest {
    TRequestHeader header;
    bool deleteSubscriptions = true;
};

enum class TBrowseDirection : std::uint32_t { Forward = 0, Inverse = 1, Both = 2 };

struct TBrowseDescription {
    TNodeId nodeId;
    std::uint32_t browseDirection = 0;
    TNodeId referenceTypeId;
    bool includeSubtypes = true;
    std::uint32_t nodeClassMask = 0;
    std::uint32_t resultMask = 0x3F;
};

struct TBrowseRequest {
    TRequestHeader header;
    TNodeId viewId;
    std::uint32_t requestedMaxReferencesPerNode = 0;
    std::vector<TBrowseDescription> nodesToBrowse;
};

struct TReferenceDescription {
    TNodeId referenceTypeId;
    bool isForward = true;
    TExpandedNodeId nodeId;
    TQualifiedName browseName;
    TLocalizedText displayName;
    std::int32_t nodeClass = 0;
    TExpandedNodeId typeDefinition;
};

struct TBrowseResult {
    TStatusCode status = 0;
    TBytes continuationPoint;
    std::vector<TReferenceDescription> references;
};

struct TBrowseNextRequest {
    TRequestHeader header;
    bool releaseContinuationPoints = false;
    std::vector<TBytes> continuationPoints;
};

struct TReadValueId {
    TNodeId nodeId;
    std::uint32_t attributeId = 13;
    std::string indexRange;
    TQualifiedName dataEncoding;
};

enum class TTimestampsToReturn : std::uint32_t { Source = 0, Server = 1, Both = 2, Neither = 3 };

struct TReadRequest {
    TRequestHeader header;
    double maxAge = 0;
    std::uint32_t timestampsToReturn = 0;
    std::vector<TReadValueId> nodesToRead;
};

// Decoding (the reader stands behind the encoding id).
TApplicationDescription DecodeApplicationDescription(TUaReader& r);
TGetEndpointsRequest DecodeGetEndpointsRequest(TUaReader& r);
TFindServersRequest DecodeFindServersRequest(TUaReader& r);
TCreateSessionRequest DecodeCreateSessionRequest(TUaReader& r);
TActivateSessionRequest DecodeActivateSessionRequest(TUaReader& r);
TUserNameIdentityToken DecodeUserNameIdentityToken(const TBytes& body);
std::string DecodeAnonymousIdentityToken(const TBytes& body);  // its policy id
TCloseSessionRequest DecodeCloseSessionRequest(TUaReader& r);
TBrowseRequest DecodeBrowseRequest(TUaReader& r);
TBrowseNextRequest DecodeBrowseNextRequest(TUaReader& r);
TReadRequest DecodeReadRequest(TUaReader& r);

// Encoding (with the encoding id first).
void EncodeApplicationDescription(TUaWriter& w, const TApplicationDescription& a);
void EncodeEndpointDescription(TUaWriter& w, const TEndpointDescription& e);
void EncodeGetEndpointsResponse(TUaWriter& w, const TResponseHeader& h,
                                const std::vector<TEndpointDescription>& e);
void EncodeFindServersResponse(TUaWriter& w, const TResponseHeader& h,
                               const std::vector<TApplicationDescription>& s);
void EncodeCreateSessionResponse(TUaWriter& w, const TCreateSessionResponse& r);
void EncodeActivateSessionResponse(TUaWriter& w, const TActivateSessionResponse& r);
void EncodeCloseSessionResponse(TUaWriter& w, const TResponseHeader& h);
void EncodeBrowseResults(TUaWriter& w, std::uint32_t encodingId, const TResponseHeader& h,
                         const std::vector<TBrowseResult>& results);
void EncodeReadResponse(TUaWriter& w, const TResponseHeader& h, const std::vector<TDataValue>& results);

}  // namespace tarvik::opcua
