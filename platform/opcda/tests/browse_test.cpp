// Browsing and status of the simulation server, through the interfaces the tag picker calls.
#include <gtest/gtest.h>

#include "platform/opcda/sim_server.h"

namespace tarvik::plat::opcda {
namespace {

using TNames = std::vector<std::string>;

class BrowseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* id : {"Random.Int1", "Random.Real8", "Plant.Line1.Speed", "Plant.Line1.Pump.On",
                               "Plant.Line2.Speed", "Plant.Name", "Status"})
            server->SetItem(id, TOpcVariant::Int(1));
        server->SetItem("Plant.Line1.Темп", TOpcVariant::Real(1.5));
        ASSERT_EQ(server->QueryBrowseServerAddressSpace(browser), S_OK);
    }
    TNames Browse(TOpcBrowseType type, const std::string& filter = "", VARTYPE vt = VT_EMPTY) {
        TNames names;
        browser->BrowseOPCItemIDs(type, filter, vt, 0, names);
        return names;
    }

    std::shared_ptr<TSimServer> server = std::make_shared<TSimServer>();
    std::shared_ptr<IOPCBrowseServerAddressSpace> browser;
};

TEST_F(BrowseTest, ItemIdsSplitAtDotsGiveBranchesAndLeaves) {
    TOpcNamespaceType type = OPC_NS_FLAT;
    EXPECT_EQ(browser->QueryOrganization(type), S_OK);
    EXPECT_EQ(type, OPC_NS_HIERARCHIAL);
    EXPECT_EQ(Browse(OPC_BRANCH), (TNames{"Plant", "Random"}));
    EXPECT_EQ(Browse(OPC_LEAF), (TNames{"Status"}));

    ASSERT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_DOWN, "Plant"), S_OK);
    EXPECT_EQ(Browse(OPC_BRANCH), (TNames{"Line1", "Line2"}));
    EXPECT_EQ(Browse(OPC_LEAF), (TNames{"Name"}));
    ASSERT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_DOWN, "Line1"), S_OK);
    EXPECT_EQ(Browse(OPC_LEAF), (TNames{"Speed", "Темп"}));
    std::string id;
    ASSERT_EQ(browser->GetItemID("Speed", id), S_OK);
    EXPECT_EQ(id, "Plant.Line1.Speed");
    ASSERT_EQ(browser->GetItemID("Pump", id), S_OK);  // a branch has an ID too
    EXPECT_EQ(id, "Plant.Line1.Pump");
    EXPECT_EQ(browser->GetItemID("Nothing", id), E_INVALIDARG);

    // Flat: every item ID below the position; filters by name and data type.
    EXPECT_EQ(Browse(OPC_FLAT), (TNames{"Plant.Line1.Pump.On", "Plant.Line1.Speed", "Plant.Line1.Темп"}));
    EXPECT_EQ(Browse(OPC_LEAF, "?емп"), (TNames{"Темп"}));
    EXPECT_EQ(Browse(OPC_LEAF, "", VT_R8), (TNames{"Темп"}));
    TNames none;
    EXPECT_EQ(browser->BrowseOPCItemIDs(OPC_LEAF, "X*", VT_EMPTY, 0, none), S_FALSE);
    EXPECT_TRUE(none.empty());

    ASSERT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_UP, ""), S_OK);
    ASSERT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_UP, ""), S_OK);
    EXPECT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_UP, ""), E_FAIL);  // at the root
    EXPECT_EQ(Browse(OPC_LEAF, "S*"), (TNames{"Status"}));
}

TEST_F(BrowseTest, APositionIsKeptPerBrowserAndMovesOnlyToBranches) {
    ASSERT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_TO, "Plant.Line2"), S_OK);
    EXPECT_EQ(Browse(OPC_LEAF), (TNames{"Speed"}));
    // A leaf, a missing branch: refused, the position stays.
    EXPECT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_DOWN, "Speed"), E_INVALIDARG);
    EXPECT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_TO, "Plant.Line9"), E_INVALIDARG);
    EXPECT_EQ(Browse(OPC_LEAF), (TNames{"Speed"}));

    std::shared_ptr<IOPCBrowseServerAddressSpace> second;
    ASSERT_EQ(server->QueryBrowseServerAddressSpace(second), S_OK);
    TNames names;
    second->BrowseOPCItemIDs(OPC_BRANCH, "", VT_EMPTY, 0, names);
    EXPECT_EQ(names, (TNames{"Plant", "Random"}));
    ASSERT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_TO, ""), S_OK);
    EXPECT_EQ(Browse(OPC_LEAF), (TNames{"Status"}));
}

TEST_F(BrowseTest, StatusTellsStateVersionAndVendorAndFailsWhileDown) {
    TOpcServerStatus status;
    ASSERT_EQ(server->GetStatus(status), S_OK);
    EXPECT_EQ(OpcServerStateText(status.dwServerState), "Running");
    EXPECT_EQ(OpcServerVersionText(status), "1.0.0");
    EXPECT_EQ(status.szVendorInfo, "Tarvik");
    EXPECT_GE(status.ftCurrentTime, status.ftStartTime);
    EXPECT_GT(status.ftLastUpdateTime, 0);

    server->SetRunning(false);
    EXPECT_EQ(server->GetStatus(status), RPC_E_DISCONNECTED);
    TNames names;
    EXPECT_EQ(browser->BrowseOPCItemIDs(OPC_BRANCH, "", VT_EMPTY, 0, names), RPC_E_DISCONNECTED);
    EXPECT_EQ(OpcServerStateText(OPC_STATUS_COMM_FAULT), "Communication fault");
}

}  // namespace
}  // namespace tarvik::plat::opcda
