#include "plg/poll/meter_parts.h"

#include "platform/rtl/numbers.h"

namespace tarvik::plg {

TJson DescParam(const char* name, const char* comment, const char* def, const char* type) {
    TJson p = TJson::object();
    p["Name"] = name;
    p["Comment"] = comment;
    p["Default_value"] = def;
    p["Var_Type"] = type;
    return p;
}

TJson DescUintParam(const char* name, const char* comment, const char* def, int min, const char* max) {
    TJson p = DescParam(name, comment, def, "uint32");
    p["min"] = min;
    p["max"] = max;
    return p;
}

TJson DescComboParam(const char* name, const char* comment, const char* def, const std::string& choices) {
    TJson p = DescParam(name, comment, def, "combodata");
    p["comboval"] = choices;
    return p;
}

std::string ComPortChoices() {
    std::string ports;
    for (int i = 1; i <= 18; ++i) ports += (i > 1 ? ",COM" : "COM") + std::to_string(i);
    return ports;
}

const char* VarTypeText(std::int32_t varType) {
    return varType == 0 ? "boolean" : varType == 5 ? "int32" : varType == 10 ? "double" : "none";
}

std::string ParamValueText(const TJson& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return value.dump();
    if (value.is_number()) return rtl::FloatToStr(value.get<double>());
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    return "";
}

std::vector<std::int32_t> TagNumbers(const TJson& device) {
    std::vector<std::int32_t> numbers;
    const auto tags = device.find("tags");
    if (tags == device.end() || !tags->is_array()) return numbers;
    for (const TJson& t : *tags) {
        if (!t.is_object() || !t.contains("Number")) continue;
        std::int64_t n = -1;
        if (!rtl::TryStrToInt(ParamValueText(t["Number"]), n) || n < 0 || n > INT32_MAX) continue;
        numbers.push_back(static_cast<std::int32_t>(n));
    }
    return numbers;
}

std::vector<std::string> DropUnknownNumbers(std::vector<std::int32_t>& numbers, std::int32_t last) {
    std::vector<std::string> unknown;
    std::vector<std::int32_t> known;
    for (const std::int32_t n : numbers) {
        if (n > last)
            unknown.push_back(rtl::IntToStr(n));
        else
            known.push_back(n);
    }
    numbers = std::move(known);
    return unknown;
}

TPolling_dev_thread& AttachMeter(const std::string& port, std::int32_t tcpPort, std::int32_t rtuTcp,
                                 std::unique_ptr<TPollSlot> slot, const std::string& deviceName,
                                 const std::vector<std::string>& unknown) {
    TPolling_dev_thread& thread =
        PollThreads().Attach(port, tcpPort, rtuTcp == 1 ? kModeTcp : kModeSerial, std::move(slot));
    for (const std::string& n : unknown)
        thread.AddMessage(TPolling_dev_thread::TimeText() + " : Unknown parameter number " + n + " of device " +
                          deviceName);
    return thread;
}

std::int32_t AddMeterTag(TTagTableBuilder& table, const std::string& name, const std::string& comment,
                         std::int32_t varType, std::uint64_t nomer_dev, std::int32_t pos, std::int32_t thread) {
    TAll_tags_of_opc tag;
    tag.nomer_dev = nomer_dev;
    tag.nomer_tag_in_dev = static_cast<std::uint64_t>(pos);
    tag.vtDataType_OPC_UA = static_cast<std::uint64_t>(varType);
    tag.Name_param = name;
    tag.comment = comment;
    tag.vtDataType = varType == 0 ? 11 : varType == 5 ? 3 : 5;
    tag.read_write2 = 1;
    tag.nomer_thread = thread;
    tag.quality = kQualityWordBad;
    tag.quality_old = kQualityWordBad;
    return table.AddTag(tag);
}

}  // namespace tarvik::plg
