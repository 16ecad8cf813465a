// Pages of the slave protocol servers and the Modbus master's listeners, read through their
// services (a service that is not running shows nothing).
#include "core/service/services.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"
#include "web/diagnostic/diag_pages.h"

namespace tarvik::web {
namespace {

constexpr int kArmClients = 14;

const char* YesNo(bool yes) {
    return yes ? "Есть" : "Нет";
}

}  // namespace

void Web_iec104_clients_page(TLines& lines) {
    FrameA(lines);
    lines.push_back("<table>");
    lines.push_back(
        "<tr><th>№</th><th>RemoteAddress</th><th>RemotePort</th><th>Соединение</th><th>isConnect</th>"
        "<th>flag</th><th>Connected</th><th>прим.</th></tr>");
    const core::TIec104Diag station = core::Services().iec104->Diagnostics();
    if (!station.exists) return;
    for (std::size_t i = 0; i < station.clients.size(); ++i) {
        const core::TIec104ClientDiag& c = station.clients[i];
        std::string row = RowOpen(static_cast<std::int64_t>(i)) + Cell(rtl::IntToStr(i));
        if (c.has_socket)
            row += Cell(HtmlText(c.RemoteAddress)) + Cell(rtl::IntToStr(c.RemotePort)) +
                   Cell(YesNo(c.socket_connected));
        else
            row += Cell("nil") + Cell("nil") + Cell("nil");
        row += Cell(YesNo(c.isConnect)) + Cell(HtmlText(c.flag)) + Cell(YesNo(c.isConnect));
        if (c.has_channel)
            row += "<td>Assigned_" + HtmlText(c.str_To_write) + " _ " + HtmlText(c.Read_str) + " " +
                   (c.channel_Is_Connect ? "Connect" : "") + "</td>";
        else
            row += "<td>-</td>";
        lines.push_back(row + "</tr>");
    }
    lines.push_back("</table>");
    lines.push_back("<table>");
    lines.push_back("<tr><th>№</th><th>Имя</th></tr>");
    for (int k = 1; k <= kArmClients && k <= static_cast<int>(station.arm_clients.size()); ++k) {
        const std::string& text = station.arm_clients[k - 1];
        if (rtl::Length(text) <= 4) continue;
        lines.push_back(RowOpen(k) + Cell(rtl::IntToStr(k)) + Cell(HtmlText(text)) + "</tr>");
    }
    lines.push_back("</table>");
}

void Web_modbus_slave_clients_page(TLines& lines) {
    FrameA(lines);
    lines.push_back("<p>Порт 1</p>");
    lines.push_back("<table>");
    lines.push_back(
        "<tr><th>№</th><th>RemoteAddress</th><th>RemotePort</th><th>Последний прием</th><th>Read Packet</th>"
        "<th>Write Packet</th><th>Crit sect write</th><th>Crit sect read</th><th>Crit sect read "
        "temp</th></tr>");
    const auto connections = core::Services().modbus_slave->ConnectionsDiag(1);
    for (std::size_t i = 0; i < connections.size(); ++i) {
        const core::TMbSlaveConnectionDiag& c = connections[i];
        if (!(c.Date_time > 1)) continue;  // nothing received yet
        const auto number = static_cast<std::int64_t>(i + 1);
        lines.push_back(RowOpen(number) + Cell(rtl::IntToStr(number)) + Cell(HtmlText(c.RemoteAddress)) +
                        Cell(rtl::IntToStr(c.RemotePort)) + Cell(rtl::DateTimeToStr(c.Date_time)) +
                        Cell(HtmlText(c.Read_Packet)) + Cell("-") + Cell("") +
                        Cell(c.read_lock_free ? "OK" : "Entered") +
                        Cell(c.read_temp_lock_free ? "OK" : "Entered") + "</tr>");
    }
    lines.push_back("</table>");
}

void Web_modbus_listeners_page(TLines& lines) {
    const auto listeners = core::Services().modbus_master->TcpClientModeListeners();
    lines.push_back("    kol_mb_serv =  " + rtl::IntToStr(static_cast<std::int64_t>(listeners.size())));
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        const std::string n = rtl::IntToStr(i + 1);
        lines.push_back("    i =  " + n);
        lines.push_back("    mb_serv_ch_indy_t[" + n + "]. =  " + rtl::IntToStr(listeners[i].port));
        for (const std::string& peer : listeners[i].peers) lines.push_back(HtmlText(peer));
    }
}

}  // namespace tarvik::web
