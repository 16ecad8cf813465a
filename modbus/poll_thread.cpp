#include "modbus/poll_thread.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "modbus/frames.h"
#include "modbus/writes.h"
#include "platform/logfile.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"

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

// The line of a converter in TCP client mode until its listener exists: every request is an
// alarm without an answer.
class TNoLine final : public TMbLine {
  public:
    bool Prepare(const TModBus_dev&) override { return false; }
    void Send(const TBytes&) override {}
    TBytes Receive() override { return {}; }
    void Close() override {}
};

}  // namespace

TOpros_device::~TOpros_device() {
    Terminate();
    WaitFor();
}

bool TOpros_device::AddDevice(const TModBus_dev& device, std::int32_t NomerPC) {
    if (Kol_Devices_In_Thread >= kMaxDevicesInThread) return false;
    const std::int32_t k = ++Kol_Devices_In_Thread;
    ModBus_dev_Thread.resize(k + 2);
    Alarms.resize(k + 3);
    Tek_Cicle_opros.resize(k + 3);
    TModBus_dev& copy = ModBus_dev_Thread[k];
    copy = device;
    copy.NomerPC = NomerPC;
    copy.IP_adress.clear();
    if (static_cast<std::int32_t>(copy.Takt_Oprosa.size()) < copy.Kol_Groups_REG_MB + 2)
        copy.Takt_Oprosa.resize(copy.Kol_Groups_REG_MB + 2);
    if (static_cast<std::int32_t>(copy.Group_of_REG.size()) < copy.Kol_Groups_REG_MB + 2)
        copy.Group_of_REG.resize(copy.Kol_Groups_REG_MB + 2);
    RTU_TCP_Thread = device.RTU_TCP;
    return true;
}

bool TOpros_device::Is_write_for_thread(std::int32_t device) const {
    if (device <= 0) return false;
    for (std::int32_t i = 1; i <= Kol_Devices_In_Thread; ++i)
        if (ModBus_dev_Thread[i].NomerPC == device) return true;
    return false;
}

bool TOpros_device::WriteWaiting() const { return Is_write_for_thread(Tables->Writes.SlotDevice()); }

void TOpros_device::Log(const std::string& message) const {
    if (!Tables->Save_Obmen_v_File) return;
    plat::AppendLogLine("Thread" + std::to_string(Number_of_Thread) + ".txt", rtl::TimeToStr(rtl::Now()) + message);
}

void TOpros_device::Execute() {
    TModbusTables& t = *Tables;
    if (!Sleep(100) || !Sleep(100)) return;
    if (t.MBtimout < 5) t.MBtimout = 10;
    if (RTU_TCP_Thread > 0 && t.MBtimout < 50) t.MBtimout = 60;
    Log("Start Thread");
    for (std::int32_t i = 1; i <= Kol_Devices_In_Thread; ++i) {
        Tek_Cicle_opros[i] = 0;
        ModBus_dev_Thread[i].Kol_Oscills_ = 0;
        ModBus_dev_Thread[i].Last_Date_Synchr_Time_BZP = 0;
    }
    if (MakeLine) {
        line_ = MakeLine();
    } else if (RTU_TCP_tcp_cl_mode) {
        line_ = std::make_unique<TNoLine>();
    } else if (RTU_TCP_Thread > 0) {
        line_ = std::make_unique<TTcpLine>(RTU_TCP_Thread, Host_Thread, Port_Thread);
    } else {
        line_ = std::make_unique<TSerialLine>(Port);
    }
    line_->MBtimout = t.MBtimout;
    line_->Log = [this](const std::string& line) { Log(line); };
    line_->Terminated = [this] { return Terminated(); };
    if (auto* tcp = dynamic_cast<TTcpLine*>(line_.get()); tcp != nullptr && t.Use_TCP_client_thread) tcp->Start();
    Log(" Start Thread " + Port_Name);
    try {
        if (Kol_Devices_In_Thread > 0) line_->Prepare(ModBus_dev_Thread[1]);
    } catch (...) {
    }

    while (!Terminated()) {
        line_->MBtimout = t.MBtimout;
        for (std::int32_t i = 1; i <= Kol_Devices_In_Thread; ++i) {
            if (Terminated()) break;
            if (!Sleep(3)) break;
            if (WriteWaiting()) break;
            Log(" Start Poling device " + ModBus_dev_Thread[i].Name);
            Opros_dev(i);
            Log(" End Poling device  " + ModBus_dev_Thread[i].Name);
            if (Terminated() || WriteWaiting()) break;
        }
        if (Terminated()) break;
        Write_TU();
        if (!t.Opros_is_Work) break;
        if (Kol_Devices_In_Thread == 0) Sleep(100);
    }
    try {
        line_->Close();
    } catch (...) {
    }
    Log(" End Thread " + Port_Name);
}

void TOpros_device::Opros_dev(std::int32_t n) {
    TModbusTables& t = *Tables;
    TModBus_dev& dev = ModBus_dev_Thread[n];
    if (!Sleep(6)) return;
    std::uint16_t& cycle = Tek_Cicle_opros[n];
    cycle = static_cast<std::uint16_t>(cycle + 1 >= 65000 ? 0 : cycle + 1);
    if (Alarms[n].Alarm) cycle = 0;
    const TDateTime now = rtl::Now();
    if (Alarms[n].Alarm && Alarms[n].Last_opros_Time > 4000.0 &&
        now < Alarms[n].Last_opros_Time + dev.Timeout_Vosstan_Svyaz / kSecondsPerDay)
        return;
    try {
        for (std::int32_t g = 1; g <= dev.Kol_Groups_REG_MB; ++g) {
            if (Terminated() || WriteWaiting()) break;
            if (dev.Takt_Oprosa[g] < 2) dev.Takt_Oprosa[g] = 1;
            if (!(cycle % dev.Takt_Oprosa[g] == 0 || cycle == 1)) continue;
            if (ReadFunctionOfGroup(dev.Group_of_REG[g].Type_OF_REG) == 0) continue;
            const std::int32_t repeats = t.povtornZapros;
            if (repeats < 0) continue;
            for (std::int32_t k = 0; k <= repeats; ++k) {
                TGroupResult result;
                const bool good = ReadGroup(n, g, result);
                if (Terminated()) return;
                if (k == repeats || good) {
                    Alarms[n] = {!good, rtl::Now()};
                    if (Deliver && !Deliver(result)) return;  // polling stops
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        Log(std::string(" ") + e.what());
    } catch (...) {
    }
    Log(" End oprosdev ");
    Sleep(1);
}

bool TOpros_device::ReadGroup(std::int32_t n, std::int32_t g, TGroupResult& result) {
    const TModBus_dev& dev = ModBus_dev_Thread[n];
    const TREG_MB& group = dev.Group_of_REG[g];
    result.Number_of_Thread = Number_of_Thread;
    result.NomerPC = dev.NomerPC;
    result.Tekush_Nomer_REGISTRA_MB = g;
    result.Tekush_Alarm = true;
    const auto request = BuildReadRequest(dev.AdressOfUstr, ReadFunctionOfGroup(group.Type_OF_REG),
                                          group.NachReg_Xxxx, group.DlinaZaprosa_Xxxx);
    if (!request) return false;
    TReplyCheck check;
    const TBytes answer = Exchange(*line_, dev, *request, check);
    result.Nomer_Error = check.Nomer_Error;
    result.General_Alarm = check.General_Alarm;
    std::vector<int> values;
    if (check.Alarm || Terminated() || !TakeReadValues(*request, answer, values)) return false;
    result.Tekush_Alarm = false;
    result.Kol_REG = std::min<std::int32_t>(static_cast<std::int32_t>(values.size()), 128);
    for (std::int32_t k = 1; k <= result.Kol_REG; ++k) result.REG_TO_OPC[k] = values[k - 1];
    return true;
}

void TOpros_device::Write_TU() {
    TWriteQueue& writes = Tables->Writes;
    const std::int32_t device = writes.SlotDevice();
    if (!Is_write_for_thread(device)) return;
    const TBuferWrite w = writes.Slot();
    for (std::int32_t i = 1; i <= Kol_Devices_In_Thread; ++i) {
        if (ModBus_dev_Thread[i].NomerPC != device) continue;
        Log("Write TU");
        const TModBus_dev& dev = ModBus_dev_Thread[i];
        const bool on = w.VALUE_TO_WRITE != 0;
        // A raw command whose line is not ready stays pending for the next pass.
        if (on && !w.Data_for_On_WRITE_buff.empty()) {
            if (!SendStrTU(dev, w.Data_for_On_WRITE_buff)) return;
        } else if (!on && !w.Data_for_Off_WRITE_buff.empty()) {
            if (!SendStrTU(dev, w.Data_for_Off_WRITE_buff)) return;
        } else {
            ServeWrite(dev, w);
        }
        break;
    }
    writes.FreeSlot();
}

void TOpros_device::ServeWrite(const TModBus_dev& dev, const TBuferWrite& w) {
    std::optional<TBytes> request;
    if (w.Type_REG_WRITE == kCoils) {
        if (w.NOMER_REG_WRITE == 0) return;
        request = BuildWriteCoil(dev.AdressOfUstr, w.NOMER_REG_WRITE, w.VALUE_TO_WRITE != 0);
    } else if (w.Type_REG_WRITE == kInputRegisters || w.Type_REG_WRITE == kHoldingRegisters ||
               w.Type_REG_WRITE == kHoldingBits) {
        const auto words = EncodeWriteRegisters(w.Type_REG_4XXXX_WRITE, w.Rasp_Word_r, w.VALUE_TO_WRITE);
        if (words) request = BuildWriteRegisters(dev.AdressOfUstr, w.NOMER_REG_WRITE, *words);
    }
    if (!request) return;
    TReplyCheck check;
    TBytes answer = Exchange(*line_, dev, *request, check);
    if (answer.empty() && RTU_TCP_Thread == kModbusRtu && !Terminated())
        answer = Exchange(*line_, dev, *request, check);
    if (check.Alarm) Log(" write failed " + check.Nomer_Error);
}

bool TOpros_device::SendStrTU(const TModBus_dev& dev, const TBytes& text) {
    Log(" Start SendStrTU " + std::string(text.begin(), text.end()));
    for (const TBytes& command : RawCommands(text)) {
        if (!line_->Prepare(dev)) return false;
        Log(" SendStrTU to_tu = " + std::string(command.begin(), command.end()));
        TBytes frame{static_cast<std::uint8_t>(dev.AdressOfUstr & 0xFF)};
        const TBytes body = Hex_to_bytes(command);
        frame.insert(frame.end(), body.begin(), body.end());
        if (frame.size() + 2 > kFrameBufferSize) continue;
        Add_CRC16(frame);
        line_->Send(frame);
        line_->Receive();
    }
    Log(" End SendStrTU " + std::string(text.begin(), text.end()));
    return true;
}

}  // namespace tarvik::modbus
