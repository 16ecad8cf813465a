// The server's OPC UA server: the outside library opc_ua4.so, loaded from the executable's
// folder, gets the address space from the tag store (one folder for every tag, or one folder per
// tag group), runs on a thread of its own, hands clients' writes back into the command path, and
// takes the change handler's value pushes with their time stamps.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "links/opcua/opc_ua_server_lib.h"
#include "platform/rtl/datetime.h"

namespace tarvik::links {

// The library's file name; the server looks for it beside its executable first.
inline constexpr const char* kOpcUaLibraryName = "opc_ua4.so";
// Node numbers of the folders: 80000 in flat mode, 80000 + group number in group mode.
inline constexpr std::int32_t kOpcUaFolderBase = 80000;
// A client's write as a command: a discrete tag gets "1" or "0" from the Boolean, any other tag
// the double as text; tag numbers outside 1..total do nothing.
void ApplyOpcUaWrite(std::int32_t node, std::int32_t valueInt, bool valueBool, double valueF);

class TOpcUaServerBridge {
  public:
    TOpcUaServerBridge() = default;
    ~TOpcUaServerBridge();
    TOpcUaServerBridge(const TOpcUaServerBridge&) = delete;
    TOpcUaServerBridge& operator=(const TOpcUaServerBridge&) = delete;

    // Builds and starts the server when the project uses it. A port outside 1..65535 or a user
    // name and password past the library's buffer throw with the reason (the start-all step
    // logs it) and the server stays off; a library that cannot be loaded turns it off quietly.
    // `folder` overrides the folder of the executable where the library is looked for. A port
    // that cannot be listened on ends the server thread with a line in log_service.txt.
    void StartOpcUaServer(const std::filesystem::path& folder = {});
    // Stops the server (once its library reports it running), waits for its thread and unloads
    // the library. Does nothing when nothing runs.
    void StopOpcUaServer();
    bool Loaded() const { return lib_.Loaded(); }
    // Whether the server thread is inside the library.
    bool Serving() const { return lib_.Serving(); }

    // The change handler's pushes: local date-times, converted to OPC UA times here.
    void Set_new_val_to_perem(int kind, std::int32_t nomer, std::int32_t valueInt, double valueF,
                              std::uint32_t status, rtl::TDateTime sourceTime, rtl::TDateTime serverTime);
    void Set_new_quality_to_perem(std::int32_t nomer, std::uint32_t status, rtl::TDateTime sourceTime,
                                  rtl::TDateTime serverTime);

  private:
    void BuildAddressSpace();

    TOpcUaServerLib lib_;
};

}  // namespace tarvik::links
