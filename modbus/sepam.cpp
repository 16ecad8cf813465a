#include "modbus/sepam.h"

#include <array>
#include <chrono>
#include <filesystem>

#include "platform/home.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/text.h"
#include "platform/rtl/textfile.h"

namespace tarvik::modbus {
namespace {

constexpr int kMaxParamPairs = 39;
constexpr std::int64_t kMaxReceived = 591000;    // bytes beyond are not kept
constexpr std::int64_t kMaxConfigBytes = 160000;  // a larger configuration file is an error
constexpr int kMaxRemembered = 70;               // the table keeps one less after each addition
constexpr int kMaxNotReadyReads = 51;
constexpr int kFullExchange = 248;               // data bytes of a full exchange
constexpr auto kTransferLimit = std::chrono::minutes(14);
constexpr int kRegisterTable = 526;              // REG4 0..525

using TStamp = std::array<int, 4>;

std::string StampText(const TStamp& s) {
    return std::to_string(s[0]) + " " + std::to_string(s[1]) + " " + std::to_string(s[2]) + " " + std::to_string(s[3]);
}

// A read into the register table REG4[1..count]; a failed read leaves it as it was.
bool ReadInto(TDeviceIo& io, int address, int first, int count, std::vector<int>& reg4) {
    std::vector<int> values;
    if (!io.Read_registers_direct(address, first, count, values)) return false;
    for (int k = 1; k <= count && k < kRegisterTable; ++k) reg4[static_cast<std::size_t>(k)] = values[static_cast<std::size_t>(k - 1)];
    return true;
}

TStamp StampAt(const std::vector<int>& reg4, int first) {
    TStamp s{};
    for (int i = 0; i < 4; ++i) {
        const int k = first + i;
        s[static_cast<std::size_t>(i)] = k > 0 && k < kRegisterTable ? reg4[static_cast<std::size_t>(k)] : 0;
    }
    return s;
}

void ReplaceFirst(std::string& text, const std::string& before, const std::string& after) {
    const std::size_t at = text.find(before);
    if (!before.empty() && at != std::string::npos) text.replace(at, before.size(), after);
}

}  // namespace

void Fill_sepam_types(TTypes_devs& types) {
    types[1] = {0x2205, 37, 0x2201, 0x2301, 125, 6};
    types[2] = {0x2205, 109, 0x2201, 0x2301, 125, 7};
    types[3] = {0x2405, 109, 0x2401, 0x2501, 125, 7};
    types[4] = {0x5005, 109, 0x5001, 0x5101, 125, 7};
    types[5] = {0x03FF, 80, 0x03FD, 0x0501, 125, 7};
    types[6] = {0xD205, 37, 0xD401, 0xD501, 125, 7};
}

std::string Get_field(std::string_view text, int n) {
    std::string rest = rtl::TrimLeft(text);
    for (int k = 1; k < n; ++k) {
        const std::size_t semicolon = rest.find(';');
        if (semicolon == std::string::npos) return "0";
        rest = rtl::TrimLeft(std::string_view(rest).substr(semicolon + 1));
    }
    return rest.substr(0, rest.find(';'));
}

std::string Zero_pad(int n, int width) {
    const std::string digits = std::to_string(n);
    if (width == 3 && n <= 9) return "00" + digits;
    if (n <= (width == 3 ? 99 : 9)) return "0" + digits;
    return digits;
}

std::string Sepam_date_text(int year, int monthDay, int hourMinute, int ms) {
    return Zero_pad(year, 2) + Zero_pad(monthDay >> 8, 2) + Zero_pad(monthDay & 0x1F, 2) + "_" +
           Zero_pad(hourMinute >> 8, 2) + Zero_pad(hourMinute & 0x3F, 2) + Zero_pad(ms / 1000, 2) +
           Zero_pad(ms % 1000, 3);
}

std::string FileNamePart(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (c == '/' || c == '\\') c = '_';
    if (out == "." || out == "..") out = "_";
    return out;
}

void Load_cfg_sepams(std::vector<TModBus_dev>& devices, std::int32_t count, TDeviceIo& io) {
    io.Write_thread_log(" Start Load cgf SEPAMS ");
    for (std::int32_t i = 1; i <= count && i < static_cast<std::int32_t>(devices.size()); ++i) {
        TModBus_dev& dev = devices[static_cast<std::size_t>(i)];
        if (!dev.Download_oscill) continue;
        const std::filesystem::path file = plat::HomePath("param/" + FileNamePart(dev.Name) + ".cfg");
        std::vector<std::string> lines;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec) || !rtl::ReadTextLines(file, lines)) {
            io.Write_thread_log(" не найден файл" + file.string());
            continue;
        }
        dev.Kol_Param_cfg_sepam = 0;
        for (const std::string& line : lines) {
            if (rtl::Length(line) <= 3) continue;
            const std::string before = Get_field(line, 1), after = Get_field(line, 2);
            if (before.empty() || after.empty() || dev.Kol_Param_cfg_sepam >= kMaxParamPairs) continue;
            dev.Param_cfg_sepam[static_cast<std::size_t>(++dev.Kol_Param_cfg_sepam)] = {before, after};
        }
        io.Write_thread_log(" Считана для " + dev.Name);
        for (std::int32_t k = 1; k <= dev.Kol_Param_cfg_sepam; ++k) {
            const TParam_cfg_sepam& p = dev.Param_cfg_sepam[static_cast<std::size_t>(k)];
            io.Write_thread_log(p.before1 + "=>" + p.after1, false);
        }
    }
    io.Write_thread_log(" END Load cgf SEPAMS ");
}

void Download_oscill_sepam(TDeviceIo& io, TModBus_dev& dev, const TTypes_devs& types,
                           const std::string& folder) {
    auto log = [&io](const std::string& line) { io.Write_thread_log(line); };
    try {
        log(" start scan sepam for Oscill ");
        if (dev.Type_device <= 0) {
            log(" typ_dev<=0 / EXIT ");
            return;
        }
        if (dev.Type_device > kSepamKinds) throw std::runtime_error("unknown relay kind");
        const TSepamZones* zones = &types[static_cast<std::size_t>(dev.Type_device)];
        const int address = dev.AdressOfUstr;
        std::vector<int> reg4(kRegisterTable, 0);
        const auto at = [&reg4](int k) { return k > 0 && k < kRegisterTable ? reg4[static_cast<std::size_t>(k)] : 0; };

        if (!ReadInto(io, address, zones->List, zones->ListLength, reg4)) {
            log(" Error in answer of device / EXIT ");
            return;
        }
        dev.sepam_sz_files_cfg = at(3);
        const bool shortList = dev.Type_device == 1 || dev.Type_device == 6;
        const std::int64_t dataSize = shortList ? at(4) : static_cast<std::int64_t>(at(4)) * 65536 + at(5);
        dev.sepam_sz_files_data = static_cast<std::int32_t>(dataSize);
        dev.sepam_count_zapis = shortList ? at(5) : at(6);
        log(" размер файлов конфигурации записей = " + std::to_string(dev.sepam_sz_files_cfg) +
            " размер файлов данных записей = " + std::to_string(dataSize) +
            " количество записей = " + std::to_string(dev.sepam_count_zapis));
        log(" Сверка со списком скачанных осц ");
        if (dev.sepam_count_zapis <= 0) {
            log(" В сепаме нет осциллограмм ");
            return;
        }

        // The first listed record not fetched yet; only stamps within the list read count.
        const int P = zones->FirstStamp;
        TStamp S{};
        bool found = false;
        for (int z = 1; z <= dev.sepam_count_zapis && P + 4 * (z - 1) + 3 <= zones->ListLength && !found; ++z) {
            const TStamp stamp = StampAt(reg4, P + 4 * (z - 1));
            bool known = false;
            for (int k = 1; k <= dev.Kol_Oscills_ && !known; ++k) {
                const auto& d = dev.Oscills_sepam[static_cast<std::size_t>(k)].date;
                known = d[1] == stamp[0] && d[2] == stamp[1] && d[3] == stamp[2] && d[4] == stamp[3];
            }
            if (!known) {
                S = stamp;
                found = true;
            }
        }
        if (found) {
            log(" найдена дата для скачивания " + StampText(S));
            const TStamp first = StampAt(reg4, P);
            for (int i = 0; i < 4; ++i) dev.sepam_date_Last_zapis[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(first[static_cast<std::size_t>(i)]);

            io.Write_regs_str(address, zones->Request, {S[0], S[1], S[2], S[3]});
            log(" Начинаю скачивание осц " + StampText(S));
            const auto T0 = std::chrono::steady_clock::now();
            std::vector<std::uint8_t> buf;  // buf_osc from position 1
            std::int64_t received = 0;
            const std::int64_t expected = static_cast<std::int64_t>(dev.sepam_sz_files_cfg) + dataSize;
            int prevNo = -1, curNo = -1, prevLen = kFullExchange, curLen = kFullExchange, n = 1;
            while ((curLen >= prevLen || curLen == kFullExchange) && n > 0 && received < expected &&
                   std::chrono::steady_clock::now() < T0 + kTransferLimit) {
                if (!ReadInto(io, address, zones->List, zones->ListLength, reg4)) {
                    log(" Ошибка в ответе от устройства. выходим ");
                    return;
                }
                const TStamp newest = StampAt(reg4, P);
                for (int i = 0; i < 4; ++i)
                    if (newest[static_cast<std::size_t>(i)] != dev.sepam_date_Last_zapis[static_cast<std::size_t>(i)]) {
                        log(" появилась новая запись. выходим ");
                        return;
                    }
                if (!ReadInto(io, address, zones->Exchange, zones->ExchangeLength, reg4)) {
                    log(" Ошибка при считывании осциллограммы. Выходим ");
                    return;
                }
                bool alarm = false;
                for (int waits = 0; at(1) == 0xFFFF && !alarm;) {
                    log(" \"кадр запроса\" учтен, но результат в \"зоне ответа\" еще не готов ");
                    alarm = !ReadInto(io, address, zones->Exchange, zones->ExchangeLength, reg4);
                    if (++waits == kMaxNotReadyReads) return;
                }
                const int word = at(1);
                prevNo = curNo;
                prevLen = curLen;
                n = word & 0xFF;
                curNo = word >> 8;
                curLen = n;
                if (word == 0) {
                    log(" ни один \"кадр запроса считывания\" еще не сформулирован. EXIT " + std::to_string(received) +
                        " All_buf_data " + std::to_string(expected));
                    return;
                }
                if (curNo == prevNo) {
                    log(" Повторяется номер передачи= " + std::to_string(curNo) + " Выходим ");
                    return;
                }
                log(" Номер передачи  = " + std::to_string(curNo) +
                    (n == 0 ? " Кол-во байтов в зоне передачи = " + std::to_string(n) : std::string()));
                if (alarm) return;
                int next = 2;  // the register after the last one appended
                for (int k = 0; k < n / 2; ++k) {
                    if (received >= kMaxReceived) continue;
                    buf.push_back(static_cast<std::uint8_t>(at(next) >> 8));
                    buf.push_back(static_cast<std::uint8_t>(at(next) & 0xFF));
                    received += 2;
                    ++next;
                }
                if (n % 2 != 0) {
                    buf.push_back(static_cast<std::uint8_t>(at(next) >> 8));
                    received += 1;
                }
                io.Write_reg_str(address, zones->Exchange, curNo * 256);
            }
            log(" окончание скачиван осц " + StampText(S));
            log(" разбор осциллограммы ");
            log(" Count_buf_osc = " + std::to_string(received) + " All_buf_data = " + std::to_string(expected));
            if (received != expected) {
                log(" Количество байт, принятых от устройства не совпадает с тем, что должно быть " +
                    std::to_string(received) + " " + std::to_string(expected));
                return;
            }
            if (dev.sepam_sz_files_cfg > kMaxConfigBytes || dev.sepam_sz_files_cfg < 0)
                throw std::runtime_error("configuration file too large");
            const auto cfgEnd = buf.begin() + dev.sepam_sz_files_cfg;
            std::string cfg(buf.begin(), cfgEnd);
            for (std::int32_t k = 1; k <= dev.Kol_Param_cfg_sepam; ++k) {
                const TParam_cfg_sepam& p = dev.Param_cfg_sepam[static_cast<std::size_t>(k)];
                ReplaceFirst(cfg, rtl::Utf8ToAnsi(p.before1), rtl::Utf8ToAnsi(p.after1));
                log(" Заменен " + p.before1 + " на " + p.after1);
            }
            const std::filesystem::path dir = plat::HomePath(folder);
            std::filesystem::create_directories(dir);
            const std::string base = FileNamePart(dev.Name) + "_" + Sepam_date_text(S[0], S[1], S[2], S[3]);
            const std::string data(cfgEnd, buf.end());
            if (!rtl::WriteFileAtomic(dir / (base + ".CFG"), cfg) || !rtl::WriteFileAtomic(dir / (base + ".DAT"), data))
                throw std::runtime_error("write failed");

            dev.Oscills_sepam[static_cast<std::size_t>(++dev.Kol_Oscills_)].date = {0, S[0], S[1], S[2], S[3]};
            if (dev.Kol_Oscills_ >= kMaxRemembered) {
                for (int k = 1; k < dev.Kol_Oscills_; ++k)
                    dev.Oscills_sepam[static_cast<std::size_t>(k)] = dev.Oscills_sepam[static_cast<std::size_t>(k) + 1];
                --dev.Kol_Oscills_;
            }
            log(" Занесение в память, что осцил считана " + StampText(S) + " Kol_Oscills_= " + std::to_string(dev.Kol_Oscills_));
            for (int k = 1; k <= dev.Kol_Oscills_; ++k) {
                const auto& d = dev.Oscills_sepam[static_cast<std::size_t>(k)].date;
                log(" ModBus_dev_Thread[Tek_nom].Oscills_sepam.date= " + StampText({d[1], d[2], d[3], d[4]}));
            }
        }
        log(" END scan sepam for Oscill ");
    } catch (...) {
        log(" ошибка в Download_oscill_sepam ");
    }
}

}  // namespace tarvik::modbus
