#include "platform/opcda/registry.h"

#include <gtest/gtest.h>

#include "platform/opcda/sim_server.h"

namespace tarvik::plat::opcda {
namespace {

TGUID Guid(const char* text) {
    TGUID g;
    EXPECT_TRUE(StringToGuid(text, g)) << text;
    return g;
}

class RegistryTest : public ::testing::Test {
  protected:
    void TearDown() override { ClearServerRegistry(); }
};

TEST(GuidTextTest, ReadsAndWritesTheRegistryFormOnly) {
    TGUID g;
    ASSERT_TRUE(StringToGuid("{39c13a4d-011e-11d0-9675-0020afd8adb3}", g));
    EXPECT_EQ(g, IID_IOPCServer);
    EXPECT_EQ(GuidToString(g), "{39C13A4D-011E-11D0-9675-0020AFD8ADB3}");
    for (const char* bad :
         {"", "39C13A4D-011E-11D0-9675-0020AFD8ADB3", "{39C13A4D-011E-11D0-9675-0020AFD8ADB}",
          "{39C13A4D-011E-11D0-9675+0020AFD8ADB3}", "{39C13A4D-011E-11D0-9675-0020AFD8ADBX}"}) {
        TGUID unchanged = IID_IOPCServer;
        EXPECT_FALSE(StringToGuid(bad, unchanged)) << bad;
        EXPECT_EQ(unchanged, IID_IOPCServer);
    }
}

TEST(VariantTextTest, GivesTheTextOfEachKind) {
    struct Case {
        TOpcVariant value;
        bool ok;
        std::string text;
    };
    TOpcVariant array;
    array.vt = VT_ARRAY | VT_R8;
    const Case cases[] = {
        {TOpcVariant::Int(-5, VT_I2), true, "-5"},
        {TOpcVariant::Int(4000000000, VT_UI4), true, "4000000000"},
        {TOpcVariant::Real(12.5), true, "12.5"},
        {TOpcVariant::Real(1.5e-7), true, "1.5E-7"},
        {TOpcVariant::Real(0.1f, VT_R4), true, "0.100000001490116"},
        {TOpcVariant::Bool(true), true, "True"},
        {TOpcVariant::Str("Насос"), true, "Насос"},
        {TOpcVariant{}, false, ""},
        {array, false, ""},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(VariantToText(c.value, text), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(text, c.text);
        }
    }
}

TEST_F(RegistryTest, FindsClassesByProgIdOnTheirComputer) {
    auto server = std::make_shared<TSimServer>();
    const TGUID clsid = Guid("{11111111-2222-3333-4444-555555555555}");
    server->Register("", "Sim.Local.1", clsid);
    server->Register("\\\\PLANT2", "Sim.Remote.1", Guid("{11111111-2222-3333-4444-666666666666}"));

    TGUID found;
    EXPECT_EQ(CLSIDFromProgID("", "Sim.Local.1", found), S_OK);
    EXPECT_EQ(found, clsid);
    EXPECT_EQ(CLSIDFromProgID("", "Sim.Remote.1", found), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID("plant2", "Sim.Remote.1", found), S_OK);  // names compare without case

    std::shared_ptr<IOPCServer> created;
    EXPECT_EQ(CreateServerInstance("", clsid, created), S_OK);
    EXPECT_EQ(created.get(), server.get());
    EXPECT_EQ(CreateServerInstance("PLANT2", clsid, created), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(created, nullptr);

    server->SetRunning(false);
    EXPECT_EQ(CreateServerInstance("", clsid, created), CO_E_SERVER_EXEC_FAILURE);
}

TEST_F(RegistryTest, TheBrowserListsTheClassesOfTheAskedCategories) {
    RegisterServerClass(
        "", {Guid("{00000000-0000-0000-0000-000000000001}"), "A.1", "A", "", {CATID_OPCDAServer10}, {}});
    RegisterServerClass(
        "", {Guid("{00000000-0000-0000-0000-000000000002}"), "B.1", "B", "", {CATID_OPCDAServer20}, {}});
    std::shared_ptr<IOPCServerList2> browser;
    ASSERT_EQ(CreateServerBrowser("", browser), S_OK);
    std::vector<TGUID> clsids;
    ASSERT_EQ(browser->EnumClassesOfCategories({CATID_OPCDAServer20, CATID_OPCDAServer30}, clsids), S_OK);
    ASSERT_EQ(clsids.size(), 1u);
    std::string progId, userType, verInd;
    ASSERT_EQ(browser->GetClassDetails(clsids[0], progId, userType, verInd), S_OK);
    EXPECT_EQ(progId, "B.1");
    EXPECT_EQ(userType, "B");
    EXPECT_EQ(CreateServerBrowser("nowhere", browser), REGDB_E_CLASSNOTREG);
}

}  // namespace
}  // namespace tarvik::plat::opcda
