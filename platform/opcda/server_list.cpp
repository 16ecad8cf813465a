#include "platform/opcda/server_list.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "platform/opcda/registry.h"

namespace tarvik::plat::opcda {

namespace {

std::string Lower(const std::string& text) {
    std::string key = text;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

}  // namespace

TOPCServerList::TOPCServerList(const std::string& ComputerName, bool UseRegistry,
                               std::vector<TGUID> CATIDs)
    : FCATIDs(std::move(CATIDs)),
      FComputerName(ComputerName),
      FUseRegistry(UseRegistry),
      FUseServerBrowser(!FCATIDs.empty()) {}

const TOPCServerInfo& TOPCServerList::At(int Index) const {
    if (Index < 0 || Index >= Count()) throw std::out_of_range("TOPCServerList index");
    return FServerList.at(Lower(order_[static_cast<std::size_t>(Index)]));
}

void TOPCServerList::Add(TOPCServerInfo info) {
    for (const auto& [key, entry] : FServerList)
        if (entry.CLSID == info.CLSID) return;
    const std::string key = Lower(info.ProgID);
    if (FServerList.contains(key)) return;  // the sorted list refuses a second equal ProgID
    FServerList.emplace(key, std::move(info));
}

int TOPCServerList::Update() {
    FServerList.clear();
    order_.clear();
    FRegistryConnected = false;
    FRegistryOpened = false;
    FServerBrowserObjectCreated = false;

    if (FUseRegistry) {
        // The class registry of the computer is the in-process registry's part for that name.
        FRegistryConnected = true;
        FRegistryOpened = true;
        const std::vector<TServerClass> classes = RegisteredClasses(FComputerName);
        const int n = static_cast<int>(classes.size());
        for (int i = 0; i < n; ++i) {
            if (OnProgress) OnProgress(*this, i, n);
            const TServerClass& c = classes[static_cast<std::size_t>(i)];
            Add({c.progId, c.clsid, c.description, c.vendor});
        }
    }
    if (FUseServerBrowser) {
        std::shared_ptr<IOPCServerList2> browser;
        if (Succeeded(CreateServerBrowser(FComputerName, browser)) && browser) {
            FServerBrowserObjectCreated = true;
            for (const TGUID& category : FCATIDs) {
                std::vector<TGUID> clsids;
                if (Failed(browser->EnumClassesOfCategories({category}, clsids))) continue;
                for (const TGUID& clsid : clsids) {
                    std::string progId, userType, verInd;
                    if (Failed(browser->GetClassDetails(clsid, progId, userType, verInd))) continue;
                    Add({progId, clsid, userType, ""});
                }
            }
        }
    }
    for (const auto& [key, entry] : FServerList) order_.push_back(entry.ProgID);
    return Count();
}

}  // namespace tarvik::plat::opcda
