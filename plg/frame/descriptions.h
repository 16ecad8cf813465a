// The driver descriptions of the ping, OPC UA client, MQTT, SNMP and INI-file drivers: which
// settings a device of the driver has, how the device dialogs present them, and which columns its
// tags have. A new device is a copy of its driver's description. Each class answers its
// description as text, built line by line (so with line breaks and tabs between the tokens); the
// text is always parsed before use.
#pragma once

#include <string>

#include "plg/frame/frame.h"

namespace tarvik::plg {

// Which device dialog edits a device: "Driver_type", 0 when the member is missing (the catalogue
// dialog).
std::int32_t DeviceDialogType(const TJson& device);

class TpingTagList {
  public:
    std::string ToJSON() const;
};

class TOPC_UA_TagList {
  public:
    std::string ToJSON() const;
};

class TmqttTagList {
  public:
    std::string ToJSON() const;
};

class TSNMPTagList {
  public:
    std::string ToJSON() const;
};

class Tini_files_TagList {
  public:
    std::string ToJSON() const;
};

}  // namespace tarvik::plg
