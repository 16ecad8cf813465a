#include "plg/milur307/milur307.h"

#include <cmath>

#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"
#include "plg/poll/meter_parts.h"

namespace tarvik::plg {
namespace {

// The parameters the driver reads: number, value bytes, BCD, name, comment.
struct TParamRow {
    std::uint8_t param;
    std::int32_t bytes;
    bool bcd;
    const char* name;
    const char* comment;
};

constexpr TParamRow kParams[] = {
    {10, 1, false, "THIS_TARIF", "Текущий тариф"},
    {19, 1, false, "LEN_TARIFS", "Максимальное число тарифов"},
    {36, 3, false, "FOOTER_LIMIT_POWER", " Нижний предел по напряжению (В)"},
    {37, 3, false, "TOP_LIMIT_POWER", " Верхний предел по напряжению (В)"},
    {40, 4, false, "TOP_LIMIT_A_POWER", "Верхний предел по активной мощности (кВт)"},
    {61, 1, false, "TIME_INTEGR_PROF_POWER", "Время интегрирования профиля мощности"},
    {69, 1, false, "TIMEOUT_ANSWER", "Таймаут ответа счетчика"},
    {85, 1, false, "LEN_ADDR", "Тип адресации"},
    {86, 1, false, "KEY_ZIGBEE", "Ключ сети ZigBee"},
    {100, 3, false, "PHASE1_VOLTAGE", "Напряжение. Фаза А (В)"},
    {101, 3, false, "PHASE2_VOLTAGE", "Напряжение. Фаза B (В)"},
    {102, 3, false, "PHASE3_VOLTAGE", "Напряжение. Фаза C (В)"},
    {103, 3, false, "PHASE1_CURRENT", "Ток. Фаза А (A)"},
    {104, 3, false, "PHASE2_CURRENT", "Ток. Фаза B (A)"},
    {105, 3, false, "PHASE3_CURRENT", "Ток. Фаза C (A)"},
    {106, 4, false, "PHASE1_POWER_A", "Активная мощность. Фаза А (кВт)"},
    {107, 4, false, "PHASE2_POWER_A", "Активная мощность. Фаза B (кВт)"},
    {108, 4, false, "PHASE3_POWER_A", "Активная мощность. Фаза C (кВт)"},
    {109, 4, false, "PHASE3_POWER_A_SUM", "Активная мощность. Сумм (кВт)"},
    {110, 4, false, "PHASE1_POWER_R", "Реактивная мощность. Фаза А (кВАр)"},
    {111, 4, false, "PHASE2_POWER_R", "Реактивная мощность. Фаза B (кВАр)"},
    {112, 4, false, "PHASE3_POWER_R", "Реактивная мощность. Фаза C (кВАр)"},
    {113, 4, false, "PHASE3_POWER_R_SUM", "Реактивная мощность. Сумма (кВАр)"},
    {114, 4, false, "PHASE1_POWER", "Полная мощность. Фаза А (кВА)"},
    {115, 4, false, "PHASE2_POWER", "Полная мощность. Фаза B (кВА)"},
    {116, 4, false, "PHASE3_POWER", "Полная мощность. Фаза C (кВА)"},
    {117, 4, false, "PHASE_POWER_SUM", "Полная мощность. Сумма (кВА)"},
    {118, 4, true, "ENERGY_ACTIVE_SUM_IMPORT", "Активная энергия суммарная (кВт*ч) импортируемая"},
    {127, 4, true, "ENERGY_REACT_TARIF_SUM_IMPORT", "Реактивная энергия суммарная (кВАр*ч) импортируемая"},
    {149, 4, true, "ENERGY_ACTIVE_SUM", "Активная энергия суммарная (кВт*ч) экспортируемая"},
    {158, 4, true, "ENERGY_REACT_TARIF_SUM_IMPORT", "Реактивная энергия суммарная (кВАр*ч) экспортируемая"},
};

// The eight tariff entries that follow each energy total: parameter total + 1 .. total + 8. A
// no-break space stands before the tariff's number in their comments.
struct TTariffRow {
    std::uint8_t total;
    const char* prefix;
    const char* kind;
    const char* direction;
};

constexpr TTariffRow kTariffs[] = {
    {118, "ENERGY_ACTIVE_TARIF_", "Активная энергия по тарифу", "(кВт*ч) импортируемая"},
    {127, "ENERGY_REACT_TARIF_", "Реактивная энергия по тарифу", "(кВАр*ч) импортируемая"},
    {149, "ENERGY_ACTIVE_TARIF_", "Активная энергия по тарифу", "(кВт*ч) экспортируемая"},
    {158, "ENERGY_REACT_TARIF_", "Реактивная энергия по тарифу", "(кВАр*ч) экспортируемая"},
};

TMilurParams FromRow(std::uint8_t param, std::int32_t bytes, bool bcd, std::string name,
                     std::string comment) {
    TMilurParams p;
    p.Name = std::move(name);
    p.comment = std::move(comment);
    p.Count_byte_response = bytes;
    p.kod2 = param;
    p.BCB32 = bcd;
    return p;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The password group of a text cut at ";": the last of at most seven, leading blanks skipped.
std::string PasswordGroup(const std::string& text) {
    std::string group;
    std::size_t at = 0;
    for (int n = 0; n < 7 && at <= text.size(); ++n) {
        const std::size_t end = std::min(text.find(';', at), text.size());
        group = text.substr(at, end - at);
        const std::size_t first = group.find_first_not_of(' ');
        group.erase(0, first == std::string::npos ? group.size() : first);
        at = end + 1;
    }
    return group;
}

}  // namespace

TMilur305TagList::TMilur305TagList() {
    auto& c = Milur305_Params;
    TMilurParams alarm;
    alarm.Name = "Alarm";
    alarm.comment = "Связь со счётчиком. 1 - нет связи.";
    alarm.ReadWrite = "";
    alarm.Var_Type = 0;
    c.push_back(alarm);
    for (const TParamRow& r : kParams) {
        c.push_back(FromRow(r.param, r.bytes, r.bcd, r.name, r.comment));
        for (const TTariffRow& t : kTariffs) {
            if (t.total != r.param) continue;
            for (int k = 1; k <= 8; ++k)
                c.push_back(FromRow(static_cast<std::uint8_t>(t.total + k), 4, true,
                                    t.prefix + std::to_string(k) + (r.param < 149 ? "_IMPORT" : "_EXPORT"),
                                    t.kind + std::string("\u00A0") + std::to_string(k) + " " + t.direction));
        }
    }
}

std::string TMilur305TagList::ToJSON() const {
    TJson doc = TJson::object();
    doc["Driver_Name"] = "Milur_307";
    doc["Driver_type"] = 0;
    TJson params = TJson::array();
    params.push_back(DescParam("Name_dev", "Имя устройства (англ)", "Milur307", "string"));
    params.push_back(DescParam("Comment_rus", "Комментарий", "Комментарий", "string"));
    params.push_back(DescUintParam("Address", "Адрес устройства", "31", 0, "255"));
    params.push_back(DescParam("password", "Пароль", "A5 3C 7F 19 E8 4D", "string"));
    params.push_back(DescComboParam("access", "Уровень доступа", "user", "user,administrator"));
    AddLineDescParams(params);
    params.push_back(
        DescComboParam("razmernost_energy", "Размерность энергии", "0.01_kVt*h", "0.01_kVt*h,0.001_kVt*h"));
    AddVisitDescParams(params);
    doc["Params"] = params;
    doc["tags"] = DescTags(Milur305_Params, Count, [](TJson&, const TMilurParams&) {});
    return doc.dump(2);
}

const TMilur305TagList& MilurCatalogue() {
    static const TMilur305TagList catalogue;
    return catalogue;
}

bool HexTextToBytes(const std::string& text, TMilurPassword& out) {
    if (text.size() < 3 * kMilurPasswordSize - 1) return false;
    TMilurPassword bytes{};
    for (std::size_t i = 0; i < kMilurPasswordSize; ++i) {
        const int hi = HexDigit(text[3 * i]);
        const int lo = HexDigit(text[3 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    out = bytes;
    return true;
}

void ReadMilurConfig(const TJson& device, TMilur& rec) {
    rec.access_u = 0;
    rec.Razmernost_energy = 0.01;
    rec.BadPasswordText = false;
    ReadMeterConfig(device, rec, [&rec](const std::string& name, const std::string& value) {
        if (name == "Address") {
            rec.Adress = static_cast<std::uint8_t>(rtl::StrToInt64Def(value, rec.Adress));
        } else if (name == "razmernost_energy") {
            rec.Razmernost_energy = value == "0.001_kVt*h" ? 0.001 : 0.01;
        } else if (name == "access") {
            rec.access_u = value == "administrator" ? 1 : 0;
        } else if (name == "password") {
            const std::string group = PasswordGroup(value);
            // Six pairs with their separators; anything else keeps the password.
            const bool taken =
                group.size() >= 15 && group.size() <= 17 && HexTextToBytes(group, rec.passwod_arr);
            if (!taken) rec.BadPasswordText = true;
        }
    });
}

bool CheckMilurAnswer(TByteView answer) {
    return CheckCRC16_str(answer);
}

double DecodeMilurValue(TByteView d, std::int32_t type, bool bcd, std::int32_t param, double energyUnit,
                        bool& bad) {
    bad = type < 1 || type > 4 || d.size() < 4 + static_cast<std::size_t>(type) + 2;
    if (bad) return 0;
    const auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(d[i]); };
    switch (type) {
        case 1:
            return u(4);
        case 2:
            return u(4) * 256.0 + u(5);
        case 3: {
            std::int32_t v = static_cast<std::int32_t>(u(4) | (u(5) << 8) | (u(6) << 16));
            if (v & 0x800000) v -= 0x1000000;
            return v * 0.001;
        }
        default:
            break;
    }
    if (bcd) {
        // Digits from the low nibble of byte 7 down to the high nibble of byte 4.
        double v = 0;
        for (std::size_t i = 7; i >= 4; --i) {
            const std::uint32_t lo = u(i) & 0x0F, hi = u(i) >> 4;
            if (lo > 9 || hi > 9) {
                bad = true;
                return 0;
            }
            v = v * 100 + lo * 10 + hi;
        }
        return v * energyUnit;
    }
    const auto v = static_cast<std::int32_t>(u(4) | (u(5) << 8) | (u(6) << 16) | (u(7) << 24));
    return v * (param == 40 ? 0.001 : 0.01);
}

TBytes MilurLoginFrame(std::uint8_t address, std::uint8_t access, const TMilurPassword& password) {
    TBytes f{address, kMilurCmdLogin, access};
    f.insert(f.end(), password.begin(), password.end());
    return WithCrc(std::move(f));
}

TBytes MilurReadFrame(std::uint8_t address, std::uint8_t param) {
    return WithCrc({address, kMilurCmdRead, param});
}

TBytes MilurSetClockFrame(std::uint8_t address, rtl::TDateTime now) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    rtl::DecodeDateTime(now, year, month, day, hour, minute, second, msec);
    TBytes f{address, kMilurCmdSetClock, kMilurParamClock};
    for (const int part : {second, minute, hour, rtl::DayOfWeek(now), day, month, year - 2000})
        f.push_back(static_cast<std::uint8_t>(part));
    return WithCrc(std::move(f));
}

bool MilurClockTime(TByteView d, rtl::TDateTime& meterTime) {
    if (d.size() < kMilurClockAnswerMin) return false;
    rtl::TDateTime date = 0, time = 0;
    if (!rtl::TryEncodeDate(2000 + d[10], d[9], d[8], date) || !rtl::TryEncodeTime(d[6], d[5], d[4], 0, time))
        return false;
    meterTime = date + time;
    return true;
}

}  // namespace tarvik::plg
