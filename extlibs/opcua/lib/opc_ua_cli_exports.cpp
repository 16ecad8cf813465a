// The entry points of the OPC UA client library (`opc_ua_cli4.so`), bound by name by the
// server's OPC UA client bridge and by the configurator: connections with a tag list each
// (numeric, string and GUID node ids), their Publish exchange and the tags' last values,
// writes, the endpoint list and the browse of one node. Texts arrive in buffers with a size;
// texts that do not fit in the buffer are refused, nothing is read or written past it. Every
// entry point may be called from several threads: the arrays are guarded by one lock, each
// connection by its own, the browse state by a third. Connections are only ever added, so
// several users of one loaded library keep theirs while another starts.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "extlibs/opcua/client/ua_client.h"

#define UA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace tarvik::opcua;

// Result codes besides those of TUaConnectFailure.
constexpr std::int32_t kTextsDoNotFit = 8;
constexpr std::int32_t kNoSuchConnection = 9;
constexpr std::int32_t kMaxConnections = 10000;
// Connection states of the Publish entry: 0 data came, 1 none, 2 lost, 3 not connected.
constexpr std::int32_t kStateLost = 2;
constexpr std::int32_t kStateNotConnected = 3;
constexpr int kConnectTimeoutMs = 3000;
constexpr int kPublishWaitMs = 20;
constexpr double kPublishingIntervalMs = 100;
constexpr std::uint32_t kNodeClassVariable = 2;

struct TConnection {
    std::mutex lock;
    std::vector<TUaClientTag> tags;
    std::unique_ptr<TUaClient> client;
};

std::shared_mutex gArraysLock;
std::vector<std::unique_ptr<TConnection>> gConnections;

// Runs `f` on connection `cli` under its lock; `fallback` when there is no such connection.
template <class F, class R>
R WithConnection(std::int32_t cli, R fallback, F f) {
    std::shared_lock arrays(gArraysLock);
    if (cli < 0 || static_cast<std::size_t>(cli) >= gConnections.size()) return fallback;
    TConnection& c = *gConnections[static_cast<std::size_t>(cli)];
    std::lock_guard lock(c.lock);
    return f(c);
}

template <class F, class R>
R WithTag(std::int32_t cli, std::int32_t tag, R fallback, F f) {
    return WithConnection(cli, fallback, [&](TConnection& c) {
        if (tag < 0 || static_cast<std::size_t>(tag) >= c.tags.size()) return fallback;
        return f(c.tags[static_cast<std::size_t>(tag)]);
    });
}

// Byte texts one after another in a buffer; false when they do not fit in it.
bool TextsFromBytes(const std::uint8_t* buffer, std::int32_t size, std::initializer_list<std::int32_t> lengths,
                    std::vector<std::string>& texts) {
    if (!buffer || size < 0) return false;
    std::int64_t at = 0;
    for (const std::int32_t n : lengths) {
        if (n < 0 || at + n > size) return false;
        texts.emplace_back(reinterpret_cast<const char*>(buffer) + at, static_cast<std::size_t>(n));
        at += n;
    }
    return true;
}

// The same for buffers of 16-bit words, one character (its low byte) a word.
bool TextsFromWords(const std::uint16_t* buffer, std::int32_t size, std::initializer_list<std::int32_t> lengths,
                    std::vector<std::string>& texts, std::int32_t extra = 0) {
    if (!buffer || size < 0) return false;
    std::int64_t at = 0;
    for (const std::int32_t n : lengths) {
        if (n < 0 || at + n > size) return false;
        std::string t;
        for (std::int32_t i = 0; i < n; ++i) t.push_back(static_cast<char>(buffer[at + i] & 0xFF));
        texts.push_back(std::move(t));
        at += n;
    }
    return at + extra <= size;
}

TVariant WriteValue(const TUaClientTag& tag, std::int32_t type, double d, std::int32_t i, bool b) {
    TUaType t = tag.builtIn;
    if (t == TUaType::Null) t = type == kUaTypeBool ? TUaType::Boolean : type == kUaTypeInt32 ? TUaType::Int32 : TUaType::Double;
    switch (t) {
        case TUaType::Boolean: return TVariant::Scalar(t, b);
        case TUaType::SByte:
        case TUaType::Int16:
        case TUaType::Int32:
        case TUaType::Int64: return TVariant::Scalar(t, static_cast<std::int64_t>(type == kUaTypeDouble ? d : i));
        case TUaType::Byte:
        case TUaType::UInt16:
        case TUaType::UInt32:
        case TUaType::UInt64: return TVariant::Scalar(t, static_cast<std::uint64_t>(type == kUaTypeDouble ? d : i));
        default: return TVariant::Scalar(t, type == kUaTypeDouble ? d : static_cast<double>(i));
    }
}

// ---- browse state of the configurator
std::mutex gBrowseLock;
std::vector<TBrowseResult> gBrowseResults;
std::vector<std::vector<std::int32_t>> gReferenceTypes;  // data type code of each reference

void PutText(std::vector<std::int32_t>& out, const std::string& text) {
    out.push_back(static_cast<std::int32_t>(text.size()));
    for (const unsigned char ch : text) out.push_back(ch);
}

// One reference as the configurator decodes it.
std::vector<std::int32_t> ReferenceArray(const TReferenceDescription& ref) {
    std::vector<std::int32_t> a;
    const TNodeId& id = ref.nodeId.id;
    switch (id.kind) {
        case TNodeId::TKind::Numeric:
            a = {0, id.ns, static_cast<std::int32_t>(id.numeric)};
            PutText(a, ref.browseName.name);
            PutText(a, ref.displayName.text);
            break;
        case TNodeId::TKind::String:
            a = {3, id.ns};
            PutText(a, id.text);
            PutText(a, ref.browseName.name);
            PutText(a, ref.displayName.text);
            break;
        case TNodeId::TKind::Guid: {
            a = {4, id.ns, 0};
            PutText(a, ref.browseName.name);
            PutText(a, ref.displayName.text);
            const TGuid& g = id.guid;  // encoded order: Data1, Data2, Data3 little-endian, Data4
            a.push_back(0);
            a.push_back(static_cast<std::int32_t>(g[0] | g[1] << 8 | g[2] << 16 | static_cast<std::uint32_t>(g[3]) << 24));
            a.push_back(g[4] | g[5] << 8);
            a.push_back(g[6] | g[7] << 8);
            for (int k = 8; k < 16; ++k) a.push_back(g[static_cast<std::size_t>(k)]);
            break;
        }
        default:
            a = {5, id.ns};
            PutText(a, id.text);
            PutText(a, ref.browseName.name);
            PutText(a, ref.displayName.text);
    }
    return a;
}

}  // namespace

// Makes connections 0 .. count - 1 exist. Connections already there are kept as they are: the
// server and a device plug-in in one process share this library, each with its own range of
// connection numbers, and one user's start must not drop the other's connections. Each
// connection's tags are reset by create_din_array_tag, its session closed by Delete_server_dll.
UA_EXPORT void create_din_arrays_cli(std::int32_t count) {
    std::unique_lock arrays(gArraysLock);
    for (auto i = static_cast<std::int32_t>(gConnections.size()); i < count && i < kMaxConnections; ++i)
        gConnections.push_back(std::make_unique<TConnection>());
}

UA_EXPORT void create_din_array_tag(std::int32_t cli, std::int32_t count) {
    WithConnection(cli, 0, [&](TConnection& c) {
        c.tags.assign(static_cast<std::size_t>(std::clamp(count, 0, 1000000)), TUaClientTag{});
        return 0;
    });
}

UA_EXPORT void add_tag_to_cli_with_numeric_dll(std::int32_t cli, std::int32_t tag, std::uint16_t ns, std::int32_t idType,
                                               std::int32_t numeric, std::int32_t idLength, const std::uint8_t* id,
                                               std::int32_t bufferSize) {
    WithTag(cli, tag, 0, [&](TUaClientTag& t) {
        t = TUaClientTag{};
        t.node.ns = ns;
        std::vector<std::string> texts;
        if (idType == 4) {  // GUID: Data1, Data2, Data3 most significant byte first, then Data4
            if (!id || bufferSize < 16) return 0;
            t.node.kind = TNodeId::TKind::Guid;
            const std::uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
            for (int k = 0; k < 16; ++k) t.node.guid[static_cast<std::size_t>(order[k])] = id[k];
        } else if (idType == 0) {
            if (!TextsFromBytes(id, bufferSize, {idLength}, texts)) {
                t.node = TNodeId(0, 0);  // refused: the tag stays bad
                return 0;
            }
            t.node.kind = TNodeId::TKind::String;
            t.node.text = texts[0];
        } else {
            t.node.numeric = static_cast<std::uint32_t>(numeric);
        }
        return 0;
    });
}

UA_EXPORT void add_tag_to_cli_dll(std::int32_t cli, std::int32_t tag, std::uint16_t ns, std::int32_t idLength,
                                  const std::uint8_t* id, std::int32_t bufferSize) {
    add_tag_to_cli_with_numeric_dll(cli, tag, ns, 0, 0, idLength, id, bufferSize);
}

UA_EXPORT std::int32_t create_new_client_dll(std::int32_t login, std::int32_t cli, std::int32_t, std::int32_t userLength,
                                             std::int32_t passwordLength, std::int32_t urlLength, std::int32_t,
                                             std::int32_t, const std::uint8_t* buffer, std::int32_t bufferSize) {
    std::vector<std::string> texts;
    if (!TextsFromBytes(buffer, bufferSize, {userLength, passwordLength, urlLength}, texts)) return kTextsDoNotFit;
    return WithConnection(cli, kNoSuchConnection, [&](TConnection& c) -> std::int32_t {
        c.client = std::make_unique<TUaClient>(kConnectTimeoutMs);
        try {
            c.client->Connect(texts[2], TUaLogin{login != 0, texts[0], texts[1]});
            for (auto& t : c.tags) {
                t.changed = false;
                t.monitoredItemId = 0;
            }
            c.client->Subscribe(c.tags, kPublishingIntervalMs);
            return 0;
        } catch (const TUaClientError& e) {
            c.client.reset();
            return static_cast<std::int32_t>(e.Failure());
        } catch (const std::exception&) {
            c.client.reset();
            return static_cast<std::int32_t>(TUaConnectFailure::NoConnection);
        }
    });
}

UA_EXPORT std::int32_t Subscriptions_manuallySendPublishRequest_dll(std::int32_t cli) {
    return WithConnection(cli, kStateNotConnected, [&](TConnection& c) -> std::int32_t {
        if (!c.client || !c.client->Connected()) return c.client ? kStateLost : kStateNotConnected;
        try {
            return c.client->Publish(c.tags, kPublishWaitMs);
        } catch (const std::exception&) {
            c.client->Disconnect();
            return kStateLost;
        }
    });
}

UA_EXPORT void Delete_server_dll(std::int32_t cli) {
    WithConnection(cli, 0, [&](TConnection& c) {
        c.client.reset();
        return 0;
    });
}

UA_EXPORT void Delete_UA_subscription_dll(std::int32_t cli) {
    Delete_server_dll(cli);
}

UA_EXPORT bool Get_is_changed_tag_dll(std::int32_t cli, std::int32_t tag) {
    return WithTag(cli, tag, false, [](TUaClientTag& t) {
        const bool changed = t.changed;
        t.changed = false;
        return changed;
    });
}

UA_EXPORT std::int32_t Get_monitor_id_tag_dll(std::int32_t cli, std::int32_t tag) {
    return WithTag(cli, tag, 0, [](TUaClientTag& t) { return static_cast<std::int32_t>(t.monitoredItemId); });
}

UA_EXPORT std::int32_t Get_type_tag_dll(std::int32_t cli, std::int32_t tag) {
    return WithTag(cli, tag, static_cast<std::int32_t>(kUaTypeUnknown), [](TUaClientTag& t) { return t.type; });
}

UA_EXPORT std::int32_t Get_status_tag_dll(std::int32_t cli, std::int32_t tag) {
    return WithTag(cli, tag, static_cast<std::int32_t>(kUaBad), [](TUaClientTag& t) { return t.status; });
}

UA_EXPORT bool Get_bool_val_tag_dll(std::int32_t cli, std::int32_t tag) {
    return WithTag(cli, tag, false, [](TUaClientTag& t) { return t.boolValue; });
}

UA_EXPORT std::int32_t Get_int32_val_tag_dll(std::int32_t cli, std::int32_t tag) {
    return WithTag(cli, tag, 0, [](TUaClientTag& t) { return t.intValue; });
}

UA_EXPORT double Get_double_val_tag_dll(std::int32_t cli, std::int32_t tag) {
    return WithTag(cli, tag, 0.0, [](TUaClientTag& t) { return t.doubleValue; });
}

UA_EXPORT std::int64_t Get_source_timesamp_tag_dll(std::int32_t cli, std::int32_t tag) {
    return WithTag(cli, tag, std::int64_t{0}, [](TUaClientTag& t) { return t.sourceTime; });
}

UA_EXPORT std::int64_t Get_server_timesamp_tag_dll(std::int32_t cli, std::int32_t tag) {
    return WithTag(cli, tag, std::int64_t{0}, [](TUaClientTag& t) { return t.serverTime; });
}

UA_EXPORT void write_tag_dll(std::int32_t cli, std::int32_t tag, std::int32_t type, double d, std::int32_t i, bool b) {
    WithConnection(cli, 0, [&](TConnection& c) {
        if (!c.client || !c.client->Connected() || tag < 0 || static_cast<std::size_t>(tag) >= c.tags.size()) return 0;
        const TUaClientTag& t = c.tags[static_cast<std::size_t>(tag)];
        try {
            c.client->Write(t.node, WriteValue(t, type, d, i, b));
        } catch (const std::exception&) {
            c.client->Disconnect();  // the next Publish call reports the loss
        }
        return 0;
    });
}

UA_EXPORT void write_tag_highlevel_dll(std::int32_t cli, std::int32_t tag, std::int32_t type, double d, std::int32_t i,
                                       bool b) {
    write_tag_dll(cli, tag, type, d, i, b);
}

UA_EXPORT std::int32_t UA_getEndpoints_dll(std::int32_t login, std::int32_t userLength, std::int32_t passwordLength,
                                           std::int32_t urlLength, std::int32_t* count, std::uint16_t* buffer,
                                           std::int32_t bufferSize) {
    (void)login;
    std::vector<std::string> texts;
    if (!TextsFromWords(buffer, bufferSize, {userLength, passwordLength, urlLength}, texts) || bufferSize < 3)
        return kTextsDoNotFit;
    try {
        TUaClient client(kConnectTimeoutMs);
        const auto endpoints = client.GetEndpoints(texts[2]);
        static const char* modes[] = {"Invalid", "None", "Sign", "SignAndEncrypt"};
        std::string answer;
        std::int32_t listed = 0;
        for (const auto& e : endpoints) {
            const std::string policy = e.securityPolicyUri.substr(e.securityPolicyUri.find('#') + 1);
            const std::string line = e.endpointUrl + " " + (e.securityMode < 4 ? modes[e.securityMode] : "?") + " " + policy;
            const std::string next = answer.empty() ? line : answer + "&" + line;
            if (static_cast<std::int32_t>(next.size()) + 2 > bufferSize) break;
            answer = next;
            ++listed;
        }
        const auto length = static_cast<std::int32_t>(answer.size()) + 2;
        buffer[0] = static_cast<std::uint16_t>(length);
        buffer[1] = 0;
        for (std::size_t k = 0; k < answer.size(); ++k) buffer[2 + k] = static_cast<unsigned char>(answer[k]);
        if (count) *count = listed;
        return 0;
    } catch (const TUaClientError& e) {
        return static_cast<std::int32_t>(e.Failure());
    } catch (const std::exception&) {
        return static_cast<std::int32_t>(TUaConnectFailure::NoConnection);
    }
}

UA_EXPORT std::int32_t UA_connect_and_browse_dll(std::int32_t login, std::int32_t userLength, std::int32_t passwordLength,
                                                 std::int32_t urlLength, std::int32_t ns, std::int32_t numeric,
                                                 std::int32_t idLength, std::uint16_t* buffer, std::int32_t bufferSize) {
    std::vector<std::string> texts;
    // A GUID node comes as numeric id 4 with an identifier text and 16 GUID bytes behind it.
    const bool guid = idLength > 0 && numeric == 4;
    if (!TextsFromWords(buffer, bufferSize, {userLength, passwordLength, urlLength, idLength}, texts, guid ? 16 : 0))
        return kTextsDoNotFit;
    TNodeId node(static_cast<std::uint16_t>(ns), static_cast<std::uint32_t>(numeric));
    if (ns == 0 && numeric == 0 && idLength == 0) node = TNodeId(0, 85);  // the root: Objects
    if (guid) {
        node.kind = TNodeId::TKind::Guid;
        node.numeric = 0;
        const std::uint16_t* g = buffer + userLength + passwordLength + urlLength + idLength;
        const std::uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
        for (int k = 0; k < 16; ++k) node.guid[order[k]] = static_cast<std::uint8_t>(g[k]);
    } else if (idLength > 0) {
        node.kind = TNodeId::TKind::String;
        node.numeric = 0;
        node.text = texts[3];
    }
    try {
        TUaClient client(kConnectTimeoutMs);
        client.Connect(texts[2], TUaLogin{login != 0, texts[0], texts[1]});
        TBrowseResult result = client.Browse(node);
        // The data type of every variable found.
        std::vector<TReadValueId> reads;
        for (const auto& ref : result.references) {
            TReadValueId v;
            v.nodeId = ref.nodeId.id;
            v.attributeId = 14;
            reads.push_back(std::move(v));
        }
        std::vector<std::int32_t> types(result.references.size(), kUaTypeUnknown);
        if (!reads.empty()) {
            const auto values = client.Read(reads);
            for (std::size_t k = 0; k < values.size() && k < types.size(); ++k) {
                if (static_cast<std::uint32_t>(result.references[k].nodeClass) != kNodeClassVariable) continue;
                if (!values[k].hasValue || values[k].value.values.empty()) continue;
                const auto* id = std::get_if<TNodeId>(&values[k].value.values.front());
                if (id && id->ns == 0 && id->kind == TNodeId::TKind::Numeric && id->numeric >= 1 && id->numeric <= 11)
                    types[k] = UaTypeCode(static_cast<TUaType>(id->numeric));
            }
        }
        client.Disconnect();
        std::lock_guard lock(gBrowseLock);
        gBrowseResults = {std::move(result)};
        gReferenceTypes = {std::move(types)};
        return 0;
    } catch (const TUaClientError& e) {
        return static_cast<std::int32_t>(e.Failure());
    } catch (const std::exception&) {
        return static_cast<std::int32_t>(TUaConnectFailure::NoConnection);
    }
}

UA_EXPORT std::int32_t UA_get_bresp_resultssize_dll(std::int32_t) {
    std::lock_guard lock(gBrowseLock);
    return static_cast<std::int32_t>(gBrowseResults.size());
}

UA_EXPORT std::int32_t UA_get_bresp_results_referencessize_dll(std::int32_t i) {
    std::lock_guard lock(gBrowseLock);
    if (i < 0 || static_cast<std::size_t>(i) >= gBrowseResults.size()) return 0;
    return static_cast<std::int32_t>(gBrowseResults[static_cast<std::size_t>(i)].references.size());
}

UA_EXPORT std::int32_t UA_get_info_ref_dll(std::int32_t i, std::int32_t j, std::int32_t* nodeClass, std::int32_t* dataType,
                                           std::int32_t, std::int32_t* out, std::int32_t outSize) {
    std::lock_guard lock(gBrowseLock);
    if (i < 0 || static_cast<std::size_t>(i) >= gBrowseResults.size()) return 1;
    const auto& refs = gBrowseResults[static_cast<std::size_t>(i)].references;
    if (j < 0 || static_cast<std::size_t>(j) >= refs.size()) return 1;
    const auto& ref = refs[static_cast<std::size_t>(j)];
    const std::vector<std::int32_t> a = ReferenceArray(ref);
    if (!out || outSize < 0 || a.size() > static_cast<std::size_t>(outSize)) return 2;  // names too long for the array
    std::copy(a.begin(), a.end(), out);
    if (nodeClass) *nodeClass = ref.nodeClass;
    if (dataType) {
        const std::int32_t t = gReferenceTypes[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
        *dataType = t == kUaTypeUnknown ? 0 : t;  // 0 also for Boolean: a discrete variable
    }
    return 0;
}

UA_EXPORT void UA_free_breq_dll(std::int32_t) {
    std::lock_guard lock(gBrowseLock);
    gBrowseResults.clear();
    gReferenceTypes.clear();
}

UA_EXPORT void UA_free_client_dll(std::int32_t) {
    // Every browse connects and disconnects within its call: no client is left to free.
}
