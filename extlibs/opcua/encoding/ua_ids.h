// Numeric identifiers of namespace 0 that the stack uses: binary encodings of the service
// messages, nodes of the standard address space, data types, reference types, attributes and
// status codes.
#pragma once

#include <cstdint>

namespace tarvik::opcua {

// Binary encoding ids of the messages.
namespace enc {
inline constexpr std::uint32_t ServiceFault = 397;
inline constexpr std::uint32_t FindServersRequest = 422;
inline constexpr std::uint32_t FindServersResponse = 425;
inline constexpr std::uint32_t GetEndpointsRequest = 428;
inline constexpr std::uint32_t GetEndpointsResponse = 431;
inline constexpr std::uint32_t OpenSecureChannelRequest = 446;
inline constexpr std::uint32_t OpenSecureChannelResponse = 449;
inline constexpr std::uint32_t CloseSecureChannelRequest = 452;
inline constexpr std::uint32_t CreateSessionRequest = 461;
inline constexpr std::uint32_t CreateSessionResponse = 464;
inline constexpr std::uint32_t ActivateSessionRequest = 467;
inline constexpr std::uint32_t ActivateSessionResponse = 470;
inline constexpr std::uint32_t CloseSessionRequest = 473;
inline constexpr std::uint32_t CloseSessionResponse = 476;
inline constexpr std::uint32_t BrowseRequest = 527;
inline constexpr std::uint32_t BrowseResponse = 530;
inline constexpr std::uint32_t BrowseNextRequest = 533;
inline constexpr std::uint32_t BrowseNextResponse = 536;
inline constexpr std::uint32_t ReadRequest = 631;
inline constexpr std::uint32_t ReadResponse = 634;
inline constexpr std::uint32_t WriteRequest = 673;
inline constexpr std::uint32_t WriteResponse = 676;
inline constexpr std::uint32_t CreateMonitoredItemsRequest = 751;
inline constexpr std::uint32_t CreateMonitoredItemsResponse = 754;
inline constexpr std::uint32_t ModifyMonitoredItemsRequest = 763;
inline constexpr std::uint32_t ModifyMonitoredItemsResponse = 766;
inline constexpr std::uint32_t SetMonitoringModeRequest = 769;
inline constexpr std::uint32_t SetMonitoringModeResponse = 772;
inline constexpr std::uint32_t DeleteMonitoredItemsRequest = 781;
inline constexpr std::uint32_t DeleteMonitoredItemsResponse = 784;
inline constexpr std::uint32_t CreateSubscriptionRequest = 787;
inline constexpr std::uint32_t CreateSubscriptionResponse = 790;
inline constexpr std::uint32_t ModifySubscriptionRequest = 793;
inline constexpr std::uint32_t ModifySubscriptionResponse = 796;
inline constexpr std::uint32_t SetPublishingModeRequest = 799;
inline constexpr std::uint32_t SetPublishingModeResponse = 802;
inline constexpr std::uint32_t PublishRequest = 826;
inline constexpr std::uint32_t PublishResponse = 829;
inline constexpr std::uint32_t RepublishRequest = 832;
inline constexpr std::uint32_t RepublishResponse = 835;
inline constexpr std::uint32_t DeleteSubscriptionsRequest = 847;
inline constexpr std::uint32_t DeleteSubscriptionsResponse = 850;
inline constexpr std::uint32_t DataChangeFilter = 724;
inline constexpr std::uint32_t DataChangeNotification = 811;
inline constexpr std::uint32_t StatusChangeNotification = 820;
inline constexpr std::uint32_t AnonymousIdentityToken = 321;
inline constexpr std::uint32_t UserNameIdentityToken = 324;
inline constexpr std::uint32_t X509IdentityToken = 327;
inline constexpr std::uint32_t IssuedIdentityToken = 940;
inline constexpr std::uint32_t BuildInfo = 340;
inline constexpr std::uint32_t ServerStatusDataType = 864;
}  // namespace enc

// Nodes of namespace 0.
namespace node {
inline constexpr std::uint32_t RootFolder = 84;
inline constexpr std::uint32_t ObjectsFolder = 85;
inline constexpr std::uint32_t TypesFolder = 86;
inline constexpr std::uint32_t ViewsFolder = 87;
inline constexpr std::uint32_t Server = 2253;
inline constexpr std::uint32_t ServerArray = 2254;
inline constexpr std::uint32_t NamespaceArray = 2255;
inline constexpr std::uint32_t ServerStatus = 2256;
inline constexpr std::uint32_t ServerStatus_StartTime = 2257;
inline constexpr std::uint32_t ServerStatus_CurrentTime = 2258;
inline constexpr std::uint32_t ServerStatus_State = 2259;
inline constexpr std::uint32_t ServerStatus_BuildInfo = 2260;
inline constexpr std::uint32_t BuildInfo_ProductName = 2261;
inline constexpr std::uint32_t BuildInfo_ProductUri = 2262;
inline constexpr std::uint32_t BuildInfo_ManufacturerName = 2263;
inline constexpr std::uint32_t BuildInfo_SoftwareVersion = 2264;
inline constexpr std::uint32_t BuildInfo_BuildNumber = 2265;
inline constexpr std::uint32_t BuildInfo_BuildDate = 2266;
inline constexpr std::uint32_t ServerStatus_SecondsTillShutdown = 2992;
inline constexpr std::uint32_t ServerStatus_ShutdownReason = 2993;
inline constexpr std::uint32_t ServiceLevel = 2267;
inline constexpr std::uint32_t ServerCapabilities = 2268;
inline constexpr std::uint32_t ServerProfileArray = 2269;
inline constexpr std::uint32_t LocaleIdArray = 2271;
inline constexpr std::uint32_t MinSupportedSampleRate = 2272;
inline constexpr std::uint32_t MaxBrowseContinuationPoints = 2735;
inline constexpr std::uint32_t MaxQueryContinuationPoints = 2736;
inline constexpr std::uint32_t MaxHistoryContinuationPoints = 2737;
inline constexpr std::uint32_t OperationLimits = 11704;
inline constexpr std::uint32_t MaxNodesPerRead = 11705;
inline constexpr std::uint32_t MaxNodesPerBrowse = 11710;
// Types
inline constexpr std::uint32_t BaseObjectType = 58;
inline constexpr std::uint32_t FolderType = 61;
inline constexpr std::uint32_t BaseDataVariableType = 63;
inline constexpr std::uint32_t PropertyType = 68;
inline constexpr std::uint32_t ServerType = 2004;
inline constexpr std::uint32_t ServerCapabilitiesType = 2013;
inline constexpr std::uint32_t OperationLimitsType = 11564;
inline constexpr std::uint32_t ServerStatusType = 2138;
inline constexpr std::uint32_t BuildInfoType = 3051;
}  // namespace node

// Data types.
namespace dtype {
inline constexpr std::uint32_t BaseDataType = 24;
inline constexpr std::uint32_t Duration = 290;
inline constexpr std::uint32_t UtcTime = 294;
inline constexpr std::uint32_t LocaleId = 295;
inline constexpr std::uint32_t BuildInfo = 338;
inline constexpr std::uint32_t ServerState = 852;
inline constexpr std::uint32_t ServerStatusDataType = 862;
}  // namespace dtype

// Reference types.
namespace ref {
inline constexpr std::uint32_t References = 31;
inline constexpr std::uint32_t NonHierarchicalReferences = 32;
inline constexpr std::uint32_t HierarchicalReferences = 33;
inline constexpr std::uint32_t HasChild = 34;
inline constexpr std::uint32_t Organizes = 35;
inline constexpr std::uint32_t HasTypeDefinition = 40;
inline constexpr std::uint32_t Aggregates = 44;
inline constexpr std::uint32_t HasSubtype = 45;
inline constexpr std::uint32_t HasProperty = 46;
inline constexpr std::uint32_t HasComponent = 47;
}  // namespace ref

enum class TNodeClass : std::int32_t {
    Unspecified = 0,
    Object = 1,
    Variable = 2,
    Method = 4,
    ObjectType = 8,
    VariableType = 16,
    ReferenceType = 32,
    DataType = 64,
    View = 128
};

namespace attr {
inline constexpr std::uint32_t NodeId = 1;
inline constexpr std::uint32_t NodeClass = 2;
inline constexpr std::uint32_t BrowseName = 3;
inline constexpr std::uint32_t DisplayName = 4;
inline constexpr std::uint32_t Description = 5;
inline constexpr std::uint32_t WriteMask = 6;
inline constexpr std::uint32_t UserWriteMask = 7;
inline constexpr std::uint32_t IsAbstract = 8;
inline constexpr std::uint32_t Symmetric = 9;
inline constexpr std::uint32_t InverseName = 10;
inline constexpr std::uint32_t ContainsNoLoops = 11;
inline constexpr std::uint32_t EventNotifier = 12;
inline constexpr std::uint32_t Value = 13;
inline constexpr std::uint32_t DataType = 14;
inline constexpr std::uint32_t ValueRank = 15;
inline constexpr std::uint32_t ArrayDimensions = 16;
inline constexpr std::uint32_t AccessLevel = 17;
inline constexpr std::uint32_t UserAccessLevel = 18;
inline constexpr std::uint32_t MinimumSamplingInterval = 19;
inline constexpr std::uint32_t Historizing = 20;
inline constexpr std::uint32_t Executable = 21;
inline constexpr std::uint32_t UserExecutable = 22;
inline constexpr std::uint32_t DataTypeDefinition = 23;
inline constexpr std::uint32_t RolePermissions = 24;
inline constexpr std::uint32_t UserRolePermissions = 25;
inline constexpr std::uint32_t AccessRestrictions = 26;
inline constexpr std::uint32_t AccessLevelEx = 27;
}  // namespace attr

namespace status {
inline constexpr std::uint32_t Good = 0;
inline constexpr std::uint32_t Bad = 0x80000000;
inline constexpr std::uint32_t BadUnexpectedError = 0x80010000;
inline constexpr std::uint32_t BadInternalError = 0x80020000;
inline constexpr std::uint32_t BadDecodingError = 0x80070000;
inline constexpr std::uint32_t BadEncodingLimitsExceeded = 0x80080000;
inline constexpr std::uint32_t BadServiceUnsupported = 0x800B0000;
inline constexpr std::uint32_t BadShutdown = 0x800C0000;
inline constexpr std::uint32_t BadNothingToDo = 0x800F0000;
inline constexpr std::uint32_t BadTooManyOperations = 0x80100000;
inline constexpr std::uint32_t BadSecurityChecksFailed = 0x80130000;
inline constexpr std::uint32_t BadUserAccessDenied = 0x801F0000;
inline constexpr std::uint32_t BadIdentityTokenInvalid = 0x80200000;
inline constexpr std::uint32_t BadIdentityTokenRejected = 0x80210000;
inline constexpr std::uint32_t BadSecureChannelIdInvalid = 0x80220000;
inline constexpr std::uint32_t BadSessionIdInvalid = 0x80250000;
inline constexpr std::uint32_t BadSessionClosed = 0x80260000;
inline constexpr std::uint32_t BadSessionNotActivated = 0x80270000;
inline constexpr std::uint32_t BadTimestampsToReturnInvalid = 0x802B0000;
inline constexpr std::uint32_t BadWaitingForInitialData = 0x80320000;
inline constexpr std::uint32_t BadNodeIdInvalid = 0x80330000;
inline constexpr std::uint32_t BadNodeIdUnknown = 0x80340000;
inline constexpr std::uint32_t BadAttributeIdInvalid = 0x80350000;
inline constexpr std::uint32_t BadIndexRangeInvalid = 0x80360000;
inline constexpr std::uint32_t BadDataEncodingInvalid = 0x80380000;
inline constexpr std::uint32_t BadDataEncodingUnsupported = 0x80390000;
inline constexpr std::uint32_t BadContinuationPointInvalid = 0x804A0000;
inline constexpr std::uint32_t BadNoContinuationPoints = 0x804B0000;
inline constexpr std::uint32_t BadReferenceTypeIdInvalid = 0x804C0000;
inline constexpr std::uint32_t BadBrowseDirectionInvalid = 0x804D0000;
inline constexpr std::uint32_t BadSecurityModeRejected = 0x80540000;
inline constexpr std::uint32_t BadSecurityPolicyRejected = 0x80550000;
inline constexpr std::uint32_t BadTooManySessions = 0x80560000;
inline constexpr std::uint32_t BadMaxAgeInvalid = 0x80700000;
inline constexpr std::uint32_t BadTcpServerTooBusy = 0x807D0000;
inline constexpr std::uint32_t BadTcpMessageTypeInvalid = 0x807E0000;
inline constexpr std::uint32_t BadTcpSecureChannelUnknown = 0x807F0000;
inline constexpr std::uint32_t BadTcpMessageTooLarge = 0x80800000;
inline constexpr std::uint32_t BadTcpInternalError = 0x80820000;
inline constexpr std::uint32_t BadTcpEndpointUrlInvalid = 0x80830000;
inline constexpr std::uint32_t BadRequestTooLarge = 0x80B80000;
inline constexpr std::uint32_t BadResponseTooLarge = 0x80B90000;
inline constexpr std::uint32_t BadProtocolVersionUnsupported = 0x80BE0000;
inline constexpr std::uint32_t BadTimeout = 0x800A0000;
inline constexpr std::uint32_t BadSecureChannelClosed = 0x80860000;
inline constexpr std::uint32_t BadSecureChannelTokenUnknown = 0x80870000;
inline constexpr std::uint32_t BadSubscriptionIdInvalid = 0x80280000;
inline constexpr std::uint32_t BadNotReadable = 0x803A0000;
inline constexpr std::uint32_t BadNotWritable = 0x803B0000;
inline constexpr std::uint32_t BadMonitoredItemIdInvalid = 0x80420000;
inline constexpr std::uint32_t BadMonitoringModeInvalid = 0x80430000;
inline constexpr std::uint32_t BadMonitoredItemFilterUnsupported = 0x80450000;
inline constexpr std::uint32_t BadFilterNotAllowed = 0x80460000;
inline constexpr std::uint32_t BadWriteNotSupported = 0x80730000;
inline constexpr std::uint32_t BadTypeMismatch = 0x80740000;
inline constexpr std::uint32_t BadTooManySubscriptions = 0x80770000;
inline constexpr std::uint32_t BadTooManyPublishRequests = 0x80780000;
inline constexpr std::uint32_t BadNoSubscription = 0x80790000;
inline constexpr std::uint32_t BadSequenceNumberUnknown = 0x807A0000;
inline constexpr std::uint32_t BadMessageNotAvailable = 0x807B0000;
inline constexpr std::uint32_t BadTooManyMonitoredItems = 0x80DB0000;
}  // namespace status

inline constexpr const char* kSecurityPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
inline constexpr const char* kSecurityPolicyBasic256Sha256 =
    "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
inline constexpr const char* kRsaOaepUri = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";
inline constexpr const char* kTransportProfileBinary =
    "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";

}  // namespace tarvik::opcua
