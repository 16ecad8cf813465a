#include "modbus/gsm_modem.h"

#include <chrono>

#include "modbus/gsm_packet.h"
#include "platform/logfile.h"
#include "platform/rtl/datetime.h"

namespace tarvik::modbus {
namespace {

constexpr std::size_t kGsmReadSize = 4096;
constexpr int kSetupAnswerRereads = 7;
constexpr const char* kInitDefault = "7,0,1";  // AT+CBST= when the modem has no set-up string
constexpr double kMinutesPerDay = 1440.0;

bool Has(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

TGSMmodem* ModemOf(TGsmCall& c) {
    if (c.modem < 1 || c.modem > c.t.Kol_GSMmodem || static_cast<std::size_t>(c.modem) >= c.t.Spisok_GSMmodem.size())
        return nullptr;
    return &c.t.Spisok_GSMmodem[static_cast<std::size_t>(c.modem)];
}

std::chrono::steady_clock::time_point ClockNow(const TGsmCall& c) {
    return c.Clock ? c.Clock() : std::chrono::steady_clock::now();
}

bool Running(TGsmCall& c) { return c.t.Opros_is_Work && (!c.Running || c.Running()); }
bool Pause(TGsmCall& c, int ms) { return Running(c) && (!c.Sleep || c.Sleep(ms)) && Running(c); }

void LogGsm(TGsmCall& c, const char* arrow, const std::string& bytes) {
    plat::AppendLogLine("ThreadGSM" + std::to_string(c.thread) + ".txt", rtl::TimeToStr(rtl::Now()) + arrow + bytes);
}

}  // namespace

void Write_GSM_port(TGsmCall& c, const std::string& bytes) {
    if (!c.t.Opros_is_Work) return;
    c.port.Write(bytes);
    if (c.t.Save_Obmen_v_File) LogGsm(c, " -> ", bytes);
}

std::string Read_GSM_port(TGsmCall& c) {
    if (!c.t.Opros_is_Work) return {};
    std::string answer = c.port.Read(kGsmReadSize);
    if (c.t.Save_Obmen_v_File) LogGsm(c, " <- ", answer);
    return answer;
}

bool Dial_GSM_modem(TGsmCall& c) {
    TGSMmodem* mp = ModemOf(c);
    if (mp == nullptr || mp->Connected) return false;
    TGSMmodem& m = *mp;
    m.Is_otvet = false;
    Write_GSM_port(c, "AT\r");
    if (Has(Read_GSM_port(c), "OK")) {
        m.Last_Uspesh_Zapros = "AT\r";
        m.Is_otvet = true;
    }
    for (std::int32_t k = 1; k <= c.t.Kol_AT_komandy && static_cast<std::size_t>(k) < c.t.AT_komandy.size(); ++k) {
        if (!Running(c)) return false;
        const std::string& command = c.t.AT_komandy[static_cast<std::size_t>(k)];
        std::string line = command + "\r";
        if (command == "AT+CBST=") {
            if (m.Stroka_inicializacii.empty()) m.Stroka_inicializacii = kInitDefault;
            line = "AT+CBST=" + m.Stroka_inicializacii + "\r";
        }
        Write_GSM_port(c, line);
        const std::string answer = Read_GSM_port(c);
        if (Has(answer, "OK")) {
            m.Last_Uspesh_Zapros = line;
            m.Otvet = answer;
            m.Is_otvet = true;
        } else {
            m.Errors = "GSM-модем не ответил ОК на комнду " + command;
        }
    }

    bool connected = false;
    for (std::int32_t attempt = 0; attempt <= m.count_povtor_nabor; ++attempt) {
        if (attempt > 0) {
            m.Errors = "Сейчас разъединюсь и ещё попробую позвонить";
            if (!Pause(c, 1000)) return false;
            Read_GSM_port(c);
            if (!Pause(c, 1000)) return false;
            Write_GSM_port(c, "+++");
            if (!Pause(c, 500)) return false;
            Write_GSM_port(c, "ATH\r");
            Read_GSM_port(c);
            if (!Pause(c, 200)) return false;
            m.Errors = "Разъединился. Шаг набора =" + std::to_string(attempt);
        }
        m.Errors = "Сейчас буду набирать номер";
        const std::string dial =
            "ATD" + (m.Zvonit_na_neskolko_GSMmodemov ? c.Tek_Nomer_telefona : m.NomerTelefona) + "\r";
        Write_GSM_port(c, dial);
        m.Time_Start_Nabor = rtl::Now();
        const auto start = ClockNow(c);
        std::string answer;
        if (m.Is_otvet) {
            // The whole time since the dial command counts, not the seconds field of it.
            for (int reads = 0; reads < kGsmDialMaxReads; ++reads) {
                if (!Running(c)) return false;
                answer += Read_GSM_port(c);
                if (Has(answer, "BUSY") || Has(answer, "NO CARRIER") || Has(answer, "CONNECT 9600")) break;
                if (ClockNow(c) - start > std::chrono::seconds(kGsmDialAnswerSeconds)) break;
            }
        } else {
            m.Errors = "Не буду набирать номер, т.к. модем не отвечает на команды";
        }
        m.Otvet = answer;
        if (answer.empty()) {
            m.Errors = "GSM-модем не ответил на команду набора номера";
        } else {
            m.Last_Uspesh_Zapros = dial;
            if (Has(answer, "BUSY")) m.Errors = "BUSY занятость GSM-шлюза (то есть, на него уже кто-то звонит)";
            if (Has(answer, "NO CARRIER"))
                m.Errors = "NO CARRIER неудачная попытка соединения. попробую дозвониться ещё раз";
            if (Has(answer, "CONNECT 9600")) {
                m.Errors = "Соединение прошло удачно! " + answer;
                connected = true;
                m.Connected = true;
                for (int i = 0; i < 3; ++i)
                    if (!Pause(c, 500)) return false;
                break;
            }
        }
        if (!Running(c)) return false;
        // A second at a time: a large setting from the file cannot overflow the wait.
        if (!connected)
            for (std::int32_t sec = 0; sec < m.Interval_megdu_popitkami; ++sec)
                if (!Pause(c, 1000)) return false;
    }

    for (int i = 0; i < 4; ++i)
        if (!Pause(c, 500)) return false;
    const TBytes setup = Build_Merc228_port_setup(c.t, c.modem);
    Write_GSM_port(c, std::string(setup.begin(), setup.end()));
    std::string answer = Read_GSM_port(c);
    if (!Running(c)) return false;
    for (int i = 0; i < kSetupAnswerRereads && answer.empty(); ++i) {
        answer = Read_GSM_port(c);
        if (!Running(c)) return false;
    }
    return connected;
}

bool Hangup_GSM_modem(TGsmCall& c) {
    if (!Running(c)) return false;
    TGSMmodem* mp = ModemOf(c);
    if (mp == nullptr) return false;
    TGSMmodem& m = *mp;
    m.Connected = false;
    Read_GSM_port(c);
    Read_GSM_port(c);
    if (Has(Read_GSM_port(c), "OK")) m.Last_Uspesh_Zapros = "AT\r";
    const bool fourth = Has(Read_GSM_port(c), "OK");
    if (fourth)
        m.Last_Uspesh_Zapros = "ATE1\r";
    else
        m.Errors.clear();
    for (std::int32_t i = 0; i <= m.count_povtor_nabor; ++i) {
        if (!Pause(c, 1000)) return false;
        Write_GSM_port(c, "+++");
        Read_GSM_port(c);
        if (!Pause(c, 1500)) return false;
        Write_GSM_port(c, "ATH\r");
        if (!Pause(c, 500)) return false;
        const std::string answer = Read_GSM_port(c);
        if (Has(answer, "OK")) {
            m.Last_Uspesh_Zapros = "ATH\r";
            m.Errors = "Успешное завершение сеанса связи";
            m.Connected = false;
            return true;
        }
        m.Otvet = answer;
    }
    return false;
}

void Wait_GSM_collection_interval(TGsmCall& c) {
    TGSMmodem* mp = ModemOf(c);
    if (mp == nullptr) return;
    // The whole time since the last good answer counts, not the minutes field of it.
    const double idleMinutes = (rtl::Now() - mp->Last_Time_otvet_OK) * kMinutesPerDay;
    if (mp->Disconnect_after_opros || idleMinutes >= kGsmIdleHangupMinutes) Hangup_GSM_modem(c);
    for (std::int64_t s = 0; s < std::int64_t{mp->Interval_megdu_sborom_dannih} * 60; ++s)
        if (!Pause(c, 1000)) return;
}

}  // namespace tarvik::modbus
