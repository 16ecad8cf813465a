#include "configurator/model/prozr_channels.h"

#include <set>

#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"

namespace tarvik::conf {

namespace {

constexpr std::int32_t kDefaultTimeOut = 1000;

bool Empty(const TChannelRow& row) {
    for (const std::string& c : row)
        if (!rtl::Trim(c).empty()) return false;
    return true;
}

}  // namespace

std::string Poll_port_text(const modbus::TModBus_dev& d) {
    if (d.RTU_TCP == 0) return d.Port;
    if (d.tcp_client_mode_c) return "tcpclient:" + std::to_string(d.PortTCP);
    return d.IP_adress + ":" + std::to_string(d.PortTCP);
}

std::vector<TList_Of_Ports> Make_List_Of_Ports(const modbus::TModbusTables& t) {
    std::vector<TList_Of_Ports> ports;
    for (std::int32_t d = 1; d <= t.Kol_ModBus_dev; ++d) {
        const modbus::TModBus_dev& dev = t.ModBus_dev[static_cast<std::size_t>(d)];
        const std::string text = Poll_port_text(dev);
        bool known = false;
        for (const TList_Of_Ports& p : ports) known = known || p.Name == text;
        if (!known && static_cast<std::int32_t>(ports.size()) < modbus::kMaxChannels) ports.push_back({text, dev.RTU_TCP});
    }
    return ports;
}

std::vector<TChannelRow> Channel_rows(const modbus::TModbusTables& t) {
    std::vector<TChannelRow> rows;
    for (std::int32_t c = 1; c <= t.Kol_List_Of_Sootv; ++c) {
        const modbus::TList_Of_Sootv& ch = t.List_Of_Sootv[static_cast<std::size_t>(c)];
        rows.push_back({std::to_string(ch.TCPPort_OUT), ch.Name, std::to_string(ch.TimeOut), ch.Comment});
    }
    return rows;
}

std::vector<std::string> Check_channel_rows(const std::vector<TChannelRow>& rows) {
    std::vector<std::string> problems;
    std::set<int> ports;
    int taken = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const TChannelRow& row = rows[r];
        if (Empty(row)) continue;
        const std::string where = "Строка " + std::to_string(r + 1) + ": ";
        int port = 0;
        if (!rtl::TryStrToInt(rtl::Trim(row[0]), port) || port < 1 || port > 65535)
            problems.push_back(where + "ТСР-порт \"" + row[0] + "\" должен быть числом от 1 до 65535");
        else if (!ports.insert(port).second)
            problems.push_back(where + "ТСР-порт " + std::to_string(port) + " уже занят другой строкой");
        if (rtl::Trim(row[1]).empty()) problems.push_back(where + "не указан порт опроса");
        if (++taken == modbus::kMaxChannels + 1)
            problems.push_back(where + "больше " + std::to_string(modbus::kMaxChannels) + " прозрачных каналов");
    }
    return problems;
}

void Apply_channel_rows(modbus::TModbusTables& t, const std::vector<TChannelRow>& rows) {
    std::int32_t k = 0;
    for (const TChannelRow& row : rows) {
        if (Empty(row) || k >= modbus::kMaxChannels) continue;
        modbus::TList_Of_Sootv& ch = t.List_Of_Sootv[static_cast<std::size_t>(++k)];
        ch.Name = rtl::Trim(row[1]);
        ch.TCPPort_OUT = rtl::StrToIntDef(rtl::Trim(row[0]), 0);
        ch.TimeOut = rtl::StrToIntDef(rtl::Trim(row[2]), kDefaultTimeOut);
        ch.Comment = row[3];
    }
    t.Kol_List_Of_Sootv = k;
}

bool Is_Prozr_port(const modbus::TModbusTables& t, std::int32_t port) {
    for (std::int32_t c = 1; c <= t.Kol_List_Of_Sootv; ++c)
        if (t.List_Of_Sootv[static_cast<std::size_t>(c)].TCPPort_OUT == port) return true;
    return false;
}

}  // namespace tarvik::conf
