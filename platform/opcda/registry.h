// The in-process registry of OPC DA server classes, in place of the COM class registry, object
// activation and the OPC server browser. A class is registered for a computer name ("" is this
// computer); creating an object "on another computer" finds the classes registered under that
// name, so tests can stand in remote hosts. Nothing is ever reached over a network.
// All calls are thread-safe; a factory is called without the registry's lock held.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/opcda/opcda.h"

namespace tarvik::plat::opcda {

// A factory gives the server object, or nullptr when the server cannot run.
using TServerFactory = std::function<std::shared_ptr<IOPCServer>()>;

struct TServerClass {
    TGUID clsid;
    std::string progId;
    std::string description;  // the user type name
    std::string vendor;
    std::vector<TGUID> categories;
    TServerFactory factory;
};

// Computer names compare without case and without leading backslashes ("\\host" is "host").
void RegisterServerClass(const std::string& computer, TServerClass serverClass);
void UnregisterServerClass(const std::string& computer, const TGUID& clsid);
void ClearServerRegistry();

// The class of a ProgID registered on the computer; CO_E_CLASSSTRING when there is none.
HRESULT CLSIDFromProgID(const std::string& computer, const std::string& progId, TGUID& clsid);
// Creates an object of the class on the computer and asks it for IOPCServer:
// REGDB_E_CLASSNOTREG for an unknown class, CO_E_SERVER_EXEC_FAILURE when the server does not run.
HRESULT CreateServerInstance(const std::string& computer, const TGUID& clsid,
                             std::shared_ptr<IOPCServer>& server);
// Every class registered on the computer (what the class registry of that computer lists).
std::vector<TServerClass> RegisteredClasses(const std::string& computer);
// The OPC server browser object of the computer; REGDB_E_CLASSNOTREG when no class is
// registered there at all (no browser to create).
HRESULT CreateServerBrowser(const std::string& computer, std::shared_ptr<IOPCServerList2>& browser);

}  // namespace tarvik::plat::opcda
