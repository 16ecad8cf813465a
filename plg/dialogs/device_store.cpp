#include "plg/dialogs/device_store.h"

#include <cerrno>
#include <cstdlib>

#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"
#include "plg/frame/descriptions.h"
#include "plg/mercury200/merc200.h"
#include "plg/milur307/milur307.h"

namespace tarvik::plg {
namespace {

TJson Parsed(const std::string& text) {
    TJson doc = TJson::parse(text, nullptr, false);
    return doc.is_discarded() ? TJson() : doc;
}

void SetValues(TJson& device, const TValueList& values) {
    auto params = device.find("Params");
    if (params == device.end() || !params->is_array()) return;
    for (TJson& param : *params) {
        const std::string comment = TextMember(param, "Comment");
        for (const auto& [key, value] : values)
            if (key == comment) {
                param["Value"] = value;
                break;
            }
    }
}

// A whole number without sign or blanks; false for anything else or beyond 64 bits.
bool WholeNumber(const std::string& text, unsigned long long& out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

}  // namespace

std::int32_t DriverKindOfName(const std::string& name) {
    if (name == "Mercury_200") return kKindMercury200;
    if (name == "ping") return kKindPing;
    if (name == "Milur_307") return kKindMilur307;
    if (name == "OPC UA") return kKindOpcUa;
    if (name == "mqtt") return kKindMqtt;
    if (name == "SNMP") return kKindSnmp;
    if (name == "ini_files") return kKindIniFiles;
    return 0;
}

TJson DescriptionOfKind(std::int32_t kind) {
    switch (kind) {
        case kKindPing: return Parsed(TpingTagList().ToJSON());
        case kKindMilur307: return Parsed(MilurCatalogue().ToJSON());
        case kKindOpcUa: return Parsed(TOPC_UA_TagList().ToJSON());
        case kKindMqtt: return Parsed(TmqttTagList().ToJSON());
        case kKindSnmp: return Parsed(TSNMPTagList().ToJSON());
        case kKindIniFiles: return Parsed(Tini_files_TagList().ToJSON());
        default: return kind <= kKindMercury200 ? Parsed(Merc200Catalogue().ToJSON()) : TJson();
    }
}

TValueList ValueListOf(const TJson& object, bool fromDevice) {
    TValueList list;
    if (!object.is_object()) return list;
    const auto params = object.find("Params");
    if (params == object.end() || !params->is_array()) return list;
    for (const TJson& param : *params)
        if (param.is_object())
            list.emplace_back(TextMember(param, "Comment"), TextMember(param, fromDevice ? "Value" : "Default_value"));
    return list;
}

std::string CheckUint32Settings(const TJson& description, const TValueList& values) {
    const auto params = description.find("Params");
    if (params == description.end() || !params->is_array()) return "";
    for (const TJson& param : *params) {
        if (!param.is_object() || TextMember(param, "Var_Type") != "uint32") continue;
        const std::string comment = TextMember(param, "Comment");
        for (const auto& [key, value] : values) {
            if (key != comment) continue;
            unsigned long long v = 0, min = 0, max = 4294967295ull;
            WholeNumber(TextMember(param, "min"), min);
            WholeNumber(TextMember(param, "max"), max);
            if (!WholeNumber(value, v) || v < min || v > max)
                return "Параметр \"" + comment + "\": нужно целое число от " + std::to_string(min) + " до " +
                       std::to_string(max);
        }
    }
    return "";
}

std::string CatalogueLine(const TJson& tag) {
    return TextMember(tag, "Name") + " - " + TextMember(tag, "Comment");
}

TJson StoreCatalogueDevice(std::int32_t kind, const TValueList& values, const std::vector<std::string>& chosen) {
    TJson device = DescriptionOfKind(kind);
    if (!device.is_object()) return device;
    SetValues(device, values);
    std::vector<std::string> names;
    for (const std::string& line : chosen) names.push_back(line.substr(0, line.find(" - ")));
    TJson kept = TJson::array();
    if (const auto tags = device.find("tags"); tags != device.end() && tags->is_array())
        for (const TJson& tag : *tags)
            for (const std::string& name : names)
                if (TextMember(tag, "Name") == name) {
                    kept.push_back(tag);
                    break;
                }
    device["tags"] = std::move(kept);
    return device;
}

TJson StoreTableDevice(std::int32_t kind, const TValueList& values, const std::vector<std::vector<std::string>>& rows) {
    TJson device = DescriptionOfKind(kind);
    if (!device.is_object()) return device;
    SetValues(device, values);
    const TJson table = device.value("table", TJson::object());
    TJson tags = TJson::array();
    for (const std::vector<std::string>& row : rows) {
        if (row.size() < 2 || row[0].empty() || row[1].empty()) continue;
        TJson tag = TJson::object();
        for (std::size_t n = 1; n <= row.size(); ++n) {
            const std::string key = TextMember(table, ("col" + std::to_string(n) + "_eng").c_str());
            if (!key.empty()) tag[key] = row[n - 1];
        }
        tags.push_back(std::move(tag));
    }
    device["tags"] = std::move(tags);
    return device;
}

TOpcUaDeviceForm OpcUaFormOfDevice(const TJson& device) {
    TOpcUaDeviceForm form;
    form.name = DeviceParam(device, "Name_dev");
    form.connection = DeviceParam(device, "Connection_String");
    form.login = DeviceParam(device, "Login");
    form.password = DeviceParam(device, "Password");
    form.use_password = DeviceParam(device, "Use_Password") == "True";
    form.dizaz = DeviceParam(device, "OPC_UA_SERV_DIZAZ") == "True";
    if (const auto tags = device.find("tags"); tags != device.end() && tags->is_array())
        for (const TJson& tag : *tags) {
            if (!tag.is_object()) continue;
            const std::string type = TextMember(tag, "Type");
            form.rows.push_back({TextMember(tag, "Name"), std::to_string(rtl::StrToIntDef(TextMember(tag, "NameSpace"), 0)),
                                 TextMember(tag, "Ident"), type == "0" ? kOpcUaDiscrete : kOpcUaAnalog});
        }
    return form;
}

TJson StoreOpcUaDevice(const TOpcUaDeviceForm& form) {
    TJson device = DescriptionOfKind(kKindOpcUa);
    const auto set = [&device](const char* name, const std::string& value) {
        for (TJson& param : device["Params"])
            if (TextMember(param, "Name") == name) param["Value"] = value;
    };
    set("Name_dev", form.name);
    set("Connection_String", form.connection);
    set("Login", form.login);
    set("Password", form.password);
    set("Use_Password", form.use_password ? "True" : "False");
    set("OPC_UA_SERV_DIZAZ", form.dizaz ? "True" : "False");
    TJson tags = TJson::array();
    for (const std::vector<std::string>& row : form.rows) {
        if (row.size() < 4 || row[0].empty() || row[1].empty() || row[2].empty() || row[3].empty()) continue;
        tags.push_back({{"Name", TranslitLetters(row[0])},
                        {"NameSpace", rtl::StrToIntDef(row[1], 0)},
                        {"Ident", row[2]},
                        {"Type", row[3] == kOpcUaDiscrete ? 0 : 1}});
    }
    device["tags"] = std::move(tags);
    return device;
}

}  // namespace tarvik::plg
