// History files below the folder "history" of the home folder, one folder per day
// (history/yyyy/mm/dd): a binary file per tag (<tag>.dtx, 24-byte records), the journal of
// switchings and commands (reg.txt) and the periodic snapshots (archiv.csv), both in the ANSI
// code page with CR LF. Writers of one file are serialised, so no record or line is lost.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/rtl/datetime.h"

namespace tarvik::core {

class THistoryOut;

// A record of a .dtx file: time of writing (date-time double), value (double), 1 when good,
// seven zero bytes; little-endian.
constexpr std::size_t kHistoryRecordSize = 24;

// history/yyyy/mm/dd below the home folder, for the local date of `date`.
std::filesystem::path History_day_folder(rtl::TDateTime date);
// The file name of a tag's history: the name, with "/", "\" and control characters written as
// "%XX" so that the file stays in its day folder, and ".dtx".
std::string History_file_name(std::string_view tagName);

// Appends a record to tag Name's file of today. Errors are ignored.
void Write_history_file(const std::string& Name, std::int32_t Nomer, bool Good, double Value);
// Appends a journal line to today's reg.txt for tag Nomer when its journal is on: "hh:nn:ss "
// and either Message (MessageOnly) or the tag's group and name with Message or the on/off word.
// A write error is thrown.
void Write_history_file_at(const std::string& Name, std::int32_t Nomer, const std::string& ValueText,
                           const std::string& Message, bool MessageOnly);
// Appends one snapshot line of the tags archived by interval to today's archiv.csv, with the
// header line first when the file is new. A write error is thrown.
void Write_history_periodic();

// The first tag 1..Total named exactly Name; 0 when none.
std::int32_t FindNomerPeremByName(const std::string& Name);

// The history consumer of the change handler: these files and the events log.
THistoryOut& History_consumer();

}  // namespace tarvik::core
