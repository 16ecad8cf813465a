// The tag picker's connection to one OPC DA server (the OPC server component of its dialog):
// computer and server name, activation through the in-process class registry, the status, and a
// browser over the server's address space. Plain C++; the dialog shows what it gives.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/opcda/opcda.h"

namespace tarvik::opcpick {

class TOpcConnection {
  public:
    ~TOpcConnection() { Deactivate(); }

    std::string ComputerName;  // "" is this computer
    std::string ServerName;    // the ProgID
    // Called once the server is connected, and when a connection ends.
    std::function<void()> OnConnect;
    std::function<void()> OnDisconnect;

    // Connects to ServerName on ComputerName: S_OK and OnConnect, or the failure's HRESULT
    // (the tree stays empty). A connection that was active ends first.
    plat::opcda::HRESULT Activate();
    // Ends the connection (OnDisconnect when one was active).
    void Deactivate();
    bool Active() const { return server_ != nullptr; }

    // The status texts of the connected server.
    struct TInfo {
        std::string State;     // "Running", ...
        std::string Version;   // "1.0.0"
        std::string Vendor;    // vendor information
        std::string TypeName;  // the class's user type name
    };
    bool ReadInfo(TInfo& info);

    // The browser. A position is a branch's fully qualified ID ("" is the root).
    bool MoveToRoot();
    bool MoveTo(const std::string& position);
    bool MoveDown(const std::string& branch);
    bool MoveUp();
    std::vector<std::string> Branches();
    // The item IDs of the leaves at the position.
    std::vector<std::string> LeafItemIds();
    // The position of a branch at the current position; false when the server gives none.
    bool BranchPosition(const std::string& branch, std::string& position);

  private:
    std::shared_ptr<plat::opcda::IOPCServer> server_;
    std::shared_ptr<plat::opcda::IOPCBrowseServerAddressSpace> browser_;
    plat::opcda::TGUID clsid_;
};

// A failure as the dialog tells it: "0x800401F3".
std::string HResultText(plat::opcda::HRESULT hr);

}  // namespace tarvik::opcpick
