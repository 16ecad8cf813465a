#include "tools/opcpick/opc_connection.h"

#include <cstdio>

#include "platform/opcda/registry.h"

namespace tarvik::opcpick {

namespace opcda = plat::opcda;

std::string HResultText(opcda::HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

opcda::HRESULT TOpcConnection::Activate() {
    Deactivate();
    opcda::HRESULT hr = opcda::CLSIDFromProgID(ComputerName, ServerName, clsid_);
    std::shared_ptr<opcda::IOPCServer> server;
    if (opcda::Succeeded(hr)) hr = opcda::CreateServerInstance(ComputerName, clsid_, server);
    if (opcda::Failed(hr)) return hr;
    server_ = std::move(server);
    if (opcda::Failed(server_->QueryBrowseServerAddressSpace(browser_))) browser_.reset();
    if (OnConnect) OnConnect();
    return opcda::S_OK;
}

void TOpcConnection::Deactivate() {
    if (!server_) return;
    browser_.reset();
    server_.reset();
    if (OnDisconnect) OnDisconnect();
}

bool TOpcConnection::ReadInfo(TInfo& info) {
    opcda::TOpcServerStatus status;
    if (!server_ || opcda::Failed(server_->GetStatus(status))) return false;
    info.State = opcda::OpcServerStateText(status.dwServerState);
    info.Version = opcda::OpcServerVersionText(status);
    info.Vendor = status.szVendorInfo;
    info.TypeName.clear();
    std::shared_ptr<opcda::IOPCServerList2> list;
    std::string progId, verInd;
    if (opcda::Succeeded(opcda::CreateServerBrowser(ComputerName, list)))
        list->GetClassDetails(clsid_, progId, info.TypeName, verInd);
    return true;
}

bool TOpcConnection::MoveToRoot() {
    return MoveTo("");
}

bool TOpcConnection::MoveTo(const std::string& position) {
    return browser_ && opcda::Succeeded(browser_->ChangeBrowsePosition(opcda::OPC_BROWSE_TO, position));
}

bool TOpcConnection::MoveDown(const std::string& branch) {
    return browser_ && opcda::Succeeded(browser_->ChangeBrowsePosition(opcda::OPC_BROWSE_DOWN, branch));
}

bool TOpcConnection::MoveUp() {
    return browser_ && opcda::Succeeded(browser_->ChangeBrowsePosition(opcda::OPC_BROWSE_UP, ""));
}

std::vector<std::string> TOpcConnection::Branches() {
    std::vector<std::string> names;
    if (browser_ && opcda::Failed(browser_->BrowseOPCItemIDs(opcda::OPC_BRANCH, "", opcda::VT_EMPTY, 0, names)))
        names.clear();
    return names;
}

std::vector<std::string> TOpcConnection::LeafItemIds() {
    std::vector<std::string> names, ids;
    if (!browser_ || opcda::Failed(browser_->BrowseOPCItemIDs(opcda::OPC_LEAF, "", opcda::VT_EMPTY, 0, names)))
        return ids;
    for (const std::string& name : names) {
        std::string id;
        if (opcda::Succeeded(browser_->GetItemID(name, id))) ids.push_back(id);
    }
    return ids;
}

bool TOpcConnection::BranchPosition(const std::string& branch, std::string& position) {
    return browser_ && opcda::Succeeded(browser_->GetItemID(branch, position));
}

}  // namespace tarvik::opcpick
