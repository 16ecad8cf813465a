// The Milur 307 meter driver: the catalogue of the 63 parameters it reads and its description for
// the device dialogs, the device record read from the configuration document, the frames it
// sends and the answer checks and decoder. Frames: one address byte, a command, its data and a
// CRC-16/MODBUS (low byte first); values in answers from byte 4, least significant byte first.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "plg/frame/frame.h"
#include "plg/poll/exchange.h"

namespace tarvik::plg {

constexpr std::int32_t kMilurLastEntry = 63;
constexpr std::uint8_t kMilurCmdRead = 0x01;
constexpr std::uint8_t kMilurCmdLogin = 0x08;
constexpr std::uint8_t kMilurCmdSetClock = 0x0A;
constexpr std::uint8_t kMilurParamClock = 14;
constexpr std::size_t kMilurPasswordSize = 6;
// Where the password lies in the login frame, and the frame's size.
constexpr std::size_t kMilurPasswordAt = 3;
constexpr std::size_t kMilurLoginSize = 11;
// The shortest clock answer that holds the date.
constexpr std::size_t kMilurClockAnswerMin = 12;

using TMilurPassword = std::array<std::uint8_t, kMilurPasswordSize>;
// The description's default password.
constexpr TMilurPassword kMilurDefaultPassword = {0xA5, 0x3C, 0x7F, 0x19, 0xE8, 0x4D};

struct TMilurParams {
    std::string Name;
    std::string comment;
    std::string ReadWrite = "r";
    std::int32_t Var_Type = 10;  // 0 boolean (the link status), 10 double
    std::int32_t Count_byte_zapr = 2;
    std::int32_t Count_byte_response = 0;  // value bytes in the answer
    std::uint8_t kod1 = kMilurCmdRead;
    std::uint8_t kod2 = 0;  // the parameter number
    bool BCB32 = false;     // the value is 8 BCD digits
};

class TMilur305TagList {
  public:
    TMilur305TagList();
    std::int32_t Count = kMilurLastEntry;
    std::vector<TMilurParams> Milur305_Params;  // entries 0..Count
    std::string ToJSON() const;
};

// The catalogue every thread reads (it never changes once built).
const TMilur305TagList& MilurCatalogue();

// A device (defaults: those of the description).
struct TMilur {
    TMilurPassword passwod_arr = kMilurDefaultPassword;
    std::string Name = "Milur307";
    std::string Comment_rus = "Комментарий";
    std::int32_t Povtor_Zapros = 1;
    std::string Port = "COM1";
    std::int32_t skorost = 9600;
    std::string parity = "N";
    std::int32_t Timeout = 0;
    std::uint8_t Adress = 31;
    std::int32_t Kol_Params = 0;
    std::vector<std::int32_t> Numbers_Of_Params_Which_IN_Opros;
    std::vector<std::int32_t> OutPointers;  // tag-table index of each tag
    std::int32_t OutPoint_tag_of_alarm = -1;
    std::int32_t NomerPC = 0;
    std::int32_t RTU_TCP = 0;
    std::int32_t PortTCP = 32100;
    bool Virtual_com = false;
    bool IsSynchrTime = true;
    rtl::TDateTime Last_time_syncr_time = 0;
    bool Must_sync_Time = false;
    bool Last_Alarm = false;
    double Razmernost_energy = 0.01;
    std::uint8_t access_u = 0;
    bool BadPasswordText = false;  // the configured password text was refused
};

// Reads the "Params" and "tags" of a device object into a record that holds the defaults. A
// password text that is not six hex pairs leaves the password as it was and sets BadPasswordText.
void ReadMilurConfig(const TJson& device, TMilur& rec);

// Six bytes from "A5 3C 7F 19 E8 4D" (pairs at every third character); false, with `out`
// unchanged, unless all twelve digits are there and hexadecimal.
bool HexTextToBytes(const std::string& text, TMilurPassword& out);

// Whether an answer came whole: at least 3 bytes and the last two the CRC of the rest.
bool CheckMilurAnswer(TByteView answer);

// The value of a parameter answer: `type` value bytes from byte 4 (1 unsigned, 2 unsigned high
// byte first, 3 signed x 0.001, 4 BCD x energyUnit or signed x 0.001 for parameter 40 and x 0.01
// for the others). `bad` when the answer is too short for its value or a BCD digit is above 9.
double DecodeMilurValue(TByteView answer, std::int32_t type, bool bcd, std::int32_t param, double energyUnit,
                        bool& bad);

// The frames: login with access level and password, the read of a parameter, the clock setting.
TBytes MilurLoginFrame(std::uint8_t address, std::uint8_t access, const TMilurPassword& password);
TBytes MilurReadFrame(std::uint8_t address, std::uint8_t param);
TBytes MilurSetClockFrame(std::uint8_t address, rtl::TDateTime now);

// The meter time of a clock answer (date from bytes 10, 9, 8, time from 6, 5, 4); false when
// the fields name no date.
bool MilurClockTime(TByteView answer, rtl::TDateTime& meterTime);

}  // namespace tarvik::plg
