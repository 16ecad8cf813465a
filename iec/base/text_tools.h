// Small text tools of the library: an additive checksum, a splitter of separated lines and the
// helpers that the signal file reader and the display texts use.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::iec {

// Running sum of the low bytes of characters, kept at or below 0x0FFFFFFF.
class TCrcCheck {
  public:
    void Clear() { FCRC = 0; }
    // Adds the low byte of each character's UTF-16 code ("Ж", U+0416, adds 0x16).
    void Add(std::string_view str);
    // Adds the integer as it is, without the reduction.
    void Add(std::int32_t value);
    void Add(std::span<const std::uint8_t> buf);
    std::int32_t value() const { return FCRC; }
    std::string ToString() const;  // 8 upper-case hexadecimal digits

  private:
    void AddByte(std::uint8_t b);
    std::int32_t FCRC = 0;
};

// Splits a line at a separator outside double quotes into at most `size` trimmed fields. A
// separator as the last character opens no empty field; a field whose closing quote is missing
// at the end of the line is not counted.
class TSplitArray {
  public:
    TSplitArray(std::int32_t size, char dev);

    void SplitString(std::string_view strInp);
    std::int32_t Count() const { return nvar; }
    // Index (from 0) of the first field equal to substr, case-sensitive; -1 when none.
    bool FindField(std::string_view substr, std::int32_t& ind) const;
    std::string GetField(std::int32_t ind) const;  // "" outside 0..Count-1

  private:
    std::vector<std::string> List;
    std::int32_t FSize;
    std::int32_t nvar = 0;
    char Fdev;
};

// Counts a message while the counter is below the limit; the text is not kept.
void CountMessage(std::string_view text, std::int32_t& counter, std::int32_t limit);
// 0 for an empty text, else the decimal integer; throws std::invalid_argument for a text that is
// no integer.
std::int32_t TextToIntOrZero(std::string_view text);
// The text as a number whose decimal separator is `sep`; '_' takes '.' when the text holds a
// point and ',' otherwise. 0 for an empty text; throws std::invalid_argument for a text that is
// no number. No process-wide setting is read or changed.
double TextToFloatSep(std::string_view text, char sep);
// The text between a double quote at each end (at least 2 characters), else the text.
std::string Unquote(std::string_view text);
// Fits a text into `width` characters: padded with blanks when it is shorter, cut when the width
// is below 4, otherwise cut to width - 3 characters followed by "...".
std::string FitText(std::string_view text, std::int32_t width);
// The text padded with blanks to `width` characters; a longer text is kept whole.
std::string PadText(std::string_view text, std::int32_t width);
// Upper-case hexadecimal, at least `digits` digits, of the 32-bit value.
std::string HexText(std::int32_t value, int digits);

}  // namespace tarvik::iec
