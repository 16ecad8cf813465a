#include "configurator/model/device_csv.h"

#include <algorithm>
#include <stdexcept>

#include "platform/rtl/codepage.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"
#include "platform/rtl/textfile.h"

namespace tarvik::conf {

namespace {

namespace fs = std::filesystem;
using modbus::TModBus_dev;
using modbus::TREG_MB;
using modbus::TTAG_REG;

constexpr std::int32_t kMaxGroups = 41;
constexpr std::size_t kGroupSlots = 42;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

const char* const kTitles[25] = {
    "Название", "СОМ-порт", "Адрес", "RTU-0,TCP-1,RTU over TCP-2", "IP-адрес", "IP-порт", "Скорость",
    "Кол-во бит данных", "Кол-во стоп бит", "Четность", "Имя группы регистров", "Начало группы регистров",
    "Длина запроса", "Тип регистров", "Имя тэга", "Комментарий", "Номер регистра", "Множитель", "Смещение",
    "Номер бита", "Тип данных для 4ХХХХ, 1-UINT16, 2-INT16", "Расположение слов в 32-разр",
    "Инверсия для 0ХХХХ и 1ХХХХ 1-нет, 2-есть", "Данные на вкл", "Данные на откл"};

// A raw command in the file: its bytes as the code page's text, ";" written as ":".
std::string CommandText(const modbus::TBytes& bytes) {
    return rtl::StringReplace(rtl::AnsiToUtf8(rtl::FromBytes(bytes)), ";", ":");
}
modbus::TBytes CommandBytes(const std::string& text) {
    return rtl::ToBytes(rtl::Utf8ToAnsi(rtl::StringReplace(text, ":", ";")));
}

std::int32_t Int(std::string_view line, int n, std::int32_t def) {
    return rtl::StrToIntDef(Get_csv_field(line, n), def);
}
double Float(std::string_view line, int n, double def) {
    return rtl::StrToFloatDef(Get_csv_field(line, n), def);
}

[[noreturn]] void Refuse(const fs::path& file, const std::string& why) {
    throw std::runtime_error("Файл " + file.string() + " не загружен: " + why);
}

// A byte-sized field of the file (stop bits, bit number); above 255 (or below 0) the file is refused.
std::uint8_t Byte(const fs::path& file, std::string_view line, int n, std::int32_t def, const char* what) {
    const std::int32_t v = Int(line, n, def);
    if (v < 0 || v > 255) Refuse(file, std::string(what) + " " + std::to_string(v) + " вне 0..255");
    return static_cast<std::uint8_t>(v);
}

}  // namespace

std::string Csv_header_line() {
    std::string line;
    for (const char* t : kTitles) line += std::string(t) + ";";
    return line;
}

std::string Csv_tag_line(const TModBus_dev& dev, std::int32_t g, std::int32_t i) {
    const TREG_MB& group = dev.Group_of_REG[static_cast<std::size_t>(g)];
    const TTAG_REG& tag = group.TagS[i];
    const std::string fields[25] = {dev.Name,
                                    dev.Port,
                                    std::to_string(dev.AdressOfUstr),
                                    std::to_string(dev.RTU_TCP),
                                    dev.IP_adress,
                                    std::to_string(dev.PortTCP),
                                    std::to_string(dev.skorost),
                                    std::to_string(dev.KolBit),
                                    std::to_string(dev.OneOrTwo),
                                    dev.EON,
                                    group.Name,
                                    std::to_string(group.NachReg_Xxxx),
                                    std::to_string(group.DlinaZaprosa_Xxxx),
                                    std::to_string(group.Type_OF_REG),
                                    tag.Name_Tag,
                                    tag.Comment_Tag,
                                    std::to_string(tag.Nomer_Regist),
                                    rtl::FloatToStr(tag.Mnogitel),
                                    rtl::FloatToStr(tag.Smeshenie),
                                    std::to_string(tag.Nomer_bita),
                                    std::to_string(tag.Type_4xxx),
                                    std::to_string(tag.Rasp_WORDS_r),
                                    std::to_string(tag.Invers),
                                    CommandText(tag.Data_for_On),
                                    CommandText(tag.Data_for_Off)};
    std::string line;
    for (const std::string& f : fields) line += f + ";";
    return line;
}

std::string Get_csv_field(std::string_view line, int n) {
    std::string rest = rtl::TrimLeft(line);
    for (int k = 1; k < n; ++k) {
        const std::size_t semi = rest.find(';');
        if (semi == std::string::npos) return "0";
        rest = rtl::TrimLeft(std::string_view(rest).substr(semi + 1));
    }
    return rest.substr(0, rest.find(';'));
}

std::string Csv_file_name(const std::string& picked) {
    return fs::path(picked).extension() == ".csv" ? picked : picked + ".csv";
}

void Save_devices_to_file(const fs::path& file, const modbus::TModbusTables& t, const std::vector<std::int32_t>& devices) {
    std::string text = Csv_header_line() + "\r\n";
    for (std::int32_t n : devices) {
        if (n < 1 || n > t.Kol_ModBus_dev) continue;
        const TModBus_dev& dev = t.ModBus_dev[static_cast<std::size_t>(n)];
        for (std::int32_t g = 1; g <= dev.Kol_Groups_REG_MB; ++g)
            for (std::int32_t i = 1; i <= dev.Group_of_REG[static_cast<std::size_t>(g)].Kol_TagS; ++i)
                text += Csv_tag_line(dev, g, i) + "\r\n";
    }
    // The code page when it holds every text; else UTF-8, marked so that reading knows it.
    const std::string ansi = rtl::Utf8ToAnsi(text);
    const bool fits = rtl::AnsiIsUtf8() || rtl::AnsiToUtf8(ansi) == text;
    if (!rtl::WriteFileAtomic(file, fits ? ansi : std::string(kBom) + text))
        throw std::runtime_error("Ошибка записи в файл");
}

void Read_device_file(const fs::path& file, TModBus_dev& device, const std::string& suffix) {
    std::vector<std::string> lines;
    if (!rtl::ReadTextLines(file, lines)) Refuse(file, "его не удалось прочитать");
    TModBus_dev d = device;
    std::vector<TREG_MB> groups(1);
    std::string groupName;
    bool any = false;
    for (std::size_t k = 1; k < lines.size(); ++k) {  // the first line is the header
        const std::string& line = lines[k];
        if (line.find("Название;") != std::string::npos) continue;
        const std::string name = Get_csv_field(line, 1);
        if (name.empty()) continue;
        d.Name = name + suffix;
        d.Port = Get_csv_field(line, 2);
        d.AdressOfUstr = Int(line, 3, 1);
        d.RTU_TCP = Int(line, 4, 0);
        d.IP_adress = Get_csv_field(line, 5);
        d.PortTCP = Int(line, 6, 502);
        d.skorost = Int(line, 7, 9600);
        d.KolBit = Int(line, 8, 8);
        d.OneOrTwo = Byte(file, line, 9, 1, "число стоп-бит");
        d.EON = Get_csv_field(line, 10);
        const std::string group = Get_csv_field(line, 11);
        if (!any || group != groupName) {
            if (static_cast<std::int32_t>(groups.size()) > kMaxGroups)
                Refuse(file, "больше " + std::to_string(kMaxGroups) + " групп регистров");
            groups.emplace_back();
            groups.back().Name = group;
            groupName = group;
            any = true;
        }
        TREG_MB& g = groups.back();
        g.NachReg_Xxxx = Int(line, 12, 1);
        g.DlinaZaprosa_Xxxx = Int(line, 13, 1);
        g.Type_OF_REG = Int(line, 14, 0);
        if (g.Kol_TagS >= modbus::kMaxTagsInGroup)
            Refuse(file, "больше " + std::to_string(modbus::kMaxTagsInGroup) + " тэгов в группе " + g.Name);
        TTAG_REG& tag = g.TagS[++g.Kol_TagS];
        tag.Name_Tag = Get_csv_field(line, 15);
        tag.Comment_Tag = Get_csv_field(line, 16);
        tag.Nomer_Regist = Int(line, 17, 1);
        tag.Mnogitel = Float(line, 18, 1);
        tag.Smeshenie = Float(line, 19, 0);
        tag.Nomer_bita = Byte(file, line, 20, 1, "номер бита");
        tag.Type_4xxx = Int(line, 21, 1);
        tag.Rasp_WORDS_r = Int(line, 22, 1);
        tag.Invers = Int(line, 23, 1);
        tag.Data_for_On = CommandBytes(Get_csv_field(line, 24));
        tag.Data_for_Off = CommandBytes(Get_csv_field(line, 25));
    }
    d.Kol_Groups_REG_MB = static_cast<std::int32_t>(groups.size()) - 1;
    groups.resize(kGroupSlots);
    d.Group_of_REG = std::move(groups);
    d.Takt_Oprosa.assign(kGroupSlots, 0);
    d.Nomer_dev = 0;
    d.Adress = 0;
    d.NomerPC = 0;
    d.ValueREG5_TRUE = 0;
    d.ValueREG5_FALSE = 0;
    d.Timeout_Vosstan_Svyaz = 0;
    device = std::move(d);
}

void Load_device_from_file(modbus::TModbusTables& t, std::int32_t n, const fs::path& file, bool fromTemplate) {
    const bool isNew = n == 0;
    if (isNew && t.Kol_ModBus_dev >= modbus::kMaxDevices)
        throw std::runtime_error("много устройств: новое устройство не добавлено");
    if (!isNew && (n < 1 || n > t.Kol_ModBus_dev)) return;
    const std::int32_t target = isNew ? t.Kol_ModBus_dev + 1 : n;
    TModBus_dev device = isNew ? TModBus_dev{} : t.ModBus_dev[static_cast<std::size_t>(target)];
    Read_device_file(file, device, fromTemplate ? "_" + std::to_string(t.Kol_ModBus_dev + 1) : std::string());
    t.ModBus_dev[static_cast<std::size_t>(target)] = std::move(device);
    if (isNew) t.Kol_ModBus_dev = target;
}

bool Make_Copy_Dev(modbus::TModbusTables& t, std::int32_t n, std::mt19937& random) {
    if (n < 1 || n > t.Kol_ModBus_dev || t.Kol_ModBus_dev >= modbus::kMaxDevices) return false;
    const TModBus_dev& source = t.ModBus_dev[static_cast<std::size_t>(n)];
    const auto taken = [&t](const std::string& name) {
        for (std::int32_t d = 1; d <= t.Kol_ModBus_dev; ++d)
            if (t.ModBus_dev[static_cast<std::size_t>(d)].Name == name) return true;
        return false;
    };
    std::vector<int> free;
    for (int k = 0; k <= 98; ++k)
        if (!taken(source.Name + "_copy_" + std::to_string(k))) free.push_back(k);
    if (free.empty()) return false;
    const int k = free[std::uniform_int_distribution<std::size_t>(0, free.size() - 1)(random)];
    TModBus_dev copy = source;
    copy.Name = source.Name + "_copy_" + std::to_string(k);
    copy.Group_of_REG.resize(std::max<std::size_t>(kGroupSlots, copy.Group_of_REG.size()));
    copy.Takt_Oprosa.resize(copy.Group_of_REG.size());
    // Phone, relay password and disturbance-record state are the source's own.
    const TModBus_dev fresh;
    copy.pwd_bzp = fresh.pwd_bzp;
    copy.ClearRecordState();
    copy.Poz_Alarm = copy.Poz_Alarm_tx = 0;
    ++t.Kol_ModBus_dev;
    t.ModBus_dev[static_cast<std::size_t>(t.Kol_ModBus_dev)] = std::move(copy);
    t.NomerTelefona_dev[static_cast<std::size_t>(t.Kol_ModBus_dev)] = {};
    return true;
}

fs::path Template_folder(const fs::path& home) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home, ec))
        if (entry.is_directory(ec) && rtl::SameText(entry.path().filename().string(), "Shablon")) return entry.path();
    return {};
}

}  // namespace tarvik::conf
