#include "extlibs/opcua/encoding/ua_types.h"

#include <chrono>
#include <cstring>
#include <tuple>

#include "extlibs/opcua/encoding/ua_limits.h"

namespace tarvik::opcua {

TNodeId TNodeId::Opaque(std::uint16_t nsIndex, std::string bytes) {
    TNodeId id;
    id.ns = nsIndex;
    id.kind = TKind::Opaque;
    id.text = std::move(bytes);
    return id;
}

bool TNodeId::operator<(const TNodeId& o) const {
    return std::tie(ns, kind, numeric, text, guid) < std::tie(o.ns, o.kind, o.numeric, o.text, o.guid);
}

TVariant TVariant::Scalar(TUaType type, TUaScalar value) {
    TVariant v;
    v.type = type;
    v.values.push_back(std::move(value));
    return v;
}

TVariant TVariant::Array(TUaType type, std::vector<TUaScalar> values) {
    TVariant v;
    v.type = type;
    v.isArray = true;
    v.values = std::move(values);
    return v;
}

TUaDateTime UaNow() {
    using namespace std::chrono;
    const auto since1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    return since1970 + kUaDateTime1970;
}

// ---- writer ----

void TUaWriter::U16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
}

void TUaWriter::U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void TUaWriter::U64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void TUaWriter::F32(float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    U32(u);
}

void TUaWriter::F64(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    U64(u);
}

void TUaWriter::String(const std::string& s) {
    I32(static_cast<std::int32_t>(s.size()));
    out_.insert(out_.end(), s.begin(), s.end());
}

void TUaWriter::ByteString(const TBytes& b) {
    if (b.empty()) {
        I32(-1);
        return;
    }
    I32(static_cast<std::int32_t>(b.size()));
    out_.insert(out_.end(), b.begin(), b.end());
}

void TUaWriter::Raw(const std::uint8_t* data, std::size_t size) {
    out_.insert(out_.end(), data, data + size);
}

void TUaWriter::Guid(const TGuid& g) {
    out_.insert(out_.end(), g.begin(), g.end());
}

void TUaWriter::NodeId(const TNodeId& id) {
    switch (id.kind) {
        case TNodeId::TKind::Numeric:
            if (id.ns == 0 && id.numeric <= 0xFF) {
                U8(0x00);
                U8(static_cast<std::uint8_t>(id.numeric));
            } else if (id.ns <= 0xFF && id.numeric <= 0xFFFF) {
                U8(0x01);
                U8(static_cast<std::uint8_t>(id.ns));
                U16(static_cast<std::uint16_t>(id.numeric));
            } else {
                U8(0x02);
                U16(id.ns);
                U32(id.numeric);
            }
            return;
        case TNodeId::TKind::String:
            U8(0x03);
            U16(id.ns);
            String(id.text);
            return;
        case TNodeId::TKind::Guid:
            U8(0x04);
            U16(id.ns);
            Guid(id.guid);
            return;
        case TNodeId::TKind::Opaque:
            U8(0x05);
            U16(id.ns);
            ByteString(TBytes(id.text.begin(), id.text.end()));
            return;
    }
}

void TUaWriter::ExpandedNodeId(const TExpandedNodeId& e) {
    const std::size_t at = out_.size();
    NodeId(e.id);
    if (!e.namespaceUri.empty()) out_[at] |= 0x80;
    if (e.serverIndex != 0) out_[at] |= 0x40;
    if (!e.namespaceUri.empty()) String(e.namespaceUri);
    if (e.serverIndex != 0) U32(e.serverIndex);
}

void TUaWriter::QualifiedName(const TQualifiedName& q) {
    U16(q.ns);
    String(q.name);
}

void TUaWriter::LocalizedText(const TLocalizedText& t) {
    U8(static_cast<std::uint8_t>((t.locale.empty() ? 0 : 1) | (t.text.empty() ? 0 : 2)));
    if (!t.locale.empty()) String(t.locale);
    if (!t.text.empty()) String(t.text);
}

void TUaWriter::ExtensionObject(const TExtensionObject& e) {
    NodeId(e.typeId);
    U8(e.encoding);
    if (e.encoding != 0) {
        I32(static_cast<std::int32_t>(e.body.size()));
        out_.insert(out_.end(), e.body.begin(), e.body.end());
    }
}

void TUaWriter::Scalar(TUaType type, const TUaScalar& v) {
    switch (type) {
        case TUaType::Boolean:
            Bool(std::get<bool>(v));
            return;
        case TUaType::SByte:
        case TUaType::Byte:
            U8(static_cast<std::uint8_t>(std::get<std::int64_t>(v)));
            return;
        case TUaType::Int16:
        case TUaType::UInt16:
            U16(static_cast<std::uint16_t>(std::get<std::int64_t>(v)));
            return;
        case TUaType::Int32:
            I32(static_cast<std::int32_t>(std::get<std::int64_t>(v)));
            return;
        case TUaType::UInt32:
        case TUaType::StatusCode:
            U32(static_cast<std::uint32_t>(std::get<std::uint64_t>(v)));
            return;
        case TUaType::Int64:
        case TUaType::DateTime:
            I64(std::get<std::int64_t>(v));
            return;
        case TUaType::UInt64:
            U64(std::get<std::uint64_t>(v));
            return;
        case TUaType::Float:
            F32(static_cast<float>(std::get<double>(v)));
            return;
        case TUaType::Double:
            F64(std::get<double>(v));
            return;
        case TUaType::String:
        case TUaType::ByteString:
        case TUaType::XmlElement:
            String(std::get<std::string>(v));
            return;
        case TUaType::Guid:
            Guid(std::get<TGuid>(v));
            return;
        case TUaType::NodeId:
            NodeId(std::get<TNodeId>(v));
            return;
        case TUaType::ExpandedNodeId:
            ExpandedNodeId(std::get<TExpandedNodeId>(v));
            return;
        case TUaType::QualifiedName:
            QualifiedName(std::get<TQualifiedName>(v));
            return;
        case TUaType::LocalizedText:
            LocalizedText(std::get<TLocalizedText>(v));
            return;
        case TUaType::ExtensionObject:
            ExtensionObject(std::get<TExtensionObject>(v));
            return;
        default:
            throw std::logic_error("variant element of a type the encoder does not write");
    }
}

void TUaWriter::Variant(const TVariant& v) {
    if (v.type == TUaType::Null) {
        U8(0);
        return;
    }
    std::uint8_t mask = static_cast<std::uint8_t>(v.type);
    if (v.isArray) mask |= 0x80;
    if (v.isArray && !v.dimensions.empty()) mask |= 0x40;
    U8(mask);
    if (v.isArray) {
        I32(static_cast<std::int32_t>(v.values.size()));
        for (const auto& e : v.values) Scalar(v.type, e);
        if (!v.dimensions.empty()) {
            I32(static_cast<std::int32_t>(v.dimensions.size()));
            for (auto d : v.dimensions) I32(d);
        }
    } else if (!v.values.empty()) {
        Scalar(v.type, v.values.front());
    } else {
        throw std::logic_error("scalar variant without a value");
    }
}

void TUaWriter::DataValue(const TDataValue& v) {
    const std::uint8_t mask =
        static_cast<std::uint8_t>((v.hasValue ? 0x01 : 0) | (v.hasStatus ? 0x02 : 0) |
                                  (v.hasSourceTime ? 0x04 : 0) | (v.hasServerTime ? 0x08 : 0));
    U8(mask);
    if (v.hasValue) Variant(v.value);
    if (v.hasStatus) U32(v.status);
    if (v.hasSourceTime) I64(v.sourceTime);
    if (v.hasServerTime) I64(v.serverTime);
}

void TUaWriter::RequestHeader(const TRequestHeader& h) {
    NodeId(h.authenticationToken);
    I64(h.timestamp);
    U32(h.requestHandle);
    U32(h.returnDiagnostics);
    String(h.auditEntryId);
    U32(h.timeoutHint);
    ExtensionObject(h.additionalHeader);
}

void TUaWriter::ResponseHeader(const TResponseHeader& h) {
    I64(h.timestamp);
    U32(h.requestHandle);
    U32(h.serviceResult);
    EmptyDiagnosticInfo();
    I32(0);  // string table
    ExtensionObject({});
}

void TUaWriter::StringArray(const std::vector<std::string>& a) {
    I32(static_cast<std::int32_t>(a.size()));
    for (const auto& s : a) String(s);
}

void TUaWriter::PatchU32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// ---- reader ----

std::uint8_t TUaReader::U8() {
    Need(1);
    return *p_++;
}

std::uint16_t TUaReader::U16() {
    Need(2);
    const std::uint16_t v = static_cast<std::uint16_t>(p_[0] | (p_[1] << 8));
    p_ += 2;
    return v;
}

std::uint32_t TUaReader::U32() {
    Need(4);
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p_[i];
    p_ += 4;
    return v;
}

std::uint64_t TUaReader::U64() {
    Need(8);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p_[i];
    p_ += 8;
    return v;
}

float TUaReader::F32() {
    const std::uint32_t u = U32();
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

double TUaReader::F64() {
    const std::uint64_t u = U64();
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

std::string TUaReader::String() {
    const std::int32_t n = I32();
    if (n < 0) {
        if (n != -1) throw TUaDecodeError("negative string length");
        return {};
    }
    if (static_cast<std::uint32_t>(n) > kMaxStringLength) throw TUaDecodeError("string too long");
    Need(static_cast<std::size_t>(n));
    std::string s(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(n));
    p_ += n;
    return s;
}

TBytes TUaReader::ByteString() {
    const std::string s = String();
    return TBytes(s.begin(), s.end());
}

void TUaReader::Skip(std::size_t n) {
    Need(n);
    p_ += n;
}

TGuid TUaReader::Guid() {
    Need(16);
    TGuid g;
    std::memcpy(g.data(), p_, 16);
    p_ += 16;
    return g;
}

namespace {

TNodeId ReadNodeIdBody(TUaReader& r, std::uint8_t form) {
    TNodeId id;
    switch (form & 0x0F) {
        case 0x00:
            id.numeric = r.U8();
            return id;
        case 0x01:
            id.ns = r.U8();
            id.numeric = r.U16();
            return id;
        case 0x02:
            id.ns = r.U16();
            id.numeric = r.U32();
            return id;
        case 0x03:
            id.ns = r.U16();
            id.kind = TNodeId::TKind::String;
            id.text = r.String();
            return id;
        case 0x04:
            id.ns = r.U16();
            id.kind = TNodeId::TKind::Guid;
            id.guid = r.Guid();
            return id;
        case 0x05:
            id.ns = r.U16();
            id.kind = TNodeId::TKind::Opaque;
            id.text = r.String();
            return id;
        default:
            throw TUaDecodeError("unknown NodeId encoding");
    }
}

}  // namespace

TNodeId TUaReader::NodeId() {
    const std::uint8_t form = U8();
    if (form & 0xF0) throw TUaDecodeError("NodeId with ExpandedNodeId flags");
    return ReadNodeIdBody(*this, form);
}

TExpandedNodeId TUaReader::ExpandedNodeId() {
    const std::uint8_t form = U8();
    if (form & 0x30) throw TUaDecodeError("unknown ExpandedNodeId flags");
    TExpandedNodeId e;
    e.id = ReadNodeIdBody(*this, form);
    if (form & 0x80) e.namespaceUri = String();
    if (form & 0x40) e.serverIndex = U32();
    return e;
}

TQualifiedName TUaReader::QualifiedName() {
    TQualifiedName q;
    q.ns = U16();
    q.name = String();
    return q;
}

TLocalizedText TUaReader::LocalizedText() {
    const std::uint8_t mask = U8();
    if (mask & 0xFC) throw TUaDecodeError("unknown LocalizedText flags");
    TLocalizedText t;
    if (mask & 1) t.locale = String();
    if (mask & 2) t.text = String();
    return t;
}

TExtensionObject TUaReader::ExtensionObject() {
    TExtensionObject e;
    e.typeId = NodeId();
    e.encoding = U8();
    if (e.encoding > 2) throw TUaDecodeError("unknown ExtensionObject encoding");
    if (e.encoding != 0) {
        const std::int32_t n = I32();
        if (n < 0) {
            if (n != -1) throw TUaDecodeError("negative ExtensionObject length");
            return e;
        }
        Need(static_cast<std::size_t>(n));
        e.body.assign(p_, p_ + n);
        p_ += n;
    }
    return e;
}

TUaScalar TUaReader::Scalar(TUaType type) {
    switch (type) {
        case TUaType::Boolean:
            return Bool();
        case TUaType::SByte:
            return static_cast<std::int64_t>(static_cast<std::int8_t>(U8()));
        case TUaType::Byte:
            return static_cast<std::int64_t>(U8());
        case TUaType::Int16:
            return static_cast<std::int64_t>(static_cast<std::int16_t>(U16()));
        case TUaType::UInt16:
            return static_cast<std::int64_t>(U16());
        case TUaType::Int32:
            return static_cast<std::int64_t>(I32());
        case TUaType::UInt32:
        case TUaType::StatusCode:
            return static_cast<std::uint64_t>(U32());
        case TUaType::Int64:
        case TUaType::DateTime:
            return I64();
        case TUaType::UInt64:
            return U64();
        case TUaType::Float:
            return static_cast<double>(F32());
        case TUaType::Double:
            return F64();
        case TUaType::String:
        case TUaType::ByteString:
        case TUaType::XmlElement:
            return String();
        case TUaType::Guid:
            return Guid();
        case TUaType::NodeId:
            return NodeId();
        case TUaType::ExpandedNodeId:
            return ExpandedNodeId();
        case TUaType::QualifiedName:
            return QualifiedName();
        case TUaType::LocalizedText:
            return LocalizedText();
        case TUaType::ExtensionObject:
            return ExtensionObject();
        default:
            throw TUaDecodeError("unknown or unsupported Variant type id");
    }
}

TVariant TUaReader::Variant() {
    return Variant(0);
}

TVariant TUaReader::Variant(int /*depth*/) {
    const std::uint8_t mask = U8();
    TVariant v;
    const std::uint8_t type = mask & 0x3F;
    if (type > static_cast<std::uint8_t>(TUaType::DiagnosticInfo))
        throw TUaDecodeError("unknown Variant type id");
    v.type = static_cast<TUaType>(type);
    if (v.type == TUaType::Null) {
        if (mask != 0) throw TUaDecodeError("Null Variant with flags");
        return v;
    }
    if (mask & 0x80) {
        v.isArray = true;
        const std::size_t n = ArrayLength();
        v.values.reserve(n);
        for (std::size_t i = 0; i < n; ++i) v.values.push_back(Scalar(v.type));
        if (mask & 0x40) {
            const std::size_t d = ArrayLength(4);
            for (std::size_t i = 0; i < d; ++i) v.dimensions.push_back(I32());
        }
    } else {
        if (mask & 0x40) throw TUaDecodeError("scalar Variant with dimensions");
        v.values.push_back(Scalar(v.type));
    }
    return v;
}

TDataValue TUaReader::DataValue() {
    const std::uint8_t mask = U8();
    TDataValue d;
    if (mask & 0x01) {
        d.hasValue = true;
        d.value = Variant();
    }
    if (mask & 0x02) {
        d.hasStatus = true;
        d.status = U32();
    }
    if (mask & 0x04) {
        d.hasSourceTime = true;
        d.sourceTime = I64();
    }
    if (mask & 0x10) U16();  // source picoseconds
    if (mask & 0x08) {
        d.hasServerTime = true;
        d.serverTime = I64();
    }
    if (mask & 0x20) U16();  // server picoseconds
    return d;
}

void TUaReader::SkipDiagnosticInfo() {
    SkipDiagnosticInfo(0);
}

void TUaReader::SkipDiagnosticInfo(int depth) {
    if (depth > kMaxNestingDepth) throw TUaDecodeError("DiagnosticInfo nested too deep");
    const std::uint8_t mask = U8();
    if (mask & 0x01) I32();
    if (mask & 0x02) I32();
    if (mask & 0x08) I32();
    if (mask & 0x04) I32();
    if (mask & 0x10) String();
    if (mask & 0x20) U32();
    if (mask & 0x40) SkipDiagnosticInfo(depth + 1);
}

TRequestHeader TUaReader::RequestHeader() {
    TRequestHeader h;
    h.authenticationToken = NodeId();
    h.timestamp = I64();
    h.requestHandle = U32();
    h.returnDiagnostics = U32();
    h.auditEntryId = String();
    h.timeoutHint = U32();
    h.additionalHeader = ExtensionObject();
    return h;
}

TResponseHeader TUaReader::ResponseHeader() {
    TResponseHeader h;
    h.timestamp = I64();
    h.requestHandle = U32();
    h.serviceResult = U32();
    SkipDiagnosticInfo();
    StringArray();    // string table
    ExtensionObject();  // additional header
    return h;
}

std::vector<std::string> TUaReader::StringArray() {
    const std::size_t n = ArrayLength(4);
    std::vector<std::string> a;
    a.reserve(n);
    for (std::size_t i = 0; i < n; ++i) a.push_back(String());
    return a;
}

std::size_t TUaReader::ArrayLength(std::size_t minElementSize) {
    const std::int32_t n = I32();
    if (n < 0) {
        if (n != -1) throw TUaDecodeError("negative array length");
        return 0;
    }
    const auto count = static_cast<std::size_t>(n);
    if (count > kMaxArrayLength) throw TUaDecodeError("array longer than the limit");
    if (count > Left() / (minElementSize == 0 ? 1 : minElementSize))
        throw TUaDecodeError("array longer than the message");
    return count;
}

}  // namespace tarvik::opcua
