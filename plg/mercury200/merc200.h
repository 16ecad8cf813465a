// The Mercury 200/206 meter driver: the catalogue of the 144 values it reads and its description
// for the device dialogs, the device record read from the configuration document, the answer
// decoder, and the driver itself, whose devices are slots of the poll threads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "plg/frame/frame.h"
#include "plg/poll/poll_thread.h"

namespace tarvik::plg {

// Answer layouts (TypeAnswer).
constexpr std::int32_t kAnswerEnergyGroup = 18;
constexpr std::int32_t kMerc200LastEntry = 143;

struct TMerc200Params {
    std::string Name;
    std::string comment;
    std::string ReadWrite = "r";
    std::int32_t Var_Type = 10;  // 0 boolean (the link status), 10 double
    bool IsTaktOprosa = true;
    std::uint8_t KodZaprosa1 = 0;
    std::uint8_t KodParametra2 = 0;
    bool SendParam = false;  // the parameter byte goes out even when it is 0 (month entries)
    std::array<std::int32_t, 5> SsilkiNaDrugie{};  // an energy group: its total and tariffs 1..4
    std::int32_t TypeAnswer = 0;
};

class TMerc200TagList {
  public:
    TMerc200TagList();
    std::int32_t Count = kMerc200LastEntry;  // the last entry
    std::vector<TMerc200Params> Merc200Params;  // entries 0..Count
    std::string ToJSON() const;
};

// The catalogue every thread reads (it never changes once built).
const TMerc200TagList& Merc200Catalogue();

// A device (defaults: those of the description).
struct TMerc200 {
    std::string Name = "Mercury200";
    std::string Comment_rus = "Комментарий";
    std::int32_t Povtor_Zapros = 1;
    std::string Port = "COM1";
    std::int32_t skorost = 9600;
    std::string parity = "N";
    std::int32_t Timeout = 0;
    std::int64_t Adress = 170;
    std::vector<std::int32_t> Numbers_Of_Params_Which_IN_Opros;
    std::int32_t Kol_Params = 0;
    std::vector<std::int32_t> OutPointers;  // tag-table index of each tag
    std::int32_t OutPoint_tag_of_alarm = -1;
    std::int32_t NomerPC = 0;
    bool IsSynchrTime = true;
    rtl::TDateTime Last_time_syncr_time = 0;
    std::int32_t RTU_TCP = 0;
    std::int32_t PortTCP = 32100;
    bool Virtual_com = false;
    bool Last_Alarm = false;
};

// Reads the "Params" and "tags" of a device object into a record that holds the defaults.
void ReadMercury200Config(const TJson& device, TMerc200& rec);

// Decodes an answer (echo removed) to a request of catalogue entry `n`. `bad` is set when the
// CRC is wrong, the answer is shorter than its layout or a BCD digit is above 9. An energy group
// fills E_peresch (0 the total, 1..4 the tariffs) and gives 0.
double DecodeMercury200Answer(TByteView answer, std::int32_t n, std::array<double, 5>& E_peresch, bool& bad);

// x (0..99) as packed BCD.
std::uint8_t ByteToBCD(int x);

// A request frame: the address, the command, its parameter byte when it has one, the CRC.
TBytes Merc200Request(std::uint32_t address, const TMerc200Params& entry);

}  // namespace tarvik::plg
