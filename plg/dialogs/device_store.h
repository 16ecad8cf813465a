// What the device dialogs of the general plug-in read and write, without widgets: the driver kind
// of a device, the description a dialog is built from, the check of the settings, and how a
// catalogue, table or OPC UA device is written back into a device object.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "plg/dialogs/grid_texts.h"
#include "plg/frame/frame.h"

namespace tarvik::plg {

// Driver kind codes of the dialogs.
constexpr std::int32_t kKindMercury200 = 2;
constexpr std::int32_t kKindPing = 200;
constexpr std::int32_t kKindMilur307 = 201;
constexpr std::int32_t kKindOpcUa = 203;
constexpr std::int32_t kKindMqtt = 204;
constexpr std::int32_t kKindSnmp = 205;
constexpr std::int32_t kKindIniFiles = 206;

// The kind of a "Driver_Name" (0 for none of them).
std::int32_t DriverKindOfName(const std::string& name);
// A fresh copy of the description of `kind`: any kind up to 2 is the Mercury 200 one; null
// object for an unknown kind.
TJson DescriptionOfKind(std::int32_t kind);

// The value list of a dialog: (comment, value) in the order of the description's "Params".
using TValueList = std::vector<std::pair<std::string, std::string>>;
// The rows of a value list from a description ("Default_value") or a device ("Value").
TValueList ValueListOf(const TJson& object, bool fromDevice);

// The first "uint32" setting of the description whose value is no whole number within its "min"
// and "max": the message that names it, "" when all are sound.
std::string CheckUint32Settings(const TJson& description, const TValueList& values);

// The catalogue line of a tag: "Name - Comment".
std::string CatalogueLine(const TJson& tag);
// A catalogue device: the description of `kind` with its values; of its catalogue tags, those
// whose "Name" begins some chosen line before its first " - ", in the catalogue's order.
TJson StoreCatalogueDevice(std::int32_t kind, const TValueList& values, const std::vector<std::string>& chosen);
// A table device: the description with its values and one tag per grid row (cells of columns
// 1..N under the keys "col<N>_eng"); rows with column 1 or 2 empty are left out.
TJson StoreTableDevice(std::int32_t kind, const TValueList& values, const std::vector<std::vector<std::string>>& rows);

// The OPC UA client form's contents as a device holds them.
struct TOpcUaDeviceForm {
    std::string name, connection, login, password;
    bool use_password = false;
    bool dizaz = false;
    // Tag name, namespace, identifier, "Дискретн" or "Аналог."
    std::vector<std::vector<std::string>> rows;
};
TOpcUaDeviceForm OpcUaFormOfDevice(const TJson& device);
TJson StoreOpcUaDevice(const TOpcUaDeviceForm& form);

}  // namespace tarvik::plg
