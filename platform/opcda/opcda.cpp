#include "platform/opcda/opcda.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"

namespace tarvik::plat::opcda {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ReadHex(std::string_view text, std::size_t& pos, int digits, std::uint64_t& value) {
    value = 0;
    for (int k = 0; k < digits; ++k, ++pos) {
        if (pos >= text.size()) return false;
        const int d = HexDigit(text[pos]);
        if (d < 0) return false;
        value = value * 16 + static_cast<std::uint64_t>(d);
    }
    return true;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

constexpr TGUID MakeGuid(std::uint32_t d1, std::uint16_t d2, std::uint16_t d3,
                         std::array<std::uint8_t, 8> d4) {
    TGUID g;
    g.D1 = d1;
    g.D2 = d2;
    g.D3 = d3;
    g.D4 = d4;
    return g;
}

}  // namespace

const TGUID CATID_OPCDAServer10 =
    MakeGuid(0x63D5F430, 0xCFE4, 0x11D1, {0xB2, 0xC8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB});
const TGUID CATID_OPCDAServer20 =
    MakeGuid(0x63D5F432, 0xCFE4, 0x11D1, {0xB2, 0xC8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB});
const TGUID CATID_OPCDAServer30 =
    MakeGuid(0xCC603642, 0x66D7, 0x48F1, {0xB6, 0x9A, 0xB6, 0x25, 0xE7, 0x36, 0x52, 0xD7});
const TGUID IID_IOPCServer =
    MakeGuid(0x39C13A4D, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3});

std::string GuidToString(const TGUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2, g.D3,
                  g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
    return buf;
}

bool StringToGuid(std::string_view text, TGUID& guid) {
    if (text.size() != 38) return false;
    std::size_t pos = 0;
    std::uint64_t v = 0;
    TGUID g;
    if (!Expect(text, pos, '{') || !ReadHex(text, pos, 8, v)) return false;
    g.D1 = static_cast<std::uint32_t>(v);
    if (!Expect(text, pos, '-') || !ReadHex(text, pos, 4, v)) return false;
    g.D2 = static_cast<std::uint16_t>(v);
    if (!Expect(text, pos, '-') || !ReadHex(text, pos, 4, v)) return false;
    g.D3 = static_cast<std::uint16_t>(v);
    if (!Expect(text, pos, '-')) return false;
    for (int k = 0; k < 8; ++k) {
        if (k == 2 && !Expect(text, pos, '-')) return false;
        if (!ReadHex(text, pos, 2, v)) return false;
        g.D4[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v);
    }
    if (!Expect(text, pos, '}')) return false;
    guid = g;
    return true;
}

TOpcVariant TOpcVariant::Int(std::int64_t v, VARTYPE type) {
    TOpcVariant r;
    r.vt = type;
    r.i = v;
    return r;
}

TOpcVariant TOpcVariant::Real(double v, VARTYPE type) {
    TOpcVariant r;
    r.vt = type;
    r.d = v;
    return r;
}

TOpcVariant TOpcVariant::Bool(bool v) {
    TOpcVariant r;
    r.vt = VT_BOOL;
    r.b = v;
    return r;
}

TOpcVariant TOpcVariant::Str(std::string v) {
    TOpcVariant r;
    r.vt = VT_BSTR;
    r.s = std::move(v);
    return r;
}

bool VariantToText(const TOpcVariant& value, std::string& text) {
    if (value.vt & VT_ARRAY) return false;
    switch (value.vt) {
        case VT_I1:
        case VT_I2:
        case VT_I4:
        case VT_I8:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
            text = rtl::IntToStr(value.i);
            return true;
        case VT_UI8:
            text = std::to_string(static_cast<std::uint64_t>(value.i));
            return true;
        case VT_R4:
            text = rtl::FloatToStr(static_cast<double>(static_cast<float>(value.d)));
            return true;
        case VT_R8:
            text = rtl::FloatToStr(value.d);
            return true;
        case VT_DATE:
            text = rtl::DateTimeToStr(value.d);
            return true;
        case VT_BOOL:
            text = value.b ? "True" : "False";
            return true;
        case VT_BSTR:
            text = value.s;
            return true;
        default:
            return false;
    }
}

bool OpcValueText(const TOpcVariant& variant, std::uint16_t quality, std::string& text, double& value) {
    text.clear();
    value = 0;
    if ((quality & OPC_QUALITY_MASK) != OPC_QUALITY_GOOD) return false;
    if (!VariantToText(variant, text)) return false;
    double number = 0;
    if (rtl::TryStrToFloat(text, number)) {
        value = number;
        return true;
    }
    const std::size_t comma = text.find(',');
    if (comma != std::string::npos && comma > 0) {
        std::string dotted = text;
        dotted[comma] = '.';
        if (rtl::TryStrToFloat(dotted, number)) {
            text = dotted;
            value = number;
        }
    }
    return true;
}

TFileTime FileTimeNow() {
    // 11644473600 seconds lie between 1601-01-01 and 1970-01-01.
    const auto since1970 = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    return (static_cast<TFileTime>(since1970) + 11644473600LL * 1000000) * 10;
}

std::string OpcServerStateText(TOpcServerState state) {
    switch (state) {
        case OPC_STATUS_RUNNING: return "Running";
        case OPC_STATUS_FAILED: return "Failed";
        case OPC_STATUS_NOCONFIG: return "No configuration";
        case OPC_STATUS_SUSPENDED: return "Suspended";
        case OPC_STATUS_TEST: return "Test";
        case OPC_STATUS_COMM_FAULT: return "Communication fault";
    }
    return "Unknown (" + std::to_string(static_cast<int>(state)) + ")";
}

std::string OpcServerVersionText(const TOpcServerStatus& status) {
    return std::to_string(status.wMajorVersion) + "." + std::to_string(status.wMinorVersion) + "." +
           std::to_string(status.wBuildNumber);
}

const std::vector<std::uint8_t>* GlobalLock(const TStgMedium& medium) {
    return medium.tymed == TYMED_HGLOBAL ? medium.hGlobal.get() : nullptr;
}

void GlobalUnlock(const TStgMedium&) {}

std::uint16_t RegisterClipboardFormat(std::string_view name) {
    static std::mutex mutex;
    static std::map<std::string, std::uint16_t, std::less<>> formats;
    std::lock_guard lock(mutex);
    const auto found = formats.find(name);
    if (found != formats.end()) return found->second;
    const auto number = static_cast<std::uint16_t>(0xC000 + formats.size());
    formats.emplace(std::string(name), number);
    return number;
}

}  // namespace tarvik::plat::opcda
