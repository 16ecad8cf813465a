// The device list file Modbus.cfg: one value a line, no keys, CR LF, texts in the ANSI code
// page; the meaning of a line follows from its position. Newer blocks are appended at the end,
// so a file of an older version reads with the later fields left at zero.
#pragma once

#include <filesystem>
#include <string>

#include "modbus/model.h"

namespace tarvik::modbus {

// Reads the file into the tables of `t`, in place. A missing file changes nothing. Reading ends
// at an unreadable number or at an element beyond a table's capacity, keeping what was read, and
// logs to log_service.txt the line and block where it stopped and why; a count beyond a capacity
// is lowered to it. Every device keeps group arrays longer than its group count, whatever the
// file holds. Texts keep their bytes through a later save, also bytes the code page leaves
// undefined. Only a regular file of at most 64 MiB is read: anything else (a FIFO, a device, a
// larger file) is not read: false, the reason logged to log_service.txt and given in `error`;
// true otherwise. When reading ended early, `stopped` receives where and why, as logged
// ("строке 12 (блок 2): не число ..."); it is emptied when the whole file was read.
bool Load_Modbus_cfg(const std::filesystem::path& fileName, TModbusTables& t = MB(),
                     std::string* error = nullptr, std::string* stopped = nullptr);

// Writes the tables to the file through a temporary file renamed over it, so a failed write
// leaves the previous file whole; the file is readable by its owner only (it holds relay
// passwords). A raw command with a CR or LF byte cannot be stored on its line: the save is then
// refused, the device and tag logged to log_service.txt. False, with the reason in `error`, when
// the file was not written.
bool Save_Modbus_cfg(const std::filesystem::path& fileName, const TModbusTables& t = MB(),
                     std::string* error = nullptr);

// A raw command (a tag's Data_for_On or Data_for_Off) as the text an editor shows, and back:
// its bytes read in the file's code page, so that every byte, also one the code page leaves
// undefined, comes back unchanged.
std::string CfgBytesToText(const TBytes& bytes);
TBytes CfgTextToBytes(const std::string& text);

// A real as the file holds it: 23 characters, " 1.00000000000000E+0000", "-2.50000000000000E-0001".
std::string CfgRealText(double value);

}  // namespace tarvik::modbus
