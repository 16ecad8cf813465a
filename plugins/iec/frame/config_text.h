// The station table of the IEC master plug-ins and its configuration text: comma-separated lines,
// one keyword per line, that describe the controlled stations (KP), their single and double points
// (TS), their measured values (TIT) and the link settings of each station (PRM_T). The text is
// read and written here for both IEC builds; what differs between them is a parameter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "iec/base/link_params.h"

namespace tarvik::iec_master {

// One single-point or double-point signal of a station.
struct T_TS {
    std::string Name;
    std::int32_t SigAsdu = 0, SigObj = 0;    // where the station sends it
    std::int32_t CtrlAsdu = 0, CtrlObj = 0;  // where commands go; both above 0: it takes commands
    std::int32_t CommandKind = 0;            // 0..3, see iec::TTUKind
    std::int32_t DoublePoint = 0;            // 1: a double point
    bool Telecontrol() const { return CtrlAsdu > 0 && CtrlObj > 0; }
};

// One measured value of a station.
struct T_TI {
    std::string Name;
    std::int32_t SigAsdu = 0, SigObj = 0;
    double RawMin = 0, RawMax = 0, EngMin = 0, EngMax = 0;
    std::int32_t ValueKind = 0;  // 1: the integer reading of the object, else its floating value
};

// The link settings of a station of the IEC 101 build, carried in the trailer of its text.
struct TIecLinkSettings {
    std::string PortText;  // the serial port, or the host of a TCP station
    std::int32_t Baud = 9600;
    std::string Parity = "N";  // N, E, O, M or S
    std::string Text4;         // kept for the text, not used
    std::int32_t LinkTimeOut = 1000, Retries = 3, PollingCycle = 1000, LinkAddress = 100;
    std::int32_t ConfirmationTimeout = 0, TerminationTimeout = 0;
    std::int32_t sz_LinkAddress = 1, sz_InfObjAddress = 2, sz_ASDUAddress = 1, sz_PrichinaPeredachi = 1;
    std::int32_t opros_na_ustr = 10, tu_bit_QU = 0;
    std::int32_t ConnKind = 0;  // 1: a TCP client, else a serial port
    std::int32_t TcpPort = 0;
    bool KeepPortSettings = false;  // the port keeps its line settings
    std::int32_t Interval_opros_100 = 0, Interval_opros_counters_101 = 0, Interval_opros_address_102 = 0;  // minutes
};

// One controlled station.
struct T_KP {
    std::string Name;
    std::string Address;
    std::int32_t Port = 0;
    std::int32_t Number = 0;  // the number of its KP line
    std::vector<T_TS> Ts;
    std::vector<T_TI> Ti;
    bool PER = false;  // TIT values scaled from the raw to the engineering range
    bool TIM = false;  // time stamps taken from the station, moved by POPR hours
    std::int32_t POPR = 0;
    std::int32_t OPROS = 0, OPROS_101 = 0, CLOCK_SYNC_103 = 0;  // periods, minutes
    std::string IP2;
    std::int32_t PORT2 = 0;
    bool PASSIV = false;
    bool send_start_DT = false;
    TIecLinkSettings Link;  // the IEC 101 build only
};

// The OPC UA publication's settings, one set for the plug-in.
struct TIecOpcUaSettings {
    bool use = false, writable = false, byPassword = false, controlPodkl = false;
    std::int32_t port = 16670;
    std::string username, password;
    std::int32_t timeoutOfControl = 16670;
};

// What differs between the IEC builds.
struct TIecTextVariant {
    std::int32_t maxFields = 60;     // fields of a line at most
    std::int32_t maxStations = 980;  // KP lines read at most
    // The IEC 101 build: its keywords, TS and TIT lines, "Timeoutm230" and the trailer of link
    // settings after ";dll_plugun101".
    bool iec101 = false;
};
inline constexpr TIecTextVariant kIec104Text{60, 980, false};
inline constexpr TIecTextVariant kIec101Text{20, 980, true};

inline constexpr std::int32_t kPrmTableSize = 998;

// The configuration of the plug-in: stations (from 0 here; station i of the interface is entry
// i - 1), the PRM_T entry of each station and the OPC UA settings.
struct TIecConfigText {
    std::vector<T_KP> Stations;
    std::vector<iec::TPrmn> Prm = std::vector<iec::TPrmn>(kPrmTableSize);
    TIecOpcUaSettings OpcUa;
    std::int32_t ReceiveTimeout = 10;  // IEC 101: the receive time-out of the line, ms ("Timeoutm230")
};

// The text of the configuration, each line followed by CR LF.
std::string IecBuildConfigText(const TIecConfigText& config, const TIecTextVariant& variant = kIec104Text);

// Reads the text into `config`: the station table is rebuilt, PRM_T entries and OPC UA settings
// are overwritten where the text gives them. Reading ends at the first KP, TS or TIT line whose
// numbers are not numbers, and at the KP line past the variant's station limit; what was read
// before stays. The result: "" when the whole text was read, else the reason with the line number.
// IEC 101: a station whose link settings the trailer lacks or holds damaged keeps the defaults of
// TIecLinkSettings, and the result names it.
std::string IecParseConfigText(const std::string& text, TIecConfigText& config,
                               const TIecTextVariant& variant = kIec104Text);

}  // namespace tarvik::iec_master
