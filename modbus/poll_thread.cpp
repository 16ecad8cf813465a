#include "modbus/poll_thread.h"

#include <algorithm>
#include <exception>

#include "modbus/channels.h"
#include "modbus/client_mode.h"
#include "modbus/frames.h"
#include "modbus/gsm_list.h"
#include "modbus/gsm_modem.h"
#include "modbus/relay_clock.h"
#include "modbus/sepam.h"
#include "modbus/writes.h"
#include "platform/logfile.h"
#include "platform/rtl/datetime.h"

namespace tarvik::modbus {

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr int kMaxRawCommands = 10;

// "05 00 01" written as hex digit pairs: each pair one byte, other characters count as 0, an odd
// last character is ignored.
TBytes Hex_to_bytes(const TBytes& text) {
    auto digit = [](std::uint8_t c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return 0;
    };
    TBytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
    return bytes;
}

// The commands of a raw command text: fields up to ";", leading blanks removed, at most 10; a
// remainder shorter than 5 characters is dropped.
std::vector<TBytes> RawCommands(TBytes text) {
    std::vector<TBytes> commands;
    while (!text.empty() && static_cast<int>(commands.size()) < kMaxRawCommands) {
        const auto semicolon = std::find(text.begin(), text.end(), std::uint8_t{';'});
        TBytes field(text.begin(), semicolon);
        field.erase(field.begin(), std::find_if(field.begin(), field.end(), [](std::uint8_t c) { return c != ' '; }));
        commands.push_back(field);
        text.erase(text.begin(), semicolon == text.end() ? text.end() : semicolon + 1);
        if (text.size() < 5) break;
    }
    return commands;
}

// The line of a converter in TCP client mode whose listener could not be created: every request
// is an alarm without an answer.
class TNoLine final : public TMbLine {
  public:
    bool Prepare(const TModBus_dev&) override { return false; }
    void Send(const TBytes&) override {}
    TBytes Receive() override { return {}; }
    void Close() override {}
};

// Clears the line's secret flag however the exchange ends.
struct TSecretScope {
    TMbLine& line;
    TSecretScope(TMbLine& l, bool secret) : line(l) { line.Secret = secret; }
    ~TSecretScope() { line.Secret = false; }
};

bool IsTextAnswerOfAnotherFunction(const TBytes& answer) {
    return answer.size() > 3 && answer[1] != kWriteSingleRegister && answer[1] != kWriteMultipleRegisters;
}

}  // namespace

TOpros_device::~TOpros_device() {
    Terminate();
    WaitFor();
}

bool TOpros_device::AddDevice(const TModBus_dev& device, std::int32_t NomerPC, const TNomerTelefona& phone) {
    if (Kol_Devices_In_Thread >= kMaxDevicesInThread) return false;
    const std::int32_t k = ++Kol_Devices_In_Thread;
    NomerTelefona_Thread[k] = phone;
    ModBus_dev_Thread.resize(k + 2);
    Alarms.resize(k + 3);
    Tek_Cicle_opros.resize(k + 3);
    TModBus_dev& copy = ModBus_dev_Thread[k];
    copy = device;
    copy.NomerPC = NomerPC;
    // The copy's address and its relay state start empty.
    copy.IP_adress.clear();
    copy.ClearRecordState();
    if (static_cast<std::int32_t>(copy.Takt_Oprosa.size()) < copy.Kol_Groups_REG_MB + 2)
        copy.Takt_Oprosa.resize(copy.Kol_Groups_REG_MB + 2);
    if (static_cast<std::int32_t>(copy.Group_of_REG.size()) < copy.Kol_Groups_REG_MB + 2)
        copy.Group_of_REG.resize(copy.Kol_Groups_REG_MB + 2);
    RTU_TCP_Thread = device.RTU_TCP;
    return true;
}

void TOpros_device::Build_phone_list() {
    Kol_Array_nom_telef = 0;
    for (std::int32_t i = 1; i <= Kol_Devices_In_Thread; ++i) {
        const std::string& phone = NomerTelefona_Thread[i].NomerTelefona;
        TGroupTelefons* group = nullptr;
        for (std::int32_t k = 1; k <= Kol_Array_nom_telef && group == nullptr; ++k)
            if (Array_nom_telef[k].NomerTelefona == phone) group = &Array_nom_telef[k];
        if (group == nullptr) {
            if (Kol_Array_nom_telef >= kMaxPhoneGroups) continue;
            group = &Array_nom_telef[++Kol_Array_nom_telef];
            *group = TGroupTelefons{phone, {}, 0};
        }
        group->arr[++group->Kol_dev_on_telefon] = i;
    }
}

bool TOpros_device::Is_write_for_thread(std::int32_t device) const {
    if (device <= 0) return false;
    for (std::int32_t i = 1; i <= Kol_Devices_In_Thread; ++i)
        if (ModBus_dev_Thread[i].NomerPC == device) return true;
    return false;
}

bool TOpros_device::WriteWaiting() const { return Is_write_for_thread(Tables->Writes.SlotDevice()); }

bool TOpros_device::Logging() const { return Tables->Save_Obmen_v_File; }

void TOpros_device::Log(const std::string& message) const {
    if (!Logging()) return;
    plat::AppendLogLine("Thread" + std::to_string(Number_of_Thread) + ".txt", rtl::TimeToStr(rtl::Now()) + message);
}

void TOpros_device::Write_thread_log(const std::string& message, bool withTime) {
    if (!withTime) {
        if (Logging()) plat::AppendLogLine("Thread" + std::to_string(Number_of_Thread) + ".txt", message);
        return;
    }
    Log(message);
}

void TOpros_device::SleepMs(int ms) { Sleep(ms); }

bool TOpros_device::Quiet(int ms) {
    if (lastVisitExchanged_ && line_ && line_->Settled()) return !Terminated();
    return Sleep(ms);
}

void TOpros_device::BeginVisit() {
    lastVisitExchanged_ = exchanges_ != visitStart_;
    visitStart_ = exchanges_;
}

void TOpros_device::Execute() {
    TModbusTables& t = *Tables;
    Fill_sepam_types(Types_devs_);
    if (!Sleep(100) || !Sleep(100)) return;
    if (t.MBtimout < 5) t.MBtimout = 10;
    if (RTU_TCP_Thread > 0 && t.MBtimout < 50) t.MBtimout = 60;
    Log("Start Thread");
    Load_cfg_sepams(ModBus_dev_Thread, Kol_Devices_In_Thread, *this);
    if (MakeLine) {
        line_ = MakeLine();
    } else if (RTU_TCP_tcp_cl_mode) {
        if (ClientMode)
            line_ = std::make_unique<TClientModeLine>(ClientMode, RTU_TCP_Thread);
        else
            line_ = std::make_unique<TNoLine>();
    } else if (RTU_TCP_Thread > 0) {
        line_ = std::make_unique<TTcpLine>(RTU_TCP_Thread, Host_Thread, Port_Thread);
    } else {
        line_ = std::make_unique<TSerialLine>(Port);
    }
    line_->MBtimout = t.MBtimout;
    line_->Log = [this](const std::string& line) { Log(line); };
    line_->LogOn = [this] { return Logging(); };
    line_->Terminated = [this] { return Terminated(); };
    if (auto* tcp = dynamic_cast<TTcpLine*>(line_.get()); tcp != nullptr && t.Use_TCP_client_thread) tcp->Start();
    Log(" Start Thread " + Port_Name);
    // Configurator only: the GSM modem of the port, and its devices grouped by phone number.
    if (Gsm_data_calls) {
        nomer_gsm_modem = Find_GSM_modem_for_port(t, Port, Number_of_Thread);
        if (nomer_gsm_modem > 0) {
            Build_phone_list();
            if (auto* serial = dynamic_cast<TSerialLine*>(line_.get())) serial->SetGsmModem(&t, nomer_gsm_modem);
        }
    }
    Alarm = false;
    Tekush_Nomer = 1;
    try {
        if (Kol_Devices_In_Thread > 0) line_->Prepare(ModBus_dev_Thread[1]);
    } catch (...) {
    }
    const TGSMmodem* modem = nomer_gsm_modem > 0 ? &t.Spisok_GSMmodem[static_cast<std::size_t>(nomer_gsm_modem)] : nullptr;
    const bool byPhone = modem != nullptr && modem->Zvonit_na_neskolko_GSMmodemov;
    if (byPhone && Kol_Devices_In_Thread > 0) Tek_Nomer_telefona = NomerTelefona_Thread[1].NomerTelefona;

    while (!Terminated()) {
        try {
            line_->MBtimout = t.MBtimout;
            if (byPhone && Kol_Array_nom_telef > 0) {
                // Cycle by phone: each number is dialled, its devices polled, the call ended.
                bool go = true;
                for (std::int32_t k = 1; k <= Kol_Array_nom_telef && go; ++k) {
                    Tek_Nomer_telefona = Array_nom_telef[static_cast<std::size_t>(k)].NomerTelefona;
                    DialModem();
                    go = PollDevices(&Tek_Nomer_telefona) && t.Opros_is_Work;
                    if (go) WaitCollectionInterval();
                }
                if (!go) break;
            } else {
                if (nomer_gsm_modem > 0) DialModem();
                if (!PollDevices(nullptr)) break;
                if (!t.Opros_is_Work) break;
                if (nomer_gsm_modem > 0) WaitCollectionInterval();
                continue;
            }
        } catch (const std::exception& e) {
            Log(std::string(" ") + e.what());
        } catch (...) {
        }
        if (!t.Opros_is_Work) break;
    }
    try {
        line_->Close();
    } catch (...) {
    }
    if (Terminated()) Log(" End Thread " + Port_Name);
}

bool TOpros_device::PollDevices(const std::string* phone) {
    TModbusTables& t = *Tables;
    for (std::int32_t i = 1; i <= Kol_Devices_In_Thread; ++i) {
        if (phone != nullptr && NomerTelefona_Thread[static_cast<std::size_t>(i)].NomerTelefona != *phone) continue;
        BeginVisit();
        if (Terminated() || !Quiet(phone != nullptr ? 1 : 3)) break;
        Tekush_Nomer = i;
        if (WriteWaiting()) break;
        TModBus_dev& dev = ModBus_dev_Thread[i];
        if (phone == nullptr && Logging()) Log(" Start Poling device " + dev.Name);
        Opros_dev(i);
        if (dev.Download_oscill) Download_oscill_sepam(*this, dev, Types_devs_, t.Papka_oscill_sepam);
        if (phone == nullptr && Logging()) Log(" End Poling device  " + dev.Name);
        if (Terminated() || WriteWaiting()) break;
    }
    if (Terminated()) return false;
    Write_TU();
    return true;
}

namespace {

// The poll thread's serial line as the modem dialogue uses it.
class TLineGsmPort final : public TGsmPort {
  public:
    explicit TLineGsmPort(TSerialLine& line) : line_(line) {}
    void Write(const std::string& bytes) override { line_.WriteRaw(bytes); }
    std::string Read(std::size_t size) override { return line_.ReadRaw(size); }

  private:
    TSerialLine& line_;
};

}  // namespace

bool TOpros_device::DialModem() {
    auto* serial = dynamic_cast<TSerialLine*>(line_.get());
    if (serial == nullptr || nomer_gsm_modem <= 0) return false;
    TLineGsmPort port(*serial);
    TGsmCall call{*Tables, nomer_gsm_modem, Number_of_Thread, port, [this] { return !Terminated(); },
                  [this](int ms) { return Sleep(ms); }, Tek_Nomer_telefona, {}};
    return Dial_GSM_modem(call);
}

void TOpros_device::WaitCollectionInterval() {
    auto* serial = dynamic_cast<TSerialLine*>(line_.get());
    if (serial == nullptr || nomer_gsm_modem <= 0) return;
    TLineGsmPort port(*serial);
    TGsmCall call{*Tables, nomer_gsm_modem, Number_of_Thread, port, [this] { return !Terminated(); },
                  [this](int ms) { return Sleep(ms); }, Tek_Nomer_telefona, {}};
    Wait_GSM_collection_interval(call);
}

void TOpros_device::Opros_dev(std::int32_t n) {
    TModbusTables& t = *Tables;
    TModBus_dev& dev = ModBus_dev_Thread[n];
    if (!Quiet(6)) return;
    std::uint16_t& cycle = Tek_Cicle_opros[n];
    cycle = static_cast<std::uint16_t>(cycle + 1 >= 65000 ? 0 : cycle + 1);
    if (Alarms[n].Alarm) cycle = 0;
    const TDateTime now = rtl::Now();
    if (Alarms[n].Alarm && Alarms[n].Last_opros_Time > 4000.0 &&
        now < Alarms[n].Last_opros_Time + dev.Timeout_Vosstan_Svyaz / kSecondsPerDay)
        return;
    // The reads of this visit go to the host together, at its end.
    std::vector<TGroupReadResult> visit;
    const auto handOver = [&] {
        if (visit.empty() || !Deliver) return true;
        std::vector<TGroupReadResult> batch;
        batch.swap(visit);
        return Deliver(std::move(batch));
    };
    try {
        for (std::int32_t g = 1; g <= dev.Kol_Groups_REG_MB; ++g) {
            if (Terminated() || WriteWaiting()) break;
            if (dev.Takt_Oprosa[g] < 2) dev.Takt_Oprosa[g] = 1;
            if (!(cycle % dev.Takt_Oprosa[g] == 0 || cycle == 1)) continue;
            if (ReadFunctionOfGroup(dev.Group_of_REG[g].Type_OF_REG) == 0) continue;
            const std::int32_t repeats = t.povtornZapros;
            if (repeats < 0) continue;
            for (std::int32_t k = 0; k <= repeats; ++k) {
                TGroupReadResult result;
                const std::optional<bool> good = ReadGroup(n, g, result);
                if (Terminated()) return;
                if (!good) {  // nothing was sent: the group's tags are marked, the device is not
                    visit.push_back(std::move(result));
                    break;
                }
                if (k == repeats || *good) {
                    Alarms[n] = {!*good, rtl::Now()};
                    visit.push_back(std::move(result));
                    break;
                }
            }
        }
        if (!handOver()) return;
        if (dev.Type_device == kRelayDeviceKind &&
            rtl::Now() > dev.Last_Date_Synchr_Time_BZP + kRelayClockPeriodSeconds / kSecondsPerDay) {
            Synchr_Time_BZP(*this, dev.AdressOfUstr, RelayPassword(dev.pwd_bzp, t.Pwd_bzp_default), Alarm);
            dev.Last_Date_Synchr_Time_BZP = rtl::Now();
        }
    } catch (const std::exception& e) {
        Log(std::string(" ") + e.what());
    } catch (...) {
    }
    if (!handOver()) return;  // the reads made before an exception
    Log(" End oprosdev ");
    Quiet(1);
}

std::optional<bool> TOpros_device::ReadGroup(std::int32_t n, std::int32_t g, TGroupReadResult& result) {
    const TModBus_dev& dev = ModBus_dev_Thread[n];
    const TREG_MB& group = dev.Group_of_REG[g];
    result.Number_of_Thread = Number_of_Thread;
    result.NomerPC = dev.NomerPC;
    result.Tekush_Nomer_REGISTRA_MB = g;
    result.Tekush_Alarm = true;
    result.WritesDone = Tables->Writes.DoneThrough();
    const auto request = BuildReadRequest(dev.AdressOfUstr, ReadFunctionOfGroup(group.Type_OF_REG),
                                          group.NachReg_Xxxx, group.DlinaZaprosa_Xxxx);
    if (!request) {
        // An address, register or count that does not fit its byte: a fault of the device list.
        if (Logging()) Log(" запрос группы " + std::to_string(g) + " устройства " + dev.Name + " не составлен");
        result.Tekush_Alarm = false;
        result.NotSent = true;
        return std::nullopt;
    }
    TReplyCheck check;
    const TBytes answer = Exchange(dev, *request, check);
    result.Nomer_Error = check.Nomer_Error;
    result.General_Alarm = check.General_Alarm;
    std::vector<int> values;
    if (check.Alarm || Terminated() || !TakeReadValues(*request, answer, values)) return false;
    result.Tekush_Alarm = false;
    result.Kol_REG = static_cast<std::int32_t>(values.size());
    for (std::int32_t k = 1; k <= result.Kol_REG; ++k) result.REG_TO_OPC[k] = values[k - 1];
    return true;
}

TBytes TOpros_device::Exchange(const TModBus_dev& dev, const TBytes& request, TReplyCheck& check, bool textForm) {
    TBytes answer = modbus::Exchange(*line_, dev, request, check, [this, textForm] {
        if (!textForm) ServeChannel();
        ++exchanges_;
    });
    Alarm = check.Alarm;
    return answer;
}

void TOpros_device::ExchangeWrite(const TModBus_dev& dev, const TBytes& request, TReplyCheck& check) {
    if (Exchange(dev, request, check).empty() && RTU_TCP_Thread == kModbusRtu && !Terminated())
        Exchange(dev, request, check);
}

void TOpros_device::ServeChannel() {
    const std::int32_t c = Nomer_List_Of_Sootv_prozr;
    if (c <= 0 || c > Tables->Kol_List_Of_Sootv) return;
    RelayProzrChannel(
        Tables->List_Of_Sootv[c], *line_, Timeout_Prozr,
        [this] {
            // A pending command for a device of this line is dropped while the channel has the
            // line; the command this thread is sending right now is not.
            if (servingWrite_ != 0) return;
            std::uint64_t sequence = 0;
            if (!Is_write_for_thread(Tables->Writes.Slot(&sequence).Nomer_dev_WRITE)) return;
            if (Tables->Writes.FreeSlot(sequence)) Log(" запись отменена: работает прозрачный канал ");
        },
        [this] { return Terminated(); }, [this](const std::string& line) { Log(line); });
}

void TOpros_device::WriteTextForm(const TModBus_dev& dev, const TBytes& request) {
    TReplyCheck check;
    const TBytes answer = Exchange(dev, request, check, true);
    if (!Terminated() && (answer.empty() || IsTextAnswerOfAnotherFunction(answer))) Exchange(dev, request, check, true);
    Alarm = false;
}

void TOpros_device::Write_TU() {
    TWriteQueue& writes = Tables->Writes;
    std::uint64_t sequence = 0;
    const TBuferWrite w = writes.Slot(&sequence);
    const std::int32_t device = w.Nomer_dev_WRITE;
    if (!Is_write_for_thread(device)) return;
    servingWrite_ = sequence;
    struct TServed {
        std::uint64_t& serving;
        ~TServed() { serving = 0; }
    } served{servingWrite_};
    for (std::int32_t i = 1; i <= Kol_Devices_In_Thread; ++i) {
        if (ModBus_dev_Thread[i].NomerPC != device) continue;
        Tekush_Nomer = i;
        Log("Write TU");
        const TModBus_dev& dev = ModBus_dev_Thread[i];
        const TBytes& raw = w.VALUE_TO_WRITE != 0 ? w.Data_for_On_WRITE_buff : w.Data_for_Off_WRITE_buff;
        if (raw.empty()) {
            ServeWrite(dev, w);
        } else if (!SendStrTU(dev, raw)) {
            // The line is not available: the command stays pending for a few passes, not for good,
            // so one missing port cannot hold every other write back.
            if (++rawAttempts_ < kRawCommandAttempts) return;
            Log(" команда не отправлена: линия недоступна ");
        }
        break;
    }
    rawAttempts_ = 0;
    writes.FreeSlot(sequence);  // only the request served here, never one put in meanwhile
}

void TOpros_device::ServeWrite(const TModBus_dev& dev, const TBuferWrite& w) {
    std::optional<TBytes> request;
    const std::int32_t kind = w.Type_REG_WRITE;
    if (kind == kCoils) {
        if (w.NOMER_REG_WRITE == 0) return;
        request = BuildWriteCoil(dev.AdressOfUstr, w.NOMER_REG_WRITE, w.VALUE_TO_WRITE != 0);
    } else if (kind == kInputRegisters || kind == kHoldingRegisters || kind == kHoldingBits) {
        const auto words = EncodeWriteRegisters(w.Type_REG_4XXXX_WRITE, w.Rasp_Word_r, w.VALUE_TO_WRITE);
        if (words) request = BuildWriteRegisters(dev.AdressOfUstr, w.NOMER_REG_WRITE, *words);
    }
    if (!request || !line_->Prepare(dev)) return;
    if (kind == kHoldingBits) {  // the text form of the register write
        WriteTextForm(dev, *request);
        return;
    }
    TReplyCheck check;
    ExchangeWrite(dev, *request, check);
    if (check.Alarm) Log(" write failed " + check.Nomer_Error);
    Alarm = false;
}

bool TOpros_device::SendStrTU(const TModBus_dev& dev, const TBytes& text) {
    Log(" Start SendStrTU " + std::string(text.begin(), text.end()));
    for (const TBytes& command : RawCommands(text)) {
        if (!line_->Prepare(dev)) return false;
        const std::string commandText(command.begin(), command.end());
        if (dev.Type_device == kRelayDeviceKind) {
            Log(" Запись пароля БЗП " + commandText);
            Write_reg_6(dev.AdressOfUstr, kRelayPasswordRegister, RelayPassword(dev.pwd_bzp, Tables->Pwd_bzp_default), true);
        }
        Log(" SendStrTU to_tu = " + commandText);
        TBytes frame{static_cast<std::uint8_t>(dev.AdressOfUstr & 0xFF)};
        const TBytes body = Hex_to_bytes(command);
        frame.insert(frame.end(), body.begin(), body.end());
        if (frame.size() + 2 > kFrameBufferSize) continue;
        Add_CRC16(frame);
        TReplyCheck check;
        Exchange(dev, frame, check);
        Alarm = false;  // the answer to a raw command is not checked
    }
    Log(" End SendStrTU " + std::string(text.begin(), text.end()));
    return true;
}

bool TOpros_device::Read_registers_direct(int address, int first, int count, std::vector<int>& values) {
    const auto request = BuildReadRequest(address, kReadHoldingRegisters, first, count);
    if (!request) {
        Alarm = true;
        return false;
    }
    TReplyCheck check;
    const TBytes answer = Exchange(ModBus_dev_Thread[Tekush_Nomer], *request, check);
    std::vector<int> read;
    const bool ok = !check.Alarm && TakeReadValues(*request, answer, read) && static_cast<int>(read.size()) == count;
    Alarm = !ok;
    if (ok) values = std::move(read);
    return ok;
}

void TOpros_device::Write_reg_6(int address, int reg, int value, bool secret) {
    const auto request = BuildWriteRegister(address, reg, value);
    if (!request) return;
    const TModBus_dev& dev = ModBus_dev_Thread[Tekush_Nomer];
    TSecretScope scope(*line_, secret);
    TReplyCheck check;
    ExchangeWrite(dev, *request, check);
    Alarm = false;
}

void TOpros_device::Write_regs_str(int address, int reg, const std::vector<int>& values) {
    if (const auto request = BuildWriteRegisters(address, reg, values)) WriteTextForm(ModBus_dev_Thread[Tekush_Nomer], *request);
}

void TOpros_device::Write_reg_str(int address, int reg, int value) {
    if (const auto request = BuildWriteRegister(address, reg, value)) WriteTextForm(ModBus_dev_Thread[Tekush_Nomer], *request);
}

}  // namespace tarvik::modbus
