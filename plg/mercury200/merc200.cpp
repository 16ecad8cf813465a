#include "plg/mercury200/merc200.h"

#include "platform/rtl/numbers.h"
#include "plg/poll/exchange.h"
#include "plg/poll/meter_parts.h"

namespace tarvik::plg {
namespace {

TMerc200Params Entry(const char* name, const char* comment, std::uint8_t command, std::uint8_t param,
                     std::int32_t type) {
    TMerc200Params p;
    p.Name = name;
    p.comment = comment;
    p.KodZaprosa1 = command;
    p.KodParametra2 = param;
    p.TypeAnswer = type;
    return p;
}

const char* const kMonths[12] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                 "июля",   "августа", "сентября", "октября", "ноября", "декабря"};

// The packed BCD of the bytes, as a decimal number; false when a digit is above 9.
bool Bcd(TByteView a, std::size_t first, std::size_t last, double& value) {
    double v = 0;
    for (std::size_t i = first; i <= last; ++i) {
        const std::uint8_t b = a[i - 1];
        if ((b >> 4) > 9 || (b & 0x0F) > 9) return false;
        v = v * 100 + (b >> 4) * 10 + (b & 0x0F);
    }
    value = v;
    return true;
}

double Int32BigEndian(TByteView a, std::size_t first) {
    std::uint32_t v = 0;
    for (std::size_t i = first; i < first + 4; ++i) v = (v << 8) | a[i - 1];
    return static_cast<double>(static_cast<std::int32_t>(v));
}

}  // namespace

TMerc200TagList::TMerc200TagList() {
    auto& c = Merc200Params;
    TMerc200Params alarm = Entry("Alarm", "Связь со счётчиком. 1 - нет связи.", 0, 0, 0);
    alarm.Var_Type = 0;
    alarm.IsTaktOprosa = false;
    c.push_back(alarm);
    c.push_back(Entry("GroupADDR", "Групповой адрес счетчика", 0x20, 0, 10));
    c.push_back(Entry("Limit_power", "Лимит мощности (Вт)", 0x22, 0, 11));
    c.push_back(Entry("Limit_energ", "Лимит энергии за месяц (кВт*ч)", 0x23, 0, 19));
    c.push_back(Entry("P", "Мощность активная в нагрузке (Вт)", 0x26, 0, 11));
    c.push_back(Entry("Serial", "Серийный номер счетчика", 0x28, 0, 13));
    c.push_back(Entry("Ubat", "Напряжение на литиевой батарее (В)", 0x29, 0, 12));
    c.push_back(Entry("Psevdo_Serial", "Псевдосерийный номер", 0x2F, 0, 10));
    c.push_back(Entry("Pmgnoven", "Мощность активная мгновенная (Вт)", 0x63, 0, 14));
    c.push_back(Entry("U", "Напряжение (В)", 0x63, 0, 15));
    c.push_back(Entry("I", "Ток (А)", 0x63, 0, 20));
    c.push_back(Entry("Q", "Мощность реактивная (Только Меркурий 206) (ВАр)", 0x86, 0, 17));
    c.push_back(Entry("F", "Частота сети (Только Меркурий 206) (Гц)", 0x81, 0x11, 12));
    c.push_back(Entry("displ", "Режим индикации", 0x2A, 0, 6));

    const auto group = [&](std::int32_t first, std::uint8_t command, std::uint8_t param, bool sendParam,
                           const std::string& prefix, const std::string& commentHead, const char* kind) {
        for (int k = 0; k < 5; ++k) {
            TMerc200Params p;
            p.Name = prefix + (k == 0 ? "Tarif_Summ" : "Tarif_" + std::to_string(k));
            p.comment = commentHead + " (" + kind + ") " +
                        (k == 0 ? std::string("суммарная энергия по всем тарифам") : "Тариф № " + std::to_string(k));
            p.KodZaprosa1 = command;
            p.KodParametra2 = param;
            p.SendParam = sendParam;
            p.TypeAnswer = kAnswerEnergyGroup;
            for (int s = 0; s < 5; ++s) p.SsilkiNaDrugie[static_cast<std::size_t>(s)] = first + s;
            c.push_back(p);
        }
    };
    for (int j = 1; j <= 2; ++j) {
        const std::string s = j == 1 ? "A_plus_" : "R_plus_";
        group(14 + 5 * (j - 1), j == 1 ? 0x27 : 0x85, 0, false, "Esbr " + s,
              "Энергия, накопленная всего от сброса (нарастающий итог)", j == 1 ? "A+" : "R+");
    }
    for (int j = 1; j <= 2; ++j) {
        const std::string s = j == 1 ? "A_plus_" : "R_plus_";
        for (int m = 1; m <= 12; ++m)
            group(24 + 60 * (j - 1) + 5 * (m - 1), j == 1 ? 0x32 : 0x38, static_cast<std::uint8_t>(m - 1), true,
                  "Emounth_N " + std::to_string(m) + " " + s, std::string("Энергия на начало ") + kMonths[m - 1],
                  j == 1 ? "A+" : "R+");
    }
}

std::string TMerc200TagList::ToJSON() const {
    TJson doc = TJson::object();
    doc["Driver_Name"] = "Mercury_200";
    TJson params = TJson::array();
    params.push_back(DescParam("Name_dev", "Имя устройства (англ)", "Mercury200", "string"));
    params.push_back(DescParam("Comment_rus", "Комментарий", "Комментарий", "string"));
    params.push_back(DescUintParam("Address", "Адрес устройства", "170", 0, "4294967295"));
    AddLineDescParams(params);
    AddVisitDescParams(params);
    doc["Params"] = params;
    doc["tags"] = DescTags(Merc200Params, Count, [](TJson& t, const TMerc200Params& p) {
        t["Can_takt_oprosa"] = p.IsTaktOprosa ? "True" : "False";
    });
    return doc.dump(2);
}

const TMerc200TagList& Merc200Catalogue() {
    static const TMerc200TagList catalogue;
    return catalogue;
}

void ReadMercury200Config(const TJson& device, TMerc200& rec) {
    ReadMeterConfig(device, rec, [&rec](const std::string& name, const std::string& value) {
        if (name == "Address") rec.Adress = rtl::StrToInt64Def(value, rec.Adress);
    });
}

double DecodeMercury200Answer(TByteView a, std::int32_t n, std::array<double, 5>& E, bool& bad) {
    for (std::size_t k = 1; k < 5; ++k) E[k] = 0;
    bad = !CheckCRC16_str(a);
    const TMerc200TagList& cat = Merc200Catalogue();
    if (a.size() < 5 || n < 0 || n > cat.Count) {
        bad = true;
        return 0;
    }
    const std::size_t L = a.size();
    double v = 0;
    bool ok = true;  // long enough, and every BCD digit 0..9
    switch (cat.Merc200Params[static_cast<std::size_t>(n)].TypeAnswer) {
        case 6:
            ok = L >= 8;
            if (ok) v = a[5];
            break;
        case 10:
            ok = L >= 10;
            if (ok) v = Int32BigEndian(a, 6);
            break;
        case 11:
            ok = L >= 8 && Bcd(a, 6, 7, v);
            v *= 10;
            break;
        case 12:
            ok = L >= 8 && Bcd(a, 6, 7, v);
            v /= 100;
            break;
        case 13:
            ok = L >= 12;
            if (ok) v = Int32BigEndian(a, 6);
            break;
        case 14:
            ok = L >= 13 && Bcd(a, 10, 12, v);
            break;
        case 15:
            ok = L >= 8 && Bcd(a, 6, 7, v);
            v /= 10;
            break;
        case 17:
            ok = L >= 10 && Bcd(a, 7, 9, v);
            break;
        case 19:
            ok = L >= 8 && Bcd(a, 6, 7, v);
            break;
        case 20:
            ok = L >= 10 && Bcd(a, 8, 9, v);
            v /= 100;
            break;
        case kAnswerEnergyGroup: {
            ok = L >= 21;
            std::array<double, 5> e{};
            for (std::size_t t = 1; ok && t <= 4; ++t) {
                ok = Bcd(a, 4 * t + 2, 4 * t + 5, e[t]);
                e[t] /= 100;
                e[0] += e[t];
            }
            if (ok) E = e;
            v = 0;
            break;
        }
        default:
            ok = false;
            break;
    }
    if (!ok) {
        bad = true;
        return 0;
    }
    return v;
}

std::uint8_t ByteToBCD(int x) {
    if (x < 0 || x > 99) x = 0;
    return static_cast<std::uint8_t>(((x / 10) << 4) | (x % 10));
}

TBytes Merc200Request(std::uint32_t address, const TMerc200Params& entry) {
    TBytes f{static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
             static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), entry.KodZaprosa1};
    if (entry.KodParametra2 != 0 || entry.SendParam) f.push_back(entry.KodParametra2);
    return WithCrc(std::move(f));
}

}  // namespace tarvik::plg
