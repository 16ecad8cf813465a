// The OPC UA client driver against a node-opcua server: numeric node ids of namespaces 1 and 2,
// string ids, a Bad node, a stopped and restarted server, and a host write of the device's first
// tag.
#include <gtest/gtest.h>

#include "plg/opcua/opcua_client_driver.h"
#include "plg/tests/poll_fixture.h"
#include "tests/peers/opcua_test_peer.h"

extern "C" std::int32_t _WriteToTag(std::int32_t, std::int32_t, double, std::int32_t);

namespace tarvik::plg {
namespace {

std::string UaTag(const std::string& name, int ns, const std::string& ident, int type) {
    return R"({"Name":")" + name + R"(","NameSpace":")" + std::to_string(ns) + R"(","Ident":")" + ident +
           R"(","Type":")" + std::to_string(type) + "\"}";
}

std::string UaDevice(const std::string& endpoint, const std::vector<std::string>& tags) {
    std::string list;
    for (const auto& t : tags) list += (list.empty() ? "" : ",") + t;
    return R"({"Driver_Name":"OPC UA","Params":[)" + Param("Name_dev", "ua1") + "," +
           Param("Connection_String", endpoint) + "," + Param("Use_Password", "False") + R"(],"tags":[)" + list + "]}";
}

TEST(ReadOpcUaClientConfig, IdentifiersAndTypes) {
    const TJson device = TJson::parse(UaDevice("opc.tcp://h:4840", {UaTag("a", 2, "n=1001", 0), UaTag("b", 1, "Temperature", 1),
                                                                   UaTag("c", 1, "n=", 5)}));
    TOPCUA_clienst_drivers rec;
    ReadOpcUaClientConfig(device, rec);
    ASSERT_EQ(rec.Kol_tags, 3);
    EXPECT_EQ(rec.ConnectionString1, "opc.tcp://h:4840");
    EXPECT_FALSE(rec.IS_PWD);
    EXPECT_EQ(rec.UA_tags_th[0].UA_NODEIDTYPE, links::kUaIdNumeric);
    EXPECT_EQ(rec.UA_tags_th[0].nodeId_numeric, 1001);
    EXPECT_EQ(rec.UA_tags_th[0].namespaceIndex, 2);
    EXPECT_EQ(rec.UA_tags_th[0].UA_TYPE_t, 0);
    EXPECT_EQ(rec.UA_tags_th[1].UA_NODEIDTYPE, links::kUaIdString);
    EXPECT_EQ(rec.UA_tags_th[1].nodeId_identifier_string, "Temperature");
    EXPECT_EQ(rec.UA_tags_th[1].UA_TYPE_t, 10);
    EXPECT_EQ(rec.UA_tags_th[2].nodeId_numeric, 0);
    EXPECT_EQ(rec.UA_tags_th[2].UA_TYPE_t, 10);
}

class OpcUaClientDriverTest : public TPollDriverTest {
  protected:
    void SetUp() override {
        TPollDriverTest::SetUp();
        fs::copy_file(fs::path(TARVIK_OPCUA_LIB_DIR) / "opc_ua_cli4.so", folder_ / "opc_ua_cli4.so");
    }
    peers::TOpcUaTestPeer server_;
};

TEST_F(OpcUaClientDriverTest, ValuesLossReturnAndWrites) {
    server_.Start();
    // The server's own namespace is 1; "n=1001" of namespace 2 is another node (Double 4.75).
    Start(Config({UaDevice(server_.Endpoint(), {UaTag("setpoint", 1, "n=1003", 1), UaTag("flag", 1, "n=1001", 0),
                                                UaTag("temp", 1, "Temperature", 1), UaTag("broken", 1, "Broken", 1),
                                                UaTag("pressure", 2, "n=1001", 1)})}));
    EXPECT_TRUE(WaitValue(0, 0, plg_api::kPlgQualityGood));
    EXPECT_TRUE(WaitValue(1, 0, plg_api::kPlgQualityGood));
    EXPECT_TRUE(WaitValue(2, 21.5, plg_api::kPlgQualityGood));
    EXPECT_TRUE(WaitValue(4, 4.75, plg_api::kPlgQualityGood));
    EXPECT_EQ(Value(3).quality, plg_api::kPlgQualityBad);

    _WriteToTag(0, 17, 17.25, 0);
    EXPECT_EQ(server_.WaitWrite("ns=1;i=1003"), 17.25);
    EXPECT_TRUE(WaitValue(0, 17.25, plg_api::kPlgQualityGood));
    _WriteToTag(1, 1, 1, 0);
    EXPECT_EQ(server_.WaitWrite("ns=1;i=1001"), true);
    EXPECT_TRUE(WaitValue(1, 1, plg_api::kPlgQualityGood));

    server_.Stop();
    for (int tag = 0; tag < 3; ++tag) EXPECT_TRUE(WaitValue(tag, Value(tag).fval, plg_api::kPlgQualityBad)) << tag;
    server_.Start();
    EXPECT_TRUE(WaitValue(2, 21.5, plg_api::kPlgQualityGood));
    EXPECT_TRUE(WaitValue(0, 0, plg_api::kPlgQualityGood));
}

TEST_F(OpcUaClientDriverTest, NoServerKeepsTagsBad) {
    Start(Config({UaDevice(server_.Endpoint(), {UaTag("flag", 1, "n=1001", 0)})}));
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(Value(0).quality, plg_api::kPlgQualityBad);
    server_.Start();
    EXPECT_TRUE(WaitValue(0, 0, plg_api::kPlgQualityGood));
}

}  // namespace
}  // namespace tarvik::plg
