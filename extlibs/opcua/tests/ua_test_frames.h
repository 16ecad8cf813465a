// Frames of an OPC UA client for the tests and fuzz seeds: Hello, OpenSecureChannel, service
// requests in MSG chunks, and a decoder of the server's answers.
#pragma once

#include <string>
#include <vector>

#include "extlibs/opcua/encoding/ua_ids.h"
#include "extlibs/opcua/encoding/ua_types.h"
#include "extlibs/opcua/services/ua_services.h"

namespace tarvik::opcua::test {

inline TBytes Frame(const char* type, char chunk, const TBytes& payload) {
    TBytes b;
    TUaWriter w(b);
    w.Raw(reinterpret_cast<const std::uint8_t*>(type), 3);
    w.U8(static_cast<std::uint8_t>(chunk));
    w.U32(static_cast<std::uint32_t>(8 + payload.size()));
    w.Raw(payload.data(), payload.size());
    return b;
}

inline TBytes Hello(const std::string& url, std::uint32_t receive = 65536, std::uint32_t send = 65536,
                    std::uint32_t maxMessage = 0, std::uint32_t maxChunks = 0) {
    TBytes p;
    TUaWriter w(p);
    w.U32(0);
    w.U32(receive);
    w.U32(send);
    w.U32(maxMessage);
    w.U32(maxChunks);
    w.String(url);
    return Frame("HEL", 'F', p);
}

inline TBytes OpenChannel(std::uint32_t requestType = 0, std::uint32_t channelId = 0,
                          const char* policy = kSecurityPolicyNone, std::uint32_t mode = 1) {
    TBytes p;
    TUaWriter w(p);
    w.U32(channelId);
    w.String(policy);
    w.ByteString({});
    w.ByteString({});
    w.U32(1);  // sequence
    w.U32(1);  // request id
    w.NodeId(TNodeId(0, enc::OpenSecureChannelRequest));
    w.RequestHeader({});
    w.U32(0);
    w.U32(requestType);
    w.U32(mode);
    w.ByteString({});
    w.U32(600000);
    return Frame("OPN", 'F', p);
}

inline TBytes Msg(std::uint32_t channelId, std::uint32_t tokenId, std::uint32_t requestId, const TBytes& body,
                  char chunk = 'F') {
    TBytes p;
    TUaWriter w(p);
    w.U32(channelId);
    w.U32(tokenId);
    w.U32(requestId + 1);  // sequence
    w.U32(requestId);
    w.Raw(body.data(), body.size());
    return Frame("MSG", chunk, p);
}

// Request bodies.
inline TBytes GetEndpointsBody(const std::string& url) {
    TBytes b;
    TUaWriter w(b);
    w.NodeId(TNodeId(0, enc::GetEndpointsRequest));
    TRequestHeader h;
    h.requestHandle = 7;
    w.RequestHeader(h);
    w.String(url);
    w.I32(0);
    w.I32(0);
    return b;
}

inline TBytes CreateSessionBody(std::uint32_t maxResponseSize = 0) {
    TBytes b;
    TUaWriter w(b);
    w.NodeId(TNodeId(0, enc::CreateSessionRequest));
    w.RequestHeader({});
    TApplicationDescription a;
    a.applicationUri = "urn:test:client";
    a.applicationType = 1;
    EncodeApplicationDescription(w, a);
    w.String("");
    w.String("opc.tcp://127.0.0.1:4840");
    w.String("test session");
    w.ByteString(TBytes(32, 1));
    w.ByteString({});
    w.F64(60000);
    w.U32(maxResponseSize);
    return b;
}

inline TBytes ActivateSessionBody(const TNodeId& token, const TExtensionObject& identity) {
    TBytes b;
    TUaWriter w(b);
    w.NodeId(TNodeId(0, enc::ActivateSessionRequest));
    TRequestHeader h;
    h.authenticationToken = token;
    w.RequestHeader(h);
    w.NullString();
    w.ByteString({});
    w.I32(0);
    w.I32(0);
    w.ExtensionObject(identity);
    w.NullString();
    w.ByteString({});
    return b;
}

inline TExtensionObject AnonymousToken() {
    TExtensionObject e;
    e.typeId = TNodeId(0, enc::AnonymousIdentityToken);
    e.encoding = 1;
    TUaWriter w(e.body);
    w.String("anonymous");
    return e;
}

inline TBytes ReadBody(const TNodeId& token, const std::vector<TReadValueId>& nodes,
                       std::uint32_t timestamps = 2) {
    TBytes b;
    TUaWriter w(b);
    w.NodeId(TNodeId(0, enc::ReadRequest));
    TRequestHeader h;
    h.authenticationToken = token;
    h.requestHandle = 11;
    w.RequestHeader(h);
    w.F64(0);
    w.U32(timestamps);
    w.I32(static_cast<std::int32_t>(nodes.size()));
    for (const auto& n : nodes) {
        w.NodeId(n.nodeId);
        w.U32(n.attributeId);
        w.String(n.indexRange);
        w.QualifiedName(n.dataEncoding);
    }
    return b;
}

inline TBytes BrowseBody(const TNodeId& token, const TNodeId& node, std::uint32_t maxRefs = 0) {
    TBytes b;
    TUaWriter w(b);
    w.NodeId(TNodeId(0, enc::BrowseRequest));
    TRequestHeader h;
    h.authenticationToken = token;
    w.RequestHeader(h);
    w.NodeId({});
    w.I64(0);
    w.U32(0);
    w.U32(maxRefs);
    w.I32(1);
    w.NodeId(node);
    w.U32(0);
    w.NodeId(TNodeId(0, ref::HierarchicalReferences));
    w.Bool(true);
    w.U32(0);
    w.U32(0x3F);
    return b;
}

inline TBytes BrowseNextBody(const TNodeId& token, const TBytes& cp) {
    TBytes b;
    TUaWriter w(b);
    w.NodeId(TNodeId(0, enc::BrowseNextRequest));
    TRequestHeader h;
    h.authenticationToken = token;
    w.RequestHeader(h);
    w.Bool(false);
    w.I32(1);
    w.ByteString(cp);
    return b;
}

// One message of the server split up: type, chunk type and payload behind the header.
struct TFrame {
    std::string type;
    char chunk = 0;
    TBytes payload;
};

// Splits a byte stream into whole messages (what is left over stays in `bytes`).
inline std::vector<TFrame> Frames(TBytes& bytes) {
    std::vector<TFrame> out;
    std::size_t at = 0;
    while (bytes.size() - at >= 8) {
        TUaReader r(bytes.data() + at + 4, 4);
        const std::uint32_t size = r.U32();
        if (size < 8 || bytes.size() - at < size) break;
        TFrame f;
        f.type.assign(reinterpret_cast<const char*>(bytes.data() + at), 3);
        f.chunk = static_cast<char>(bytes[at + 3]);
        f.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        out.push_back(std::move(f));
        at += size;
    }
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return out;
}

// The service body of MSG chunks (all chunks of one response joined).
inline TBytes MsgBody(const std::vector<TFrame>& frames) {
    TBytes body;
    for (const auto& f : frames) {
        if (f.type != "MSG") continue;
        body.insert(body.end(), f.payload.begin() + 16, f.payload.end());
    }
    return body;
}

// The status of an Error message.
inline std::uint32_t ErrorCode(const TFrame& f) {
    TUaReader r(f.payload);
    return r.U32();
}

}  // namespace tarvik::opcua::test
