// The table of transparent channels as the channels dialog edits it: the poll ports that the
// device list offers, the grid rows of the channels, and the rows taken back into the table.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "modbus/model.h"

namespace tarvik::conf {

// One poll port: the text by which the poll engine names a device's path, and its protocol.
struct TList_Of_Ports {
    std::string Name;
    std::int32_t RTU_TCP = 0;
};

// The poll port text of device d: its serial port, "tcpclient:<port>" or "<ip>:<port>".
std::string Poll_port_text(const modbus::TModBus_dev& d);
// The poll ports of devices 1..N, each once, in the order they first appear.
std::vector<TList_Of_Ports> Make_List_Of_Ports(const modbus::TModbusTables& t);

// A grid row: outside TCP port, poll port, time-out (ms) and comment.
using TChannelRow = std::array<std::string, 4>;
std::vector<TChannelRow> Channel_rows(const modbus::TModbusTables& t);

// The rows that cannot become channels, each named with its row number (from 1) and the reason:
// an outside port that is no number of 1..65535, one that an earlier row has, no poll port, or
// a channel past 900. Rows that are empty throughout are no channels and no problem.
std::vector<std::string> Check_channel_rows(const std::vector<TChannelRow>& rows);
// Replaces the channel table with the non-empty rows (checked first); a time-out that is no
// integer becomes 1000.
void Apply_channel_rows(modbus::TModbusTables& t, const std::vector<TChannelRow>& rows);
bool Is_Prozr_port(const modbus::TModbusTables& t, std::int32_t port);

}  // namespace tarvik::conf
