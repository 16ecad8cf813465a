#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "extlibs/opcua/encoding/ua_ids.h"
#include "extlibs/opcua/encoding/ua_limits.h"
#include "extlibs/opcua/encoding/ua_types.h"

namespace tarvik::opcua {
namespace {

TBytes Encode(const std::function<void(TUaWriter&)>& f) {
    TBytes b;
    TUaWriter w(b);
    f(w);
    return b;
}

TEST(UaEncoding, NodeIdsTakeTheirShortestFormAndReadBack) {
    struct TCase {
        TNodeId id;
        TBytes bytes;
    };
    TNodeId str(1, 0);
    str.kind = TNodeId::TKind::String;
    str.text = "ab";
    const std::vector<TCase> cases = {
        {TNodeId(0, 85), {0x00, 85}},
        {TNodeId(1, 80001), {0x02, 0x01, 0x00, 0x81, 0x38, 0x01, 0x00}},
        {TNodeId(1, 5), {0x01, 0x01, 0x05, 0x00}},
        {TNodeId(0, 2253), {0x01, 0x00, 0xCD, 0x08}},
        {str, {0x03, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 'a', 'b'}},
    };
    for (const auto& c : cases) {
        const TBytes b = Encode([&](TUaWriter& w) { w.NodeId(c.id); });
        EXPECT_EQ(b, c.bytes);
        TUaReader r(b);
        EXPECT_TRUE(r.NodeId() == c.id);
        EXPECT_EQ(r.Left(), 0u);
    }
}

TEST(UaEncoding, DataValueWithVariantOfEveryScalarKindRoundTrips) {
    const std::vector<TVariant> values = {
        TVariant::Scalar(TUaType::Boolean, true),
        TVariant::Scalar(TUaType::Int32, std::int64_t{-5}),
        TVariant::Scalar(TUaType::UInt32, std::uint64_t{4000000000u}),
        TVariant::Scalar(TUaType::Double, 12.5),
        TVariant::Scalar(TUaType::Float, 0.25),
        TVariant::Scalar(TUaType::String, std::string("Насос 1")),
        TVariant::Scalar(TUaType::DateTime, std::int64_t{kUaDateTime1970}),
        TVariant::Scalar(TUaType::LocalizedText, TLocalizedText{"en", "x"}),
        TVariant::Array(TUaType::String, {std::string("a"), std::string("b")}),
    };
    for (const auto& v : values) {
        TDataValue d;
        d.hasValue = true;
        d.value = v;
        d.hasStatus = true;
        d.status = status::Bad;
        d.hasSourceTime = true;
        d.sourceTime = 132305322220030000;
        const TBytes b = Encode([&](TUaWriter& w) { w.DataValue(d); });
        TUaReader r(b);
        const TDataValue back = r.DataValue();
        EXPECT_EQ(r.Left(), 0u);
        EXPECT_EQ(back.value.type, v.type);
        EXPECT_EQ(back.value.isArray, v.isArray);
        ASSERT_EQ(back.value.values.size(), v.values.size());
        EXPECT_EQ(back.status, status::Bad);
        EXPECT_EQ(back.sourceTime, 132305322220030000);
        EXPECT_FALSE(back.hasServerTime);
    }
}

TEST(UaEncoding, HostileInputThrowsInsteadOfReadingPastTheMessage) {
    using TRead = std::function<void(TUaReader&)>;
    const TRead str = [](TUaReader& r) { r.String(); };
    const TRead variant = [](TUaReader& r) { r.Variant(); };
    const TRead nodeId = [](TUaReader& r) { r.NodeId(); };
    const TRead ext = [](TUaReader& r) { r.ExtensionObject(); };
    const std::vector<std::tuple<const char*, TBytes, TRead>> cases = {
        {"string longer than the message", {0x10, 0x00, 0x00, 0x00, 'a'}, str},
        {"negative string length", {0xFE, 0xFF, 0xFF, 0xFF}, str},
        {"string past the limit", {0x00, 0x00, 0x00, 0x7F}, str},
        {"array longer than the message", {0x86, 0xFF, 0xFF, 0x0F, 0x00, 1, 2, 3, 4}, variant},
        {"unknown variant type id", {0x3F}, variant},
        {"variant of DataValue (not taken)", {23}, variant},
        {"unknown NodeId form", {0x06}, nodeId},
        {"cut NodeId", {0x02, 0x00}, nodeId},
        {"unknown ExtensionObject encoding", {0x00, 0x00, 0x07}, ext},
    };
    for (const auto& [what, bytes, read] : cases) {
        TUaReader r(bytes);
        EXPECT_THROW(read(r), TUaDecodeError) << what;
    }
}

TEST(UaEncoding, DeepDiagnosticInfoIsRefused) {
    TBytes b(kMaxNestingDepth + 3, 0x40);  // each one holds an inner one
    TUaReader r(b);
    EXPECT_THROW(r.SkipDiagnosticInfo(), TUaDecodeError);
}

}  // namespace
}  // namespace tarvik::opcua
