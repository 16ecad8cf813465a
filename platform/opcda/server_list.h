// The list of the OPC DA servers of a computer, from its class registry and from its OPC server
// browser, sorted by ProgID. The OPC DA client uses it to find the class of a server on another
// computer by its ProgID; the tag picker lists the servers of this computer with it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/opcda/opcda.h"

namespace tarvik::plat::opcda {

struct TOPCServerInfo {
    std::string ProgID;
    TGUID CLSID;
    std::string Description;
    std::string Vendor;
};

using TOPCRegistryProgressEvent = std::function<void(class TOPCServerList& Sender, int Current, int Maximum)>;

class TOPCServerList {
  public:
    TOPCServerList(const std::string& ComputerName, bool UseRegistry, std::vector<TGUID> CATIDs);

    // Fills the list anew; the number of servers.
    int Update();
    int Count() const { return static_cast<int>(order_.size()); }
    // The ProgIDs, sorted (without case).
    const std::vector<std::string>& Items() const { return order_; }
    // Fields of entry Index (0-based); an index outside the list throws std::out_of_range.
    TGUID GetCLSID(int Index) const { return At(Index).CLSID; }
    std::string GetProgID(int Index) const { return At(Index).ProgID; }
    std::string GetDescription(int Index) const { return At(Index).Description; }
    std::string GetVendor(int Index) const { return At(Index).Vendor; }

    bool RegistryConnected() const { return FRegistryConnected; }
    bool RegistryOpened() const { return FRegistryOpened; }
    bool ServerBrowserObjectCreated() const { return FServerBrowserObjectCreated; }
    TOPCRegistryProgressEvent OnProgress;

  private:
    const TOPCServerInfo& At(int Index) const;
    void Add(TOPCServerInfo info);

    std::vector<TGUID> FCATIDs;
    std::string FComputerName;
    bool FRegistryConnected = false;
    bool FRegistryOpened = false;
    bool FServerBrowserObjectCreated = false;
    bool FUseRegistry;
    bool FUseServerBrowser;
    std::map<std::string, TOPCServerInfo> FServerList;  // by ProgID in lower case
    std::vector<std::string> order_;                    // the ProgIDs in list order
};

}  // namespace tarvik::plat::opcda
