// A plug-in's tag table published as the address space of an OPC UA server, run by the outside
// server library that the plug-in loads from its folder: one folder per device, one variable per
// tag (its node number is the tag number), a "lifebit" folder, value and quality pushes with
// OPC UA times, and clients' writes handed back to the plug-in.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "links/opcua/opc_ua_server_lib.h"
#include "platform/rtl/datetime.h"

namespace tarvik::plg {

// The folder numbers: device d (from 1) is 80000 + d; the lifebit folder follows the last device.
constexpr std::int32_t kOpcUaDeviceFolderBase = 80000;
constexpr std::uint32_t kOpcUaStatusBad = 0x80000000u;

struct TOpcUaPublishSettings {
    std::int32_t port = 16670;
    bool writable = false;
    bool byPassword = false;
    std::string username, password;
};

struct TOpcUaPublishVariable {
    std::string name;  // an empty name gets "Tag_" + node
    std::int32_t node = 0;
    std::int32_t type = 0;  // the library's type code: 0 Boolean, 5 Int32, 10 Double
    std::int32_t device = 0;  // from 1
    bool writable = false;
};

class TOpcUaPublishing {
  public:
    // Loads `library` from `folder`, builds the address space (device names and variable names in
    // Latin letters) with the lifebit variable `lifebitNode`, and starts the server. "" when it
    // runs, else the reason ("Не найден файл <library>", "Ошибка загрузки <library> <text>", ...).
    std::string Start(const std::filesystem::path& folder, const std::string& library,
                      const TOpcUaPublishSettings& settings, const std::vector<std::string>& devices,
                      const std::vector<TOpcUaPublishVariable>& variables, std::int32_t lifebitNode,
                      links::TOpcUaServerLib::TWrite onWrite);
    void Stop();
    bool Running() const { return lib_.Loaded(); }

    // Pushes with local date-times, converted to OPC UA times.
    void SetValue(std::int32_t type, std::int32_t node, std::int32_t valueInt, double valueF, rtl::TDateTime source,
                  rtl::TDateTime server);
    void SetBad(std::int32_t node, rtl::TDateTime source, rtl::TDateTime server);

  private:
    links::TOpcUaServerLib lib_;
};

}  // namespace tarvik::plg
