// Devices of the Modbus device list as semicolon-separated text files, one line per register tag
// (device and group columns repeated on every line), for spreadsheets and the template folder
// "Shablon"; and the copy of a device within the list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/model.h"

namespace tarvik::conf {

// The header line: the 25 column titles, each followed by ";".
std::string Csv_header_line();
// The 25 fields of tag i of group g of a device, each followed by ";".
std::string Csv_tag_line(const modbus::TModBus_dev& dev, std::int32_t g, std::int32_t i);
// The n-th field (from 1) of a line, leading spaces dropped; "0" when the line has too few ";".
std::string Get_csv_field(std::string_view line, int n);

// Writes the header line and the lines of the devices, in the ANSI code page, or in UTF-8 with a
// byte-order mark when the code page cannot hold one of the texts. The file is replaced whole;
// throws std::runtime_error ("Ошибка записи в файл") when it cannot be written.
void Save_devices_to_file(const std::filesystem::path& file, const modbus::TModbusTables& t,
                          const std::vector<std::int32_t>& devices);
// The name of an export file: ".csv" appended unless the extension is exactly ".csv".
std::string Csv_file_name(const std::string& picked);

// Reads a device file (the first line and every line holding "Название;" are skipped) into
// `device`: name (with suffix appended when not empty), connection fields, groups and tags.
// Throws std::runtime_error, leaving `device` as it was, when the file cannot be read or holds
// more than 41 groups, more than 128 tags in a group, or a stop-bits or bit number above 255.
void Read_device_file(const std::filesystem::path& file, modbus::TModBus_dev& device, const std::string& suffix);

// Import (Load_One_device_from_file) over device n (0 < n <= N) or as a new device (n = 0);
// from a template the device's name takes "_" and its number. The device list is not saved.
// Throws as Read_device_file, and when a new device finds 160 devices in the list.
void Load_device_from_file(modbus::TModbusTables& t, std::int32_t n, const std::filesystem::path& file,
                           bool fromTemplate);

// Copies device n as a new device named "<name>_copy_<k>" with k from 0 to 98 that no device of
// the list has yet (drawn by `random`; the first free one when every draw was taken). False when
// the list holds 160 devices or n is no device.
bool Make_Copy_Dev(modbus::TModbusTables& t, std::int32_t n, std::mt19937& random);

// The template folder beside the executable ("Shablon", any case); empty when there is none.
std::filesystem::path Template_folder(const std::filesystem::path& home);

}  // namespace tarvik::conf
