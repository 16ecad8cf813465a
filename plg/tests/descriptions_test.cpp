// The driver descriptions parse, carry their settings in the dialogs' order and their columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plg/frame/descriptions.h"

namespace tarvik::plg {
namespace {

struct TCase {
    std::string text;
    std::string driver;
    int driverType;
    std::string nameLabel, nameDefault;
    std::vector<std::string> params;  // after Name_dev and Comment_rus
    std::vector<std::string> columns;
};

TEST(PlgDescriptionsTest, EachDescriptionParsesWithItsSettingsAndColumnsInOrder) {
    const TCase cases[] = {
        {TpingTagList().ToJSON(), "ping", 1, "Имя потока (англ)", "ping1", {"interval", "ping_OK_value"},
         {"Name", "IP", "Timeout"}},
        {TOPC_UA_TagList().ToJSON(), "OPC UA", 2, "Имя OPC UA сервера", "OPC UA1",
         {"Connection_String", "Login", "Password", "Use_Password", "OPC_UA_SERV_DIZAZ", "interval"},
         {"Name", "IP", "Timeout"}},
        {TmqttTagList().ToJSON(), "mqtt", 1, "Имя (англ)", "mqtt1",
         {"IP_addr", "Port", "User", "Password", "ClientID", "KeepAlive"},
         {"Name", "Topic_sub", "Topic_pub", "Type_tag", "Payload_true", "Payload_false", "Json_key"}},
        {TSNMPTagList().ToJSON(), "SNMP", 1, "Имя (англ)", "snmp1",
         {"IP_addr", "Port", "Version", "Max_zap_in_packet", "Interval", "Community", "V3Flags", "V3Auth", "V3Priv",
          "User", "Password", "PrivPassword", "ContextName"},
         {"Name", "OID", "Type_tag"}},
        {Tini_files_TagList().ToJSON(), "ini_files", 1, "Имя", "ini_1", {"interval", "Directory"},
         {"Name", "Name_file", "Name_section", "Name_param", "type_param", "defaultValue"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.driver);
        EXPECT_NE(c.text.find("\n\t"), std::string::npos);  // built line by line
        const TJson d = TJson::parse(c.text);
        EXPECT_EQ(d["Driver_Name"], c.driver);
        EXPECT_EQ(DeviceDialogType(d), c.driverType);
        EXPECT_EQ(d["Table_col_count"], static_cast<int>(c.columns.size()));
        EXPECT_EQ(d["tags"], TJson::array());
        const TJson& params = d["Params"];
        ASSERT_EQ(params.size(), c.params.size() + 2);
        EXPECT_EQ(params[0]["Name"], "Name_dev");
        EXPECT_EQ(params[0]["Comment"], c.nameLabel);
        EXPECT_EQ(params[0]["Default_value"], c.nameDefault);
        EXPECT_EQ(params[1]["Name"], "Comment_rus");
        EXPECT_EQ(params[1]["Comment"], "Комментарий");
        for (std::size_t i = 0; i < c.params.size(); ++i) {
            const TJson& p = params[i + 2];
            EXPECT_EQ(p["Name"], c.params[i]);
            EXPECT_FALSE(p.contains("Value"));
            if (p["Var_Type"] == "uint32") {
                EXPECT_TRUE(p["min"].is_number());  // min a number, max a text
                EXPECT_EQ(p["min"], 0);
                EXPECT_EQ(p["max"], "4294967295");
            }
            EXPECT_EQ(p["Var_Type"] == "combodata", p.contains("comboval")) << c.params[i];
        }
        for (std::size_t n = 1; n <= c.columns.size(); ++n) {
            EXPECT_EQ(d["table"]["col" + std::to_string(n) + "_eng"], c.columns[n - 1]);
            EXPECT_TRUE(d["table"].contains("col" + std::to_string(n) + "_rus"));
        }
    }
    const TJson snmp = TJson::parse(TSNMPTagList().ToJSON());
    EXPECT_EQ(snmp["Params"][4]["comboval"], "ver_01,ver_02,ver_03");
    EXPECT_EQ(snmp["Params"][7]["Default_value"], "fennel");
    EXPECT_EQ(TJson::parse(Tini_files_TagList().ToJSON())["table"]["col2_rus"], "Имя фала");
}

TEST(PlgDescriptionsTest, ADeviceWithoutDriverTypeOpensTheCatalogueDialog) {
    EXPECT_EQ(DeviceDialogType(TJson::parse(R"({"Driver_Name":"SNMP","Params":[]})")), 0);
    EXPECT_EQ(DeviceDialogType(TJson::parse(R"({"Driver_Name":"SNMP","Driver_type":1})")), 1);
    EXPECT_EQ(DeviceDialogType(TJson::parse("[]")), 0);
}

}  // namespace
}  // namespace tarvik::plg
