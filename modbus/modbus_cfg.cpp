#include "modbus/modbus_cfg.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "modbus/cfg_lines.h"
#include "platform/logfile.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"
#include "platform/rtl/textfile.h"

namespace tarvik::modbus {
namespace {

// Every group takes a tag number at start of polling and tag numbers end at kMaxTagNumber, so a
// file holds at most this many groups in all; the devices beyond are not read.
constexpr std::int32_t kMaxGroupsInFile = 15000;
constexpr std::uintmax_t kMaxFileSize = 64u << 20;  // a larger file is not read at all
constexpr const char* kLogFile = "log_service.txt";

// "Com1:" .. "Com9:" exactly become "\\.\COM1" .. "\\.\COM9".
std::string MapOldPortName(std::string port) {
    if (port.size() == 5 && port.compare(0, 3, "Com") == 0 && port[3] >= '1' && port[3] <= '9' &&
        port[4] == ':')
        return std::string("\\\\.\\COM") + port[3];
    return port;
}

// Keeps the invariant that polling relies on: group arrays longer than the group count.
void FitGroupArrays(TModBus_dev& d) {
    d.Kol_Groups_REG_MB = std::clamp(d.Kol_Groups_REG_MB, 0, kMaxGroupsInFile);
    const std::size_t need = static_cast<std::size_t>(d.Kol_Groups_REG_MB) + 2;
    if (d.Group_of_REG.size() < need) d.Group_of_REG.resize(need);
    if (d.Takt_Oprosa.size() < need) d.Takt_Oprosa.resize(need);
}

// A count from the file, checked against a capacity: a negative count reads as 0; false when
// the count is beyond the capacity (then lowered to it: the elements that fit are read, and
// reading ends after them).
bool FitCount(std::int32_t& count, std::int32_t capacity) {
    if (count < 0) count = 0;
    if (count <= capacity) return true;
    count = capacity;
    return false;
}

// Reads the blocks in order; returns at the first point where reading ends.
void ReadBlocks(TCfgReader& r, TModbusTables& t) {
    std::int32_t v = 0;
    // Block 1: the device count.
    r.block = 1;
    if (!r.Int(v)) return;
    t.Kol_ModBus_dev = v;
    const bool allDevicesFit = FitCount(t.Kol_ModBus_dev, kMaxDevices);
    const std::int32_t n = t.Kol_ModBus_dev;
    std::int32_t totalGroups = 0;

    // Block 2: devices and their groups.
    r.block = 2;
    for (std::int32_t i = 1; i <= n; ++i) {
        TModBus_dev& d = t.ModBus_dev[static_cast<std::size_t>(i)];
        d.Name = r.Text();
        if (!r.Int(d.Kol_Groups_REG_MB)) return;
        d.Port = MapOldPortName(r.Text());
        if (!r.Int(d.Nomer_dev)) return;
        if (!r.Int(v)) return;
        d.Adress = static_cast<std::uint16_t>(v);
        if (!r.Int(v)) return;
        t.MBtimout = v;
        if (!r.Int(d.skorost) || !r.Int(d.KolBit)) return;
        if (!r.Int(v)) return;
        d.OneOrTwo = static_cast<std::uint8_t>(v);
        d.EON = r.Text();
        if (!r.Int(d.AdressOfUstr) || !r.Int(d.Kol_Groups_REG_MB)) return;
        const bool groupsFit = FitCount(d.Kol_Groups_REG_MB, kMaxGroupsInFile - totalGroups);
        totalGroups += d.Kol_Groups_REG_MB;
        const std::size_t len = static_cast<std::size_t>(d.Kol_Groups_REG_MB) + 2;
        d.Group_of_REG.resize(len);
        d.Takt_Oprosa.resize(len);
        for (std::int32_t j = 1; j <= d.Kol_Groups_REG_MB; ++j) {
            TREG_MB& g = d.Group_of_REG[static_cast<std::size_t>(j)];
            g.Name = r.Text();
            if (!r.Int(g.NachReg_Xxxx) || !r.Int(g.DlinaZaprosa_Xxxx) || !r.Int(g.Type_OF_REG) ||
                !r.Int(g.Type_of4XXX))
                return;
        }
        if (!groupsFit) return (void)r.OverCapacity("групп регистров", kMaxGroupsInFile);
    }
    if (!allDevicesFit) return (void)r.OverCapacity("устройств", kMaxDevices);

    auto device = [&t](std::int32_t i) -> TModBus_dev& { return t.ModBus_dev[static_cast<std::size_t>(i)]; };
    auto group = [&](std::int32_t i, std::int32_t j) -> TREG_MB& {
        return device(i).Group_of_REG[static_cast<std::size_t>(j)];
    };

    // Block 3: connection settings.
    r.block = 3;
    for (std::int32_t i = 1; i <= n; ++i) {
        TModBus_dev& d = device(i);
        t.NomerTelefona_dev[static_cast<std::size_t>(i)].NomerTelefona = r.Text();
        if (!r.Int(d.ValueREG5_TRUE) || !r.Int(d.ValueREG5_FALSE) || !r.Int(d.RTU_TCP) || !r.Int(d.PortTCP))
            return;
        d.IP_adress = r.Text();
    }
    // Block 4.
    r.block = 4;
    for (std::int32_t i = 1; i <= n; ++i)
        if (!r.Int(device(i).Timeout_Vosstan_Svyaz)) return;
    // Block 5: a placeholder.
    r.block = 5;
    if (!r.Int(v)) return;
    // Blocks 6 and 7: poll divisors and word orders of the groups.
    r.block = 6;
    for (std::int32_t i = 1; i <= n; ++i)
        for (std::int32_t j = 1; j <= device(i).Kol_Groups_REG_MB; ++j)
            if (!r.Int(device(i).Takt_Oprosa[static_cast<std::size_t>(j)])) return;
    r.block = 7;
    for (std::int32_t i = 1; i <= n; ++i)
        for (std::int32_t j = 1; j <= device(i).Kol_Groups_REG_MB; ++j)
            if (!r.Int(group(i, j).Rasp_WORDS)) return;
    // Block 8: the tags.
    r.block = 8;
    for (std::int32_t i = 1; i <= n; ++i) {
        for (std::int32_t j = 1; j <= device(i).Kol_Groups_REG_MB; ++j) {
            TREG_MB& g = group(i, j);
            if (!r.Int(g.Kol_TagS)) return;
            const bool tagsFit = FitCount(g.Kol_TagS, kMaxTagsInGroup);
            for (std::int32_t k = 1; k <= g.Kol_TagS; ++k) {
                TTAG_REG& tag = g.TagS[k];
                tag.Name_Tag = r.Text();
                tag.Comment_Tag = r.Text();
                if (!r.Int(tag.Nomer_Regist) || !r.Real(tag.Mnogitel) || !r.Real(tag.Smeshenie)) return;
                if (!r.Int(v)) return;
                tag.Nomer_bita = static_cast<std::uint8_t>(v);
                if (!r.Int(tag.Type_4xxx) || !r.Int(tag.Rasp_WORDS_r) || !r.Int(tag.Invers)) return;
            }
            if (!tagsFit) return (void)r.OverCapacity("тегов в группе", kMaxTagsInGroup);
        }
    }
    // Block 9.
    r.block = 9;
    for (std::int32_t i = 1; i <= n; ++i) {
        if (!r.Int(v)) return;
        device(i).tcp_client_mode_c = v == 1;
    }
    // Block 10.
    r.block = 10;
    for (std::int32_t i = 1; i <= n; ++i) {
        if (!r.Int(v)) return;
        device(i).Download_oscill = v == 1;
        if (!r.Int(device(i).Type_device)) return;
    }
    // Block 11.
    r.block = 11;
    t.Papka_oscill_sepam = r.Text();
    // Block 12: raw commands of the tags, kept as bytes.
    r.block = 12;
    for (std::int32_t i = 1; i <= n; ++i) {
        for (std::int32_t j = 1; j <= device(i).Kol_Groups_REG_MB; ++j) {
            TREG_MB& g = group(i, j);
            for (std::int32_t k = 1; k <= g.Kol_TagS; ++k) {
                g.TagS[k].Data_for_On = r.Bytes();
                g.TagS[k].Data_for_Off = r.Bytes();
            }
        }
    }
    // Block 13.
    r.block = 13;
    for (std::int32_t i = 1; i <= n; ++i) device(i).pwd_bzp = r.Text();
    // Block 14: transparent channels.
    r.block = 14;
    if (!r.Int(t.Kol_List_Of_Sootv)) return;
    const bool channelsFit = FitCount(t.Kol_List_Of_Sootv, kMaxChannels);
    for (std::int32_t c = 1; c <= t.Kol_List_Of_Sootv; ++c) {
        TList_Of_Sootv& ch = t.List_Of_Sootv[static_cast<std::size_t>(c)];
        ch.Name = r.Text();
        if (!r.Int(ch.TCPPort_OUT) || !r.Int(ch.TimeOut)) return;
        if (ch.TimeOut < 5000) ch.TimeOut = 5000;
        ch.Comment = r.Text();
    }
    if (!channelsFit) return (void)r.OverCapacity("прозрачных каналов", kMaxChannels);
    r.complete = true;
}

const TREG_MB& GroupOf(const TModBus_dev& d, std::int32_t j) {
    static const TREG_MB kEmpty;
    return static_cast<std::size_t>(j) < d.Group_of_REG.size() ? d.Group_of_REG[static_cast<std::size_t>(j)] : kEmpty;
}

std::int32_t TaktOf(const TModBus_dev& d, std::int32_t j) {
    return static_cast<std::size_t>(j) < d.Takt_Oprosa.size() ? d.Takt_Oprosa[static_cast<std::size_t>(j)] : 0;
}

bool HasLineBreak(const TBytes& b) {
    return std::any_of(b.begin(), b.end(), [](std::uint8_t c) { return c == '\r' || c == '\n'; });
}

// A raw command is sent to the device byte for byte, and the file holds it on one line: a
// command with CR or LF cannot be stored. Empty when every command can; otherwise the first
// such command.
std::string RawCommandWithLineBreak(const TModbusTables& t, std::int32_t n) {
    for (std::int32_t i = 1; i <= n; ++i) {
        const TModBus_dev& d = t.ModBus_dev[static_cast<std::size_t>(i)];
        for (std::int32_t j = 1; j <= std::max(d.Kol_Groups_REG_MB, 0); ++j) {
            const TREG_MB& g = GroupOf(d, j);
            for (std::int32_t k = 1; k <= std::clamp(g.Kol_TagS, 0, kMaxTagsInGroup); ++k) {
                const TTAG_REG& tag = g.TagS[k];
                const char* which = HasLineBreak(tag.Data_for_On)    ? "Data_for_On"
                                    : HasLineBreak(tag.Data_for_Off) ? "Data_for_Off"
                                                                     : nullptr;
                if (which)
                    return std::string("устройство \"") + d.Name + "\", тег \"" + tag.Name_Tag + "\": команда " +
                           which + " содержит байты 0D/0A";
            }
        }
    }
    return {};
}

bool Fail(std::string* error, const std::string& text) {
    plat::LogToFile(text, kLogFile);
    if (error) *error = text;
    return false;
}

}  // namespace

std::string CfgRealText(double value) {
    if (!std::isfinite(value)) value = 0;  // the reader knows no NaN or infinity
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14E", value);  // "-2.50000000000000E-01"
    std::string text = buf;
    const std::size_t e = text.find('E');
    const char sign = text[e + 1];
    const int exponent = std::abs(std::atoi(text.c_str() + e + 2)) % 10000;  // at most 308
    char expText[16];
    std::snprintf(expText, sizeof expText, "%04d", exponent);
    std::string mantissa = text.substr(0, e);
    if (mantissa[0] != '-') mantissa.insert(0, " ");
    return mantissa + "E" + sign + expText;
}

std::string CfgBytesToText(const TBytes& bytes) {
    return TCfgCodePage::Current().ToUtf8(rtl::FromBytes(bytes));
}

TBytes CfgTextToBytes(const std::string& text) {
    return rtl::ToBytes(TCfgCodePage::Current().FromUtf8(text));
}

bool Load_Modbus_cfg(const std::filesystem::path& fileName, TModbusTables& t, std::string* error,
                     std::string* stopped) {
    if (error) error->clear();
    if (stopped) stopped->clear();
    std::error_code ec;
    if (!std::filesystem::exists(fileName, ec)) return true;
    std::string data;
    std::string why;
    if (!rtl::ReadFileBounded(fileName, data, kMaxFileSize, &why))
        return Fail(error, "Modbus.cfg не прочитан: " + fileName.string() + " " + why);
    TCfgReader reader(data);
    ReadBlocks(reader, t);
    for (std::int32_t i = 1; i <= t.Kol_ModBus_dev; ++i) FitGroupArrays(t.ModBus_dev[static_cast<std::size_t>(i)]);
    const std::string where = !reader.complete && !reader.stopped.empty() ? reader.Where() : reader.Cut();
    if (!where.empty()) {
        plat::LogToFile("Чтение " + fileName.filename().string() + " остановлено в " + where + "; устройств " +
                            std::to_string(t.Kol_ModBus_dev),
                        kLogFile);
        if (stopped) *stopped = where;
    }
    return true;
}

bool Save_Modbus_cfg(const std::filesystem::path& fileName, const TModbusTables& t, std::string* error) {
    if (error) error->clear();
    const std::int32_t n = std::clamp(t.Kol_ModBus_dev, 0, kMaxDevices);
    const std::string refused = RawCommandWithLineBreak(t, n);
    if (!refused.empty()) return Fail(error, "Modbus.cfg не сохранён: " + refused);
    auto device = [&t](std::int32_t i) -> const TModBus_dev& { return t.ModBus_dev[static_cast<std::size_t>(i)]; };
    auto groups = [&](std::int32_t i) { return std::max(device(i).Kol_Groups_REG_MB, 0); };
    auto tags = [](const TREG_MB& g) { return std::clamp(g.Kol_TagS, 0, kMaxTagsInGroup); };
    TCfgWriter w;

    w.Int(n);
    for (std::int32_t i = 1; i <= n; ++i) {
        const TModBus_dev& d = device(i);
        w.Text(d.Name);
        w.Int(groups(i));
        w.Text(d.Port);
        w.Int(d.Nomer_dev);
        w.Int(d.Adress);
        w.Int(t.MBtimout);
        w.Int(d.skorost);
        w.Int(d.KolBit);
        w.Int(d.OneOrTwo);
        w.Text(d.EON);
        w.Int(d.AdressOfUstr);
        w.Int(groups(i));
        for (std::int32_t j = 1; j <= groups(i); ++j) {
            const TREG_MB& g = GroupOf(d, j);
            w.Text(g.Name);
            w.Int(g.NachReg_Xxxx);
            w.Int(g.DlinaZaprosa_Xxxx);
            w.Int(g.Type_OF_REG);
            w.Int(g.Type_of4XXX);
        }
    }
    for (std::int32_t i = 1; i <= n; ++i) {
        const TModBus_dev& d = device(i);
        w.Text(t.NomerTelefona_dev[static_cast<std::size_t>(i)].NomerTelefona);
        w.Int(d.ValueREG5_TRUE);
        w.Int(d.ValueREG5_FALSE);
        w.Int(d.RTU_TCP);
        w.Int(d.PortTCP);
        w.Text(d.IP_adress);
    }
    for (std::int32_t i = 1; i <= n; ++i) w.Int(device(i).Timeout_Vosstan_Svyaz);
    w.Int(0);
    for (std::int32_t i = 1; i <= n; ++i)
        for (std::int32_t j = 1; j <= groups(i); ++j) w.Int(TaktOf(device(i), j));
    for (std::int32_t i = 1; i <= n; ++i)
        for (std::int32_t j = 1; j <= groups(i); ++j) w.Int(GroupOf(device(i), j).Rasp_WORDS);
    for (std::int32_t i = 1; i <= n; ++i) {
        for (std::int32_t j = 1; j <= groups(i); ++j) {
            const TREG_MB& g = GroupOf(device(i), j);
            w.Int(tags(g));
            for (std::int32_t k = 1; k <= tags(g); ++k) {
                const TTAG_REG& tag = g.TagS[k];
                w.Text(tag.Name_Tag);
                w.Text(tag.Comment_Tag);
                w.Int(tag.Nomer_Regist);
                w.Real(tag.Mnogitel);
                w.Real(tag.Smeshenie);
                w.Int(tag.Nomer_bita);
                w.Int(tag.Type_4xxx);
                w.Int(tag.Rasp_WORDS_r);
                w.Int(tag.Invers);
            }
        }
    }
    for (std::int32_t i = 1; i <= n; ++i) w.Bool(device(i).tcp_client_mode_c);
    for (std::int32_t i = 1; i <= n; ++i) {
        w.Bool(device(i).Download_oscill);
        w.Int(device(i).Type_device);
    }
    w.Text(t.Papka_oscill_sepam);
    for (std::int32_t i = 1; i <= n; ++i) {
        for (std::int32_t j = 1; j <= groups(i); ++j) {
            const TREG_MB& g = GroupOf(device(i), j);
            for (std::int32_t k = 1; k <= tags(g); ++k) {
                w.Bytes(g.TagS[k].Data_for_On);
                w.Bytes(g.TagS[k].Data_for_Off);
            }
        }
    }
    for (std::int32_t i = 1; i <= n; ++i) w.Text(device(i).pwd_bzp);
    const std::int32_t c = std::clamp(t.Kol_List_Of_Sootv, 0, kMaxChannels);
    w.Int(c);
    for (std::int32_t k = 1; k <= c; ++k) {
        const TList_Of_Sootv& ch = t.List_Of_Sootv[static_cast<std::size_t>(k)];
        w.Text(ch.Name);
        w.Int(ch.TCPPort_OUT);
        w.Int(ch.TimeOut);
        w.Text(ch.Comment);
    }
    // The file holds relay passwords: readable by its owner only.
    std::string writeError;
    if (!rtl::WriteFileAtomic(fileName, w.Data(), 0600, &writeError)) {
        if (error) *error = writeError;
        return false;
    }
    return true;
}

}  // namespace tarvik::modbus
