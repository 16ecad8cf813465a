#include "modbus/gsm_list.h"

#include <algorithm>
#include <system_error>

#include "modbus/cfg_lines.h"
#include "platform/rtl/textfile.h"

namespace tarvik::modbus {
namespace {

constexpr std::uintmax_t kMaxFileSize = 1u << 20;  // 20 modems take a few kilobytes

bool Bool(TCfgReader& r, bool& value) {
    std::int32_t v = 0;
    if (!r.Int(v)) return false;
    value = v == 1;
    return true;
}

void ReadModems(TCfgReader& r, TModbusTables& t) {
    std::int32_t count = 0;
    r.block = 1;
    if (!r.Int(count)) return;
    r.block = 2;
    const std::int32_t capacity = std::min<std::int32_t>(kMaxGsmModems, static_cast<std::int32_t>(t.Spisok_GSMmodem.size()) - 1);
    const bool fits = count <= capacity;
    t.Kol_GSMmodem = std::clamp(count, 0, capacity);
    for (std::int32_t i = 1; i <= t.Kol_GSMmodem; ++i) {
        TGSMmodem& m = t.Spisok_GSMmodem[static_cast<std::size_t>(i)];
        m.Name = r.Text();
        m.ComPort = r.Text();
        if (!r.Int(m.TypeGSMmodem) || !r.Int(m.NomerPortaMerc228)) return;
        m.NomerTelefona = r.Text();
        if (!Bool(r, m.Disconnect_after_opros) || !r.Int(m.count_povtor_nabor) || !r.Int(m.Interval_megdu_popitkami) ||
            !r.Int(m.Skorost_Porta_merc228) || !Bool(r, m.Type_obmen228) || !r.Int(m.Timeout_propuska_packeta_merc228) ||
            !r.Int(m.Pauza_zavershenija_packeta_merc228) || !r.Int(m.Interval_megdu_sborom_dannih))
            return;
        m.Stroka_inicializacii = r.Text();
        if (!r.Int(m.Timeout_Wait_otvet_from_GSMmodem)) return;
    }
    if (!fits) return (void)r.OverCapacity("GSM-модемов", capacity);
    r.block = 3;
    for (std::int32_t i = 1; i <= t.Kol_GSMmodem; ++i)
        if (!Bool(r, t.Spisok_GSMmodem[static_cast<std::size_t>(i)].Zvonit_na_neskolko_GSMmodemov)) return;
    r.complete = true;
}

}  // namespace

bool Load_GSM_list(const std::filesystem::path& fileName, TModbusTables& t, std::string* stopped) {
    if (stopped) stopped->clear();
    std::error_code ec;
    if (!std::filesystem::exists(fileName, ec)) return true;
    std::string data;
    if (!rtl::ReadFileBounded(fileName, data, kMaxFileSize)) return false;
    TCfgReader reader(data);
    ReadModems(reader, t);
    if (stopped) *stopped = !reader.complete && !reader.stopped.empty() ? reader.Where() : reader.Cut();
    return true;
}

bool Save_GSM_list(const std::filesystem::path& fileName, const TModbusTables& t) {
    const std::int32_t n =
        std::clamp(t.Kol_GSMmodem, 0, std::min<std::int32_t>(kMaxGsmModems, static_cast<std::int32_t>(t.Spisok_GSMmodem.size()) - 1));
    TCfgWriter w;
    w.Int(n);
    for (std::int32_t i = 1; i <= n; ++i) {
        const TGSMmodem& m = t.Spisok_GSMmodem[static_cast<std::size_t>(i)];
        w.Text(m.Name);
        w.Text(m.ComPort);
        w.Int(m.TypeGSMmodem);
        w.Int(m.NomerPortaMerc228);
        w.Text(m.NomerTelefona);
        w.Bool(m.Disconnect_after_opros);
        w.Int(m.count_povtor_nabor);
        w.Int(m.Interval_megdu_popitkami);
        w.Int(m.Skorost_Porta_merc228);
        w.Bool(m.Type_obmen228);
        w.Int(m.Timeout_propuska_packeta_merc228);
        w.Int(m.Pauza_zavershenija_packeta_merc228);
        w.Int(m.Interval_megdu_sborom_dannih);
        w.Text(m.Stroka_inicializacii);
        w.Int(m.Timeout_Wait_otvet_from_GSMmodem);
    }
    for (std::int32_t i = 1; i <= n; ++i) w.Bool(t.Spisok_GSMmodem[static_cast<std::size_t>(i)].Zvonit_na_neskolko_GSMmodemov);
    return rtl::WriteFileAtomic(fileName, w.Data());
}

std::int32_t Add_GSM_modem(TModbusTables& t, const TGSMmodem& modem) {
    const std::int32_t capacity = std::min<std::int32_t>(kMaxGsmModems, static_cast<std::int32_t>(t.Spisok_GSMmodem.size()) - 1);
    if (t.Kol_GSMmodem < 0 || t.Kol_GSMmodem >= capacity) return 0;
    const std::int32_t n = t.Kol_GSMmodem + 1;
    TGSMmodem& m = t.Spisok_GSMmodem[static_cast<std::size_t>(n)];
    m = modem;
    if (m.Name.empty()) m.Name = "GSMmodem" + std::to_string(n);
    t.Kol_GSMmodem = n;
    return n;
}

bool Delete_GSM_modem(TModbusTables& t, std::int32_t modem) {
    const std::int32_t size = static_cast<std::int32_t>(t.Spisok_GSMmodem.size());
    if (modem < 1 || modem > t.Kol_GSMmodem || t.Kol_GSMmodem >= size) return false;
    if (modem != t.Kol_GSMmodem)
        t.Spisok_GSMmodem[static_cast<std::size_t>(modem)] = t.Spisok_GSMmodem[static_cast<std::size_t>(t.Kol_GSMmodem)];
    --t.Kol_GSMmodem;
    return true;
}

std::int32_t Find_GSM_modem_for_port(TModbusTables& t, const std::string& port, std::int32_t threadNumber) {
    std::int32_t found = 0;
    const std::int32_t size = static_cast<std::int32_t>(t.Spisok_GSMmodem.size());
    for (std::int32_t m = 1; m <= t.Kol_GSMmodem && m < size; ++m) {
        TGSMmodem& modem = t.Spisok_GSMmodem[static_cast<std::size_t>(m)];
        if (modem.ComPort != port) continue;
        modem.Nomer_Thread = threadNumber;
        found = m;
    }
    return found;
}

std::vector<std::string> Show_GSM_modems_in_list(const TModbusTables& t) {
    std::vector<std::string> lines;
    const std::int32_t size = static_cast<std::int32_t>(t.Spisok_GSMmodem.size());
    if (t.Kol_GSMmodem <= 0) return lines;
    lines.emplace_back(" ");
    lines.emplace_back("GSM-модемы:");
    for (std::int32_t m = 1; m <= t.Kol_GSMmodem && m < size; ++m) {
        const TGSMmodem& modem = t.Spisok_GSMmodem[static_cast<std::size_t>(m)];
        lines.push_back(modem.Name + " " + modem.ComPort);
    }
    return lines;
}

std::vector<std::pair<std::string, std::string>> GSM_modem_state_rows(const TModbusTables& t, std::int32_t modem) {
    if (modem < 1 || static_cast<std::size_t>(modem) >= t.Spisok_GSMmodem.size()) return {};
    const TGSMmodem& m = t.Spisok_GSMmodem[static_cast<std::size_t>(modem)];
    return {{"Параметр", "Состояние"},
            {"Имя модема", m.Name},
            {"Последний успешный запрос", m.Last_Uspesh_Zapros},
            {"Сообщение", m.Errors},
            {"Последний ответ от модема", m.Otvet},
            {"Соединение", m.Connected ? "Есть" : "Нет"}};
}

}  // namespace tarvik::modbus
