// Every limit of the OPC UA stack in one place. A peer that goes past one gets an Error message
// (or BadDecodingError) and its connection is closed; other connections go on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvik::opcua {

// ---- encoding ----
// The longest String or ByteString a message may carry.
inline constexpr std::uint32_t kMaxStringLength = 1u << 20;
// The most elements of one array (also bounded by the bytes of the message).
inline constexpr std::size_t kMaxArrayLength = 1u << 20;
// The deepest nesting of DiagnosticInfo.
inline constexpr int kMaxNestingDepth = 8;
// 100-nanosecond intervals from 1 January 1601 to 1 January 1970.
inline constexpr std::int64_t kUaDateTime1970 = 116444736000000000LL;

// ---- transport ----
inline constexpr std::uint32_t kProtocolVersion = 0;
// The smallest buffer a peer may announce in Hello.
inline constexpr std::uint32_t kMinBufferSize = 8192;
// Our receive and send buffer: the largest chunk we take and send.
inline constexpr std::uint32_t kReceiveBufferSize = 65535;
inline constexpr std::uint32_t kSendBufferSize = 65535;
// The largest request (all its chunks) and the most chunks of one request.
inline constexpr std::uint32_t kMaxRequestMessageSize = 4u << 20;
inline constexpr std::uint32_t kMaxRequestChunkCount = 128;
// Requests of one connection that may be in chunks at the same time.
inline constexpr std::size_t kMaxPendingRequests = 16;
// The largest response we build, whatever the client allows.
inline constexpr std::uint32_t kMaxResponseMessageSize = 16u << 20;
// The longest endpoint URL of Hello.
inline constexpr std::size_t kMaxEndpointUrlLength = 4096;
// A connection that has not sent its Hello and opened its secure channel within this time is
// closed.
inline constexpr int kHelloTimeoutMs = 10000;
// Secure channel token lifetime: what we grant at least and at most.
inline constexpr std::uint32_t kMinChannelLifetimeMs = 10000;
inline constexpr std::uint32_t kMaxChannelLifetimeMs = 3600000;
// Bytes waiting to be sent to one client before it is taken for stalled and closed.
inline constexpr std::size_t kMaxPendingOutput = 64u << 20;

// ---- server ----
inline constexpr std::size_t kMaxConnections = 100;
inline constexpr std::size_t kMaxSessions = 100;
inline constexpr double kMinSessionTimeoutMs = 10000;
inline constexpr double kMaxSessionTimeoutMs = 3600000;
inline constexpr std::size_t kNonceLength = 32;
// The most nodes one Read or Browse may name.
inline constexpr std::uint32_t kMaxNodesPerRead = 10000;
inline constexpr std::uint32_t kMaxNodesPerBrowse = 10000;
// References of one Browse result when the client sets no smaller maximum.
inline constexpr std::uint32_t kMaxReferencesPerNode = 1000;
// Browse continuation points one session may hold.
inline constexpr std::uint16_t kMaxBrowseContinuationPoints = 10;
// Subscriptions: publishing intervals granted, keep-alive and lifetime counts, and how much a
// session and the server may hold.
inline constexpr double kMinPublishingIntervalMs = 20;
inline constexpr double kMaxPublishingIntervalMs = 3600000;
inline constexpr std::uint32_t kDefaultKeepAliveCount = 10;
inline constexpr std::uint32_t kMaxKeepAliveCount = 10000;
// A subscription lives at most this long without a Publish request.
inline constexpr double kMaxSubscriptionLifetimeMs = 3600000;
inline constexpr std::size_t kMaxSubscriptionsPerSession = 100;
inline constexpr std::size_t kMaxMonitoredItems = 200000;  // over all subscriptions
inline constexpr std::uint32_t kMaxQueueSize = 1000;
// Notifications of one NotificationMessage when the client sets no smaller maximum.
inline constexpr std::uint32_t kMaxNotificationsPerPublish = 10000;
// Publish requests one session may leave waiting, and sent messages kept for Republish.
inline constexpr std::size_t kMaxPublishRequests = 100;
inline constexpr std::size_t kMaxRetransmissionQueue = 100;
// The most values one Write may name.
inline constexpr std::uint32_t kMaxNodesPerWrite = 10000;
// A name buffer of the entry points holds this many bytes of text at most.
inline constexpr int kMaxNameBytes = 99;

}  // namespace tarvik::opcua
