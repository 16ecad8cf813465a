#include "iec/base/text_tools.h"

#include <algorithm>
#include <stdexcept>

#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"

namespace tarvik::iec {

namespace {

constexpr std::uint32_t kCrcLimit = 0x0FFFFFFF;

}  // namespace

void TCrcCheck::AddByte(std::uint8_t b) {
    std::uint32_t sum = static_cast<std::uint32_t>(FCRC) + b;
    if (sum > kCrcLimit) sum -= kCrcLimit;
    FCRC = static_cast<std::int32_t>(sum);
}

void TCrcCheck::Add(std::string_view str) {
    for (char16_t c : rtl::Utf8ToUtf16(str)) AddByte(static_cast<std::uint8_t>(c & 0xFF));
}

void TCrcCheck::Add(std::int32_t value) {
    FCRC = static_cast<std::int32_t>(static_cast<std::uint32_t>(FCRC) + static_cast<std::uint32_t>(value));
}

void TCrcCheck::Add(std::span<const std::uint8_t> buf) {
    for (std::uint8_t b : buf) AddByte(b);
}

std::string TCrcCheck::ToString() const {
    return rtl::IntToHex(static_cast<std::uint32_t>(FCRC), 8);
}

TSplitArray::TSplitArray(std::int32_t size, char dev)
    : List(static_cast<std::size_t>(std::max(size, 0))), FSize(std::max(size, 0)), Fdev(dev) {}

void TSplitArray::SplitString(std::string_view strInp) {
    for (std::string& f : List) f.clear();
    nvar = 0;
    bool inQuotes = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < strInp.size() && nvar < FSize; ++i) {
        const char c = strInp[i];
        if (c == '"') inQuotes = !inQuotes;
        if (inQuotes) continue;
        std::size_t end;
        if (c == Fdev)
            end = i;
        else if (i + 1 == strInp.size())
            end = i + 1;
        else
            continue;
        List[static_cast<std::size_t>(nvar++)] = rtl::Trim(strInp.substr(start, end - start));
        start = i + 1;
    }
}

bool TSplitArray::FindField(std::string_view substr, std::int32_t& ind) const {
    for (std::int32_t i = 0; i < nvar; ++i) {
        if (List[static_cast<std::size_t>(i)] == substr) {
            ind = i;
            return true;
        }
    }
    ind = -1;
    return false;
}

std::string TSplitArray::GetField(std::int32_t ind) const {
    return ind >= 0 && ind < nvar ? List[static_cast<std::size_t>(ind)] : std::string();
}

void CountMessage(std::string_view, std::int32_t& counter, std::int32_t limit) {
    if (counter < limit) ++counter;
}

std::int32_t TextToIntOrZero(std::string_view text) {
    if (text.empty()) return 0;
    std::int32_t value = 0;
    // Decimal only: the hexadecimal forms that rtl accepts are no decimal integers.
    const std::string t = rtl::Trim(text);
    const bool decimal = !t.empty() && t.find_first_of("$xX") == std::string::npos;
    if (!decimal || !rtl::TryStrToInt(t, value))
        throw std::invalid_argument("'" + std::string(text) + "' is not a valid integer value");
    return value;
}

double TextToFloatSep(std::string_view text, char sep) {
    if (text.empty()) return 0;
    if (sep == '_') sep = text.find('.') != std::string_view::npos ? '.' : ',';
    std::string t(text);
    bool ok = true;
    for (char& c : t) {
        if (c == sep)
            c = '.';
        else if (c == '.')
            ok = false;  // a point that is not the separator
    }
    double value = 0;
    if (!ok || !rtl::TryStrToFloat(t, value))
        throw std::invalid_argument("'" + std::string(text) + "' is not a valid floating point value");
    return value;
}

std::string Unquote(std::string_view text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return std::string(text.substr(1, text.size() - 2));
    return std::string(text);
}

std::string FitText(std::string_view text, std::int32_t width) {
    const int len = rtl::Length(text);
    if (width >= len) return PadText(text, width);
    if (width < 4) return rtl::Copy(text, 1, width);
    return rtl::Copy(text, 1, width - 3) + "...";
}

std::string PadText(std::string_view text, std::int32_t width) {
    const int len = rtl::Length(text);
    std::string out(text);
    if (width > len) out.append(static_cast<std::size_t>(width - len), ' ');
    return out;
}

std::string HexText(std::int32_t value, int digits) {
    return rtl::IntToHex(static_cast<std::uint32_t>(value), digits);
}

}  // namespace tarvik::iec
