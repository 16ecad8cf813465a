// The built-in types of the OPC UA binary encoding and their reader and writer. Every read is
// bounds-checked against the message: a length or count that runs past the bytes that are there,
// a nesting that is too deep or a type id that does not exist throws TUaDecodeError, which the
// transport answers with BadDecodingError.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace tarvik::opcua {

using TBytes = std::vector<std::uint8_t>;
// 100-nanosecond intervals since 1 January 1601 UTC.
using TUaDateTime = std::int64_t;
using TStatusCode = std::uint32_t;

class TUaDecodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using TGuid = std::array<std::uint8_t, 16>;

struct TNodeId {
    enum class TKind : std::uint8_t { Numeric, String, Guid, Opaque };
    std::uint16_t ns = 0;
    TKind kind = TKind::Numeric;
    std::uint32_t numeric = 0;
    std::string text;  // String: UTF-8; Opaque: the bytes
    TGuid guid{};

    TNodeId() = default;
    TNodeId(std::uint16_t nsIndex, std::uint32_t id) : ns(nsIndex), numeric(id) {}
    static TNodeId Opaque(std::uint16_t nsIndex, std::string bytes);
    bool IsNull() const { return ns == 0 && kind == TKind::Numeric && numeric == 0; }
    bool operator==(const TNodeId& o) const {
        return ns == o.ns && kind == o.kind && numeric == o.numeric && text == o.text && guid == o.guid;
    }
    bool operator<(const TNodeId& o) const;
};

struct TExpandedNodeId {
    TNodeId id;
    std::string namespaceUri;
    std::uint32_t serverIndex = 0;
};

struct TQualifiedName {
    std::uint16_t ns = 0;
    std::string name;
};

struct TLocalizedText {
    std::string locale;
    std::string text;
};

struct TExtensionObject {
    TNodeId typeId;             // the binary encoding id of the body's type
    std::uint8_t encoding = 0;  // 0 no body, 1 binary, 2 XML
    TBytes body;
};

// Built-in type ids of the Variant.
enum class TUaType : std::uint8_t {
    Null = 0,
    Boolean = 1,
    SByte = 2,
    Byte = 3,
    Int16 = 4,
    UInt16 = 5,
    Int32 = 6,
    UInt32 = 7,
    Int64 = 8,
    UInt64 = 9,
    Float = 10,
    Double = 11,
    String = 12,
    DateTime = 13,
    Guid = 14,
    ByteString = 15,
    XmlElement = 16,
    NodeId = 17,
    ExpandedNodeId = 18,
    StatusCode = 19,
    QualifiedName = 20,
    LocalizedText = 21,
    ExtensionObject = 22,
    DataValue = 23,
    Variant = 24,
    DiagnosticInfo = 25
};

// One element of a Variant; the Variant's type says which built-in type it is encoded as
// (signed integers and DateTime as int64, unsigned ones and StatusCode as uint64, Float and
// Double as double, String, ByteString and XmlElement as string).
using TUaScalar = std::variant<bool, std::int64_t, std::uint64_t, double, std::string, TGuid, TNodeId,
                               TExpandedNodeId, TQualifiedName, TLocalizedText, TExtensionObject>;

struct TVariant {
    TUaType type = TUaType::Null;
    bool isArray = false;
    std::vector<TUaScalar> values;  // one for a scalar
    std::vector<std::int32_t> dimensions;

    TVariant() = default;
    static TVariant Scalar(TUaType type, TUaScalar value);
    static TVariant Array(TUaType type, std::vector<TUaScalar> values);
    bool IsNull() const { return type == TUaType::Null; }
};

struct TDataValue {
    bool hasValue = false;
    TVariant value;
    bool hasStatus = false;
    TStatusCode status = 0;
    bool hasSourceTime = false;
    TUaDateTime sourceTime = 0;
    bool hasServerTime = false;
    TUaDateTime serverTime = 0;
};

struct TRequestHeader {
    TNodeId authenticationToken;
    TUaDateTime timestamp = 0;
    std::uint32_t requestHandle = 0;
    std::uint32_t returnDiagnostics = 0;
    std::string auditEntryId;
    std::uint32_t timeoutHint = 0;
    TExtensionObject additionalHeader;
};

struct TResponseHeader {
    TUaDateTime timestamp = 0;
    std::uint32_t requestHandle = 0;
    TStatusCode serviceResult = 0;
};

// The current time as an OPC UA DateTime.
TUaDateTime UaNow();

class TUaWriter {
  public:
    explicit TUaWriter(TBytes& out) : out_(out) {}
    void U8(std::uint8_t v) { out_.push_back(v); }
    void Bool(bool v) { U8(v ? 1 : 0); }
    void U16(std::uint16_t v);
    void U32(std::uint32_t v);
    void U64(std::uint64_t v);
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    void I64(std::int64_t v) { U64(static_cast<std::uint64_t>(v)); }
    void F32(float v);
    void F64(double v);
    void String(const std::string& s);
    void NullString() { I32(-1); }
    void ByteString(const TBytes& b);
    void Raw(const std::uint8_t* data, std::size_t size);
    void Guid(const TGuid& g);
    void NodeId(const TNodeId& id);
    void ExpandedNodeId(const TExpandedNodeId& id);
    void QualifiedName(const TQualifiedName& q);
    void LocalizedText(const TLocalizedText& t);
    void ExtensionObject(const TExtensionObject& e);
    void Variant(const TVariant& v);
    void DataValue(const TDataValue& v);
    void EmptyDiagnosticInfo() { U8(0); }
    void RequestHeader(const TRequestHeader& h);
    void ResponseHeader(const TResponseHeader& h);
    void StringArray(const std::vector<std::string>& a);
    // Writes a UInt32 at an earlier position (message sizes filled in afterwards).
    void PatchU32(std::size_t at, std::uint32_t v);
    std::size_t Size() const { return out_.size(); }

  private:
    void Scalar(TUaType type, const TUaScalar& v);
    TBytes& out_;
};

class TUaReader {
  public:
    TUaReader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    explicit TUaReader(const TBytes& b) : TUaReader(b.data(), b.size()) {}
    std::size_t Left() const { return static_cast<std::size_t>(end_ - p_); }
    const std::uint8_t* Here() const { return p_; }

    std::uint8_t U8();
    bool Bool() { return U8() != 0; }
    std::uint16_t U16();
    std::uint32_t U32();
    std::uint64_t U64();
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    std::int64_t I64() { return static_cast<std::int64_t>(U64()); }
    float F32();
    double F64();
    std::string String();  // a null String reads as ""
    TBytes ByteString();
    void Skip(std::size_t n);
    TGuid Guid();
    TNodeId NodeId();
    TExpandedNodeId ExpandedNodeId();
    TQualifiedName QualifiedName();
    TLocalizedText LocalizedText();
    TExtensionObject ExtensionObject();
    TVariant Variant();
    TDataValue DataValue();
    void SkipDiagnosticInfo();
    TRequestHeader RequestHeader();
    TResponseHeader ResponseHeader();
    std::vector<std::string> StringArray();
    // An array length: -1 (null) reads as 0; a count that cannot fit in the bytes left, with at
    // least `minElementSize` bytes an element, throws.
    std::size_t ArrayLength(std::size_t minElementSize = 1);

  private:
    void Need(std::size_t n) const {
        if (n > Left()) throw TUaDecodeError("message ends inside a value");
    }
    TUaScalar Scalar(TUaType type);
    void SkipDiagnosticInfo(int depth);
    TVariant Variant(int depth);
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

}  // namespace tarvik::opcua
