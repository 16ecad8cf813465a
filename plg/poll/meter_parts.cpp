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

void AddLineDescParams(TJson& params) {
    params.push_back(DescComboParam("Com_port", "СОМ-порт", "COM1", ComPortChoices()));
    params.push_back(
        DescComboParam("BaudRate", "скорость", "9600", "300,600,1200,2400,4800,9600,19200,38400"));
    params.push_back(DescComboParam("Parity", "контроль четности", "N", "N,E,O"));
    params.push_back(DescParam("Over_tcp", "Режим поверх TCP/IP", "False", "boolean"));
    params.push_back(DescParam("IP_address", "IP-адрес", "127.0.0.1", "string"));
    params.push_back(DescUintParam("tcp_port", "TCP порт", "32100", 2, "65532"));
}

void AddVisitDescParams(TJson& params) {
    params.push_back(DescUintParam("timeout_dev", "Таймаут, мсек", "0", 0, "60000"));
    params.push_back(DescParam("IsSynchrTime", "Синхронизировать время счетчика", "True", "boolean"));
    params.push_back(DescUintParam("repeat_count", "Количество повторных запросов", "0", 0, "4294967295"));
}

TJson DescTag(const std::string& name, const std::string& comment, std::int32_t varType) {
    TJson t = TJson::object();
    t["Name"] = name;
    t["Comment"] = comment;
    t["Var_Type"] = VarTypeText(varType);
    return t;
}

std::int32_t StrToIntOr(const std::string& text, std::int32_t def) {
    return rtl::StrToIntDef(text, def);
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
        thread.AddMessage(TPolling_dev_thread::TimeText() + " : Unknown parameter number " + n +
                          " of device " + deviceName);
    return thread;
}

std::int32_t AddMeterTag(TTagTableBuilder& table, const std::string& name, const std::string& comment,
                         std::int32_t varType, std::uint64_t nomer_dev, std::int32_t pos,
                         std::int32_t thread) {
    return table.AddTag(PolledDeviceTag(nomer_dev, pos, varType, name, comment, thread));
}

bool TMeterSlot::OpenLine(TPolling_dev_thread& th, std::int32_t baud, const std::string& parity,
                          std::int32_t alarmTag) {
    th.skorost_now = baud;
    th.parity_now = parity;
    th.data_now = 8;
    th.stop_now = 1;
    if (th.OpenCOMPort() && th.SetupCOMPort()) return true;
    DeliverLink(th, alarmTag, true);
    return false;
}

void TMeterSlot::DeliverLink(TPolling_dev_thread& th, std::int32_t alarmTag, bool alarm) {
    if (alarmTag < 0) return;
    th.GlobalNomerOfParam = 0;
    th.Out_To_vezur(false, alarmTag, 0, alarm ? 1 : 0, alarm ? 1.0 : 0.0);
}

void TMeterSlot::NoteLinkChange(TPolling_dev_thread& th, bool alarm, bool& lastAlarm,
                                const std::string& name) {
    if (alarm == lastAlarm) return;
    th.AddMessage(TPolling_dev_thread::TimeText() +
                  (alarm ? " : Device communication error " : " : Device communication OK ") + name);
    lastAlarm = alarm;
}

void TMeterSlot::LogVisit(TPolling_dev_thread& th, bool start, const std::string& name, std::int32_t slot) {
    if (!th.ExchangeLog()) return;
    th.AddMessage(TPolling_dev_thread::TimeText() +
                  (start ? " : Start polling device  " : " : Stop polling device  ") + name + "  " +
                  rtl::IntToStr(slot) + " ");
}

void TMeterSlot::DeliverValue(TPolling_dev_thread& th, const std::vector<std::int32_t>& outPointers,
                              std::size_t tag, bool bad, double value) {
    if (tag >= outPointers.size()) return;
    if (last_.size() < outPointers.size()) last_.resize(outPointers.size(), 0.0);
    if (bad)
        value = last_[tag];
    else
        last_[tag] = value;
    th.Out_To_vezur(bad, outPointers[tag], 10, RoundToInt32(value), value);
}

}  // namespace tarvik::plg
