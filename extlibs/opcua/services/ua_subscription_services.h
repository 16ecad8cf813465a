// The service messages of subscriptions, monitored items, Publish and Republish, and Write.
// Requests decode from the body that follows their encoding id; responses encode with their
// encoding id first.
#pragma once

#include <cstdint>
#include <vector>

#include "extlibs/opcua/services/ua_services.h"

namespace tarvik::opcua {

struct TCreateSubscriptionRequest {
    TRequestHeader header;
    double publishingInterval = 0;
    std::uint32_t lifetimeCount = 0;
    std::uint32_t maxKeepAliveCount = 0;
    std::uint32_t maxNotificationsPerPublish = 0;
    bool publishingEnabled = true;
    std::uint8_t priority = 0;
};

// ModifySubscription: the same fields for an existing subscription (publishingEnabled unused).
struct TModifySubscriptionRequest {
    TRequestHeader header;
    std::uint32_t subscriptionId = 0;
    TCreateSubscriptionRequest values;
};

// What a subscription was granted.
struct TSubscriptionRevision {
    double publishingInterval = 0;
    std::uint32_t lifetimeCount = 0;
    std::uint32_t maxKeepAliveCount = 0;
};

struct TSetPublishingModeRequest {
    TRequestHeader header;
    bool publishingEnabled = true;
    std::vector<std::uint32_t> subscriptionIds;
};

struct TDeleteSubscriptionsRequest {
    TRequestHeader header;
    std::vector<std::uint32_t> subscriptionIds;
};

// The filter of a monitored item: none, a DataChangeFilter, or a kind we do not offer.
struct TDataChangeFilter {
    bool present = false;
    bool supported = true;  // false: another filter type, or a body that does not decode
    std::uint32_t trigger = 1;       // 0 Status, 1 StatusValue, 2 StatusValueTimestamp
    std::uint32_t deadbandType = 0;  // 0 none, 1 absolute, 2 percent
    double deadbandValue = 0;
};

struct TMonitoringParameters {
    std::uint32_t clientHandle = 0;
    double samplingInterval = 0;
    TDataChangeFilter filter;
    std::uint32_t queueSize = 1;
    bool discardOldest = true;
};

struct TMonitoredItemCreateRequest {
    TReadValueId itemToMonitor;
    std::uint32_t monitoringMode = 2;  // 0 Disabled, 1 Sampling, 2 Reporting
    TMonitoringParameters parameters;
};

struct TCreateMonitoredItemsRequest {
    TRequestHeader header;
    std::uint32_t subscriptionId = 0;
    std::uint32_t timestampsToReturn = 0;
    std::vector<TMonitoredItemCreateRequest> items;
};

struct TMonitoredItemModifyRequest {
    std::uint32_t monitoredItemId = 0;
    TMonitoringParameters parameters;
};

struct TModifyMonitoredItemsRequest {
    TRequestHeader header;
    std::uint32_t subscriptionId = 0;
    std::uint32_t timestampsToReturn = 0;
    std::vector<TMonitoredItemModifyRequest> items;
};

struct TSetMonitoringModeRequest {
    TRequestHeader header;
    std::uint32_t subscriptionId = 0;
    std::uint32_t monitoringMode = 2;
    std::vector<std::uint32_t> monitoredItemIds;
};

struct TDeleteMonitoredItemsRequest {
    TRequestHeader header;
    std::uint32_t subscriptionId = 0;
    std::vector<std::uint32_t> monitoredItemIds;
};

// The result of one created or modified monitored item (the id only for a created one).
struct TMonitoredItemResult {
    TStatusCode status = 0;
    std::uint32_t monitoredItemId = 0;
    double revisedSamplingInterval = 0;
    std::uint32_t revisedQueueSize = 0;
};

struct TSubscriptionAcknowledgement {
    std::uint32_t subscriptionId = 0;
    std::uint32_t sequenceNumber = 0;
};

struct TPublishRequest {
    TRequestHeader header;
    std::vector<TSubscriptionAcknowledgement> acknowledgements;
};

struct TMonitoredItemNotification {
    std::uint32_t clientHandle = 0;
    TDataValue value;
};

// A NotificationMessage: data changes or one status change; none of either is a keep-alive.
struct TNotificationMessage {
    std::uint32_t sequenceNumber = 0;
    TUaDateTime publishTime = 0;
    std::vector<TMonitoredItemNotification> dataChanges;
    bool hasStatusChange = false;
    TStatusCode statusChange = 0;
};

struct TPublishResponse {
    TResponseHeader header;
    std::uint32_t subscriptionId = 0;
    std::vector<std::uint32_t> availableSequenceNumbers;
    bool moreNotifications = false;
    TNotificationMessage message;
    std::vector<TStatusCode> results;  // one per acknowledgement
};

struct TRepublishRequest {
    TRequestHeader header;
    std::uint32_t subscriptionId = 0;
    std::uint32_t retransmitSequenceNumber = 0;
};

struct TWriteValue {
    TNodeId nodeId;
    std::uint32_t attributeId = 13;
    std::string indexRange;
    TDataValue value;
};

struct TWriteRequest {
    TRequestHeader header;
    std::vector<TWriteValue> nodesToWrite;
};

TCreateSubscriptionRequest DecodeCreateSubscriptionRequest(TUaReader& r);
TModifySubscriptionRequest DecodeModifySubscriptionRequest(TUaReader& r);
TSetPublishingModeRequest DecodeSetPublishingModeRequest(TUaReader& r);
TDeleteSubscriptionsRequest DecodeDeleteSubscriptionsRequest(TUaReader& r);
TCreateMonitoredItemsRequest DecodeCreateMonitoredItemsRequest(TUaReader& r);
TModifyMonitoredItemsRequest DecodeModifyMonitoredItemsRequest(TUaReader& r);
TSetMonitoringModeRequest DecodeSetMonitoringModeRequest(TUaReader& r);
TDeleteMonitoredItemsRequest DecodeDeleteMonitoredItemsRequest(TUaReader& r);
TPublishRequest DecodePublishRequest(TUaReader& r);
TRepublishRequest DecodeRepublishRequest(TUaReader& r);
TWriteRequest DecodeWriteRequest(TUaReader& r);

void EncodeCreateSubscriptionResponse(TUaWriter& w, const TResponseHeader& h, std::uint32_t subscriptionId,
                                      const TSubscriptionRevision& revised);
void EncodeModifySubscriptionResponse(TUaWriter& w, const TResponseHeader& h, const TSubscriptionRevision& revised);
// The responses that are a list of status codes: SetPublishingMode, DeleteSubscriptions,
// SetMonitoringMode, DeleteMonitoredItems, Write.
void EncodeStatusResults(TUaWriter& w, std::uint32_t encodingId, const TResponseHeader& h,
                         const std::vector<TStatusCode>& results);
void EncodeMonitoredItemResults(TUaWriter& w, std::uint32_t encodingId, const TResponseHeader& h,
                                const std::vector<TMonitoredItemResult>& results);
void EncodeNotificationMessage(TUaWriter& w, const TNotificationMessage& m);
void EncodePublishResponse(TUaWriter& w, const TPublishResponse& r);
void EncodeRepublishResponse(TUaWriter& w, const TResponseHeader& h, const TNotificationMessage& m);

}  // namespace tarvik::opcua
