// Disturbance records of Sepam relays (and relays with the same record interface): the register
// zones of each relay kind, the parameter substitutions of the configuration files, and the
// download of one new record (COMTRADE .CFG and .DAT) through the relay's exchange zone.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/device_io.h"
#include "modbus/model.h"

namespace tarvik::modbus {

// The register zones of one relay kind.
struct TSepamZones {
    std::uint16_t List = 0;            // first register of the record list
    std::uint16_t ListLength = 0;      // registers of the list
    std::uint16_t Request = 0;         // first register of the request zone
    std::uint16_t Exchange = 0;        // first register of the exchange zone
    std::uint16_t ExchangeLength = 0;  // registers of the exchange zone
    std::int32_t FirstStamp = 0;       // position of the first time stamp in the list
};

constexpr std::int32_t kSepamKinds = 6;  // relay kinds with known zones: Type_device 1..6
// Types_devs_: the zones indexed by Type_device; entry 0 is not used.
using TTypes_devs = std::array<TSepamZones, kSepamKinds + 1>;

// Fill_sepam_types: the zones of relay kinds 1..6.
void Fill_sepam_types(TTypes_devs& types);

// Field n (1-based; 0 counts as 1) of a ";"-separated text, leading blanks removed; "0" when the
// text has fewer fields.
std::string Get_field(std::string_view text, int n);
// n in decimal, padded with zeros to 2 or 3 digits.
std::string Zero_pad(int n, int width);
// YYMMDD_hhmmssmmm of a record time stamp (year, month and day, hour and minute, milliseconds).
std::string Sepam_date_text(int year, int monthDay, int hourMinute, int ms);
// A device name as a part of a file name: path separators and "." or ".." cannot lead elsewhere.
std::string FileNamePart(const std::string& name);

// Load_cfg_sepams: for each device 1..count with Download_oscill set, the substitutions of its
// file "param/<Name>.cfg" in the home folder (before;after per line, at most 39).
void Load_cfg_sepams(std::vector<TModBus_dev>& devices, std::int32_t count, TDeviceIo& io);

// Download_oscill_sepam: when the relay lists a record that `device` has not fetched yet,
// transfers that one record through the zones `types` gives for its kind, applies the
// substitutions to its configuration file and writes <folder>/<Name>_<time stamp>.CFG and .DAT
// (folder relative to the home folder). A relay kind above 6 ends the call as an error.
void Download_oscill_sepam(TDeviceIo& io, TModBus_dev& device, const TTypes_devs& types,
                           const std::string& folder);

}  // namespace tarvik::modbus
