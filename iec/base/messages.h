// Where the library's messages go: the message buffer that every unit hands its texts to, the
// table of numbered messages, and the log line of a refused table entry.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/datetime.h"

namespace tarvik::iec {

// Kinds of the messages handed to the buffer.
constexpr std::int32_t kMessList = 0;
constexpr std::int32_t kMessError = 1;
constexpr std::int32_t kMessUnpack = 64;        // unpacking of received ASDUs
constexpr std::int32_t kMessTelecontrol = 128;  // steps of a telecontrol command
constexpr std::int32_t kMessChanged = 8192;     // changed signals

// The message sink of the library. The server keeps none of these messages: `Put` discards
// them, so the buffer is always empty and a read gives an empty text.
class TMessBuff {
  public:
    explicit TMessBuff(std::int32_t ASize) : FSize(ASize) {}

    void Put(std::int32_t, std::string_view, rtl::TDateTime) {}
    std::string Get() { return {}; }
    std::string Get(rtl::TDateTime&) { return {}; }
    std::int32_t Count() const { return 0; }
    std::int32_t Size() const { return FSize; }

  private:
    std::int32_t FSize;
};

// The process-wide buffer (kIecMessBuffSize entries). It always exists, so a read can never meet
// a missing buffer.
TMessBuff& IecMessBuff();

// Table of numbered messages, filled by its constructor. Message 1006 names the file type of the
// station numbers: "KpList.dat" in the server, "zzz.dat" in the IEC 104 master plug-in.
class TErrLstArm {
  public:
    explicit TErrLstArm(std::string_view stationNumberFile = "KpList.dat");

    // Appends an entry; false when the table is full (the constructor fills every place).
    bool Add(std::uint16_t code, std::string_view text);
    // "<code>: <text>" of the first entry with the code; the text of the last entry alone,
    // "Неизвестный код сообщения", for a code the table does not hold.
    std::string GetMess(std::uint16_t code) const;
    // GetMess(code), one carriage return, then extra.
    std::string GetMess(std::uint16_t code, std::string_view extra) const;
    std::int32_t Count() const { return count_; }

  private:
    std::array<std::uint16_t, 9> Code{};
    std::array<std::string, 9> mess;
    std::int32_t count_ = 0;
};

const TErrLstArm& IecErrList();

// Writes a refused table entry or a broken rule of the library to "log_service.txt"; the caller
// goes on without the entry.
void LogIecRefusal(std::string_view text);

}  // namespace tarvik::iec
