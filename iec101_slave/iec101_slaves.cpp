#include "iec101_slave/iec101_slaves.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "core/store/records.h"
#include "core/store/store.h"
#include "core/store/tx2.h"
#include "core/values/command_path.h"
#include "iec101_slave/link/ft12_link.h"
#include "platform/logfile.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"
#include "platform/serial.h"

namespace tarvik::iec101 {

namespace {

constexpr std::size_t kReadSize = 4096;  // bytes one read takes from the port
constexpr std::size_t kMaxAnswer = 599;  // bytes of one answer at most
constexpr int kStartPauseMs = 190;
constexpr int kStepFailurePauseMs = 5000;
constexpr int kPollMs = 20;  // the thread looks at its stop request this often

void IEC101_log(const std::string& text, const std::string& fileName) {
    plat::LogToFileMsNoLock(text, fileName);
}

bool IsOnText(const std::string& t) {
    return t == "1" || t == "True";
}
bool IsOffText(const std::string& t) {
    return t == "0" || t == "False";
}

}  // namespace

class TIec101SlaveServer::TSlave {
  public:
    TSlave(int number, const core::TIEC101_slave_cfg& cfg, const std::atomic<bool>& log,
           const std::atomic<int>& retryMs)
        : nom_cli(number),
          cfg_(cfg),
          log_(log),
          retryMs_(retryMs),
          logFile_("iec101_" + std::to_string(number) + ".txt") {
        link.only_class_1 = cfg.only_class_1 == 1;
        link.Without_Timestamp = cfg.Without_Timestamp1;
        link.Max_kol_signals_in_packet_t = cfg.Max_kol_signals_in_packet;
    }
    ~TSlave() { Stop(); }

    void Resume(std::atomic<bool>& logSwitch) {
        thread_ = std::thread([this, &logSwitch] { Run(logSwitch); });
    }
    void RequestStop() {
        {
            std::lock_guard lock(pauseLock_);
            stop_ = true;
        }
        pauseCv_.notify_all();
    }
    void Stop() {
        RequestStop();
        if (thread_.joinable()) thread_.join();
    }

    const int nom_cli;
    TIEC101 link;
    std::atomic<bool> start_ok{false};

  private:
    // Waits ms milliseconds or until the stop; false once stopping.
    bool Pause(int ms) {
        std::unique_lock lock(pauseLock_);
        pauseCv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stop_; });
        return !stop_;
    }
    bool Stopping() {
        std::lock_guard lock(pauseLock_);
        return stop_;
    }
    void Log(const std::string& text) {
        if (log_) IEC101_log(text, logFile_);
    }

    bool OpenPort(std::string& error) {
        plat::TSerialSettings settings;
        const std::string text =
            "baud=" + std::to_string(cfg_.Baud_r) + "parity=" + cfg_.Parity1 + "data=8stop=1";
        if (!plat::ParseSerialSettings(text, settings)) {
            error = "неверные параметры порта " + cfg_.Com_port + ": " + text;
            return false;
        }
        if (!port_.Open(plat::SerialDevicePath(cfg_.Com_port)) || !port_.Apply(settings)) {
            error = port_.Error();
            port_.Close();
            return false;
        }
        plat::TSerialTimeouts t;
        t.WriteTotalTimeoutMultiplier = 10;
        t.WriteTotalTimeoutConstant = 100;
        port_.SetTimeouts(t);
        return true;
    }

    void Run(std::atomic<bool>& logSwitch) {
        start_ok = false;
        if (!Pause(kStartPauseMs)) return;
        logSwitch = false;
        dev_.SetParamDefault();
        dev_.Name = cfg_.Name1;
        dev_.LinkAddress = cfg_.LinkAddress;
        dev_.sz_InfObjAddress = static_cast<std::uint32_t>(cfg_.sz_InfObjAddress);
        dev_.sz_LinkAddress = cfg_.sz_LinkAddress;
        dev_.sz_ASDUAddress = cfg_.sz_ASDUAddress;
        dev_.sz_PrichinaPeredachi = cfg_.sz_COT;
        link.fl101 |= 0x1;
        link.exec_ntx = 0;
        bool failed = false;  // a failure of the port was reported and not yet mended
        while (!Stopping()) {
            if (!port_.IsOpen()) {
                std::string error;
                if (!OpenPort(error)) {
                    start_ok = false;
                    if (!failed)
                        IEC101_log("Порт " + cfg_.Com_port + " ведомого МЭК 101 \"" + cfg_.Name1 +
                                       "\" не открыт: " + error + "; повтор через " +
                                       std::to_string(retryMs_) + " мс",
                                   logFile_);
                    failed = true;
                    Pause(retryMs_);
                    continue;
                }
                if (failed) IEC101_log("Порт " + cfg_.Com_port + " открыт", logFile_);
                failed = false;
                start_ok = true;
            }
            try {
                if (!Step()) {
                    IEC101_log("Порт " + cfg_.Com_port + " потерян, он будет открыт снова", logFile_);
                    port_.Close();
                    start_ok = false;
                    failed = true;
                    Pause(retryMs_);
                }
            } catch (const std::exception& e) {
                IEC101_log(std::string("Ошибка шага ведомого МЭК 101: ") + e.what(), logFile_);
                Pause(kStepFailurePauseMs);
            }
        }
        start_ok = false;
        port_.Close();
    }

    // One step: what the port holds goes to the link, and the answer to a frame goes out.
    // False when the port is lost.
    bool Step() {
        pollfd p{port_.Descriptor(), POLLIN, 0};
        const int n = ::poll(&p, 1, kPollMs);
        if (n <= 0) return n == 0 || errno == EINTR;
        if (p.revents & (POLLERR | POLLNVAL)) return false;
        std::vector<std::uint8_t> bytes;
        std::uint8_t buf[kReadSize];
        for (;;) {  // everything waiting, however long: no byte is dropped
            const ssize_t r = ::read(port_.Descriptor(), buf, sizeof buf);
            if (r > 0) {
                bytes.insert(bytes.end(), buf, buf + r);
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (bytes.empty()) return false;  // readable with nothing to read, or an error: hang-up
            break;
        }
        if (bytes.empty()) return true;
        Log("Len_READ_BUFF > 0");
        Log(rtl::BytesToHex(bytes, "<- "));
        link.ReceivePut(bytes.data(), bytes.size());
        for (;;) {
            if (link.ReceiveGetKadr(dev_)) {
                link.SetReseiveKadr();
                std::string s1, s2;
                link.KadrToStr1(RXdTXd::RXd, s1, s2);
                Log(s1 + " " + s2);
                link.Work(dev_, r_asduBuf_, t_asduBuf_, dev_.First_opros);
                if (!link.Last_error_st.empty()) Log(link.Last_error_st);
                // An ASDU of a type the slave does not know is reported once per type, log or not.
                if (link.unknown_type > 0 && unknownTypes_.insert(link.unknown_type).second && !log_)
                    IEC101_log(link.Last_error_st, logFile_);
                SendAnswer();
                break;
            }
            if (link.Last_error_st.empty()) break;  // the frame is not complete yet
            Log(link.Last_error_st);
        }
        return true;
    }

    void SendAnswer() {
        if (link.TxBuf.empty()) return;
        if (link.fcb_repeated) {
            const auto tf = [](bool b) { return std::string(b ? "True" : "False"); };
            Log("Несовпадение битов fcb now = " + tf(link.fcb_now) + " old = " + tf(link.fcb_old));
            Log("Должна быть повторная отправка");
        }
        if (link.exec_ntx > 0) {
            const std::int32_t ntx = link.exec_ntx;
            link.exec_ntx = 0;
            core::TStore& store = core::Store();
            if (ntx <= store.Total && store.Tags[ntx].Addr_TU_for_iec101sl == link.exec_addr_tu)
                core::SetNewValueToPerem(store.Tags[ntx].perem.Get(), link.exec_tu_value);
        }
        Log("before send");
        const std::size_t n = std::min(link.TxBuf.size(), kMaxAnswer);
        Log("before SendText_arr_101");
        if (port_.Write(link.TxBuf.data(), n) != n)
            IEC101_log("Ошибка записи в порт " + cfg_.Com_port, logFile_);
        Log("after SendText_arr_101");
        std::string s1, s2;
        link.KadrToStr1(RXdTXd::TXd, s1, s2);
        Log(s1 + " " + s2);
    }

    const core::TIEC101_slave_cfg cfg_;
    const std::atomic<bool>& log_;
    const std::atomic<int>& retryMs_;
    const std::string logFile_;
    TIecDevice dev_;
    TASDUBuf r_asduBuf_, t_asduBuf_;
    std::set<int> unknownTypes_;
    plat::TSerialPort port_;
    std::mutex pauseLock_;
    std::condition_variable pauseCv_;
    bool stop_ = false;
    std::thread thread_;
};

TIec101SlaveServer::TIec101SlaveServer() = default;

TIec101SlaveServer::~TIec101SlaveServer() {
    StopIec101Slaves();
}

int TIec101SlaveServer::SlaveCount() const {
    std::shared_lock lock(slavesLock_);
    return static_cast<int>(slaves_.size());
}

bool TIec101SlaveServer::Serving(int slave) const {
    std::shared_lock lock(slavesLock_);
    return slave >= 1 && slave <= static_cast<int>(slaves_.size()) && slaves_[slave - 1]->start_ok;
}

std::vector<Tiec101_tag> TIec101SlaveServer::Signals(int slave) const {
    std::shared_lock lock(slavesLock_);
    if (slave < 1 || slave > static_cast<int>(slaves_.size())) return {};
    const TIEC101& link = slaves_[slave - 1]->link;
    std::lock_guard tags(link.tags_lock);
    return link.iec101_tag;
}

void TIec101SlaveServer::StartIec101Slaves() {
    StopIec101Slaves();
    IEC101_ready = false;
    core::TStore& store = core::Store();
    const std::int32_t count = std::min<std::int32_t>(
        store.IEC101_slave_count, static_cast<std::int32_t>(store.IEC101_slaves.size()) - 1);
    if (count <= 0) return;
    const std::int32_t total =
        std::min<std::int32_t>(store.Total, static_cast<std::int32_t>(store.Tags.size()) - 1);
    const rtl::TDateTime now = rtl::Now();
    std::vector<std::unique_ptr<TSlave>> slaves;
    for (std::int32_t j = 1; j <= count; ++j) {
        auto slave = std::make_unique<TSlave>(j, store.IEC101_slaves[j], exchangeLog_, portRetryMs_);
        std::vector<Tiec101_tag>& table = slave->link.iec101_tag;
        for (std::int32_t k = 1; k <= total; ++k) {
            core::Tx2& tag = store.Tags[k];
            const bool inverse = tag.IEC_Nomer_pryamoj > 0 && tag.IEC_Type_TS == 3;
            if (!(tag.MB_TypeReg == 1 && !inverse) && tag.MB_TypeReg != 4) continue;
            Tiec101_tag s;
            s.Name = tag.perem.Get();
            s.Adr_IOA = tag.MB_NomerReg;
            s.Adr_IOA_TU = tag.Addr_TU_for_iec101sl;
            s.nom_tx = k;
            s.dt = now;
            const std::string text = tag.ReadValue([](const core::Tx2& t) { return t.Text; });
            if (tag.MB_TypeReg == 1) {
                s.type_TS_30_31 = tag.IEC_Type_TS;
                s.type_TS_TI = tag.IEC_Type_TS >= 2 ? 2 : 1;
                if (tag.IEC_Type_TS <= 2) {
                    const bool dp = tag.IEC_Type_TS == 2;
                    if (IsOnText(text))
                        s.Value_TS = dp ? 2 : 1;
                    else if (IsOffText(text))
                        s.Value_TS = dp ? 1 : 0;
                    else
                        s.Quality = 0x80;
                }
            } else {
                s.type_TS_TI = 0;
                if (!rtl::TryStrToFloat(text, s.Value_TI)) {
                    s.Value_TI = 0;
                    s.Quality = 0x80;
                }
            }
            table.push_back(std::move(s));
            tag.nomer_in_slave_101 = static_cast<std::int32_t>(table.size()) - 1;
        }
        // Double points made of a direct and an inverse tag: 2 x direct + inverse. The inverse tag
        // takes its direct tag's index, so that its changes reach the same signal.
        for (std::int32_t k = 1; k <= total; ++k) {
            core::Tx2& inv = store.Tags[k];
            const std::int32_t d = inv.IEC_Nomer_pryamoj;
            if (inv.MB_TypeReg != 1 || d <= 0 || d > total) continue;
            const std::int32_t c = store.Tags[d].nomer_in_slave_101;
            if (c <= 0 || c >= static_cast<std::int32_t>(table.size())) continue;
            inv.nomer_in_slave_101 = c;
            const auto value = [](const core::Tx2& t) {
                return t.ReadValue([](const core::Tx2& x) {
                    return std::pair{static_cast<std::int32_t>(std::trunc(rtl::StrToFloatDef(x.Text, 0))),
                                     x.Quality};
                });
            };
            const auto [dv, dq] = value(store.Tags[d]);
            const auto [iv, iq] = value(inv);
            table[static_cast<std::size_t>(c)].Value_TS = 2 * dv + iv;
            table[static_cast<std::size_t>(c)].Quality =
                dq == core::kQualityGood && iq == core::kQualityGood ? 0 : 0x80;
        }
        slaves.push_back(std::move(slave));
    }
    {
        std::unique_lock lock(slavesLock_);
        slaves_ = std::move(slaves);
    }
    std::shared_lock lock(slavesLock_);
    for (auto& s : slaves_) s->Resume(exchangeLog_);
    IEC101_ready = true;
}

void TIec101SlaveServer::StopIec101Slaves() {
    IEC101_ready = false;
    {
        // Commands of a slave thread run the change handler, which takes the list shared: the
        // threads are ended without holding it exclusively.
        std::shared_lock lock(slavesLock_);
        for (auto& s : slaves_) s->RequestStop();
        for (auto& s : slaves_) s->Stop();
    }
    std::unique_lock lock(slavesLock_);
    slaves_.clear();
}

void TIec101SlaveServer::SetIec101SlaveValue(int kind, std::int32_t address, std::int32_t nomer,
                                             std::int32_t quality, core::TDateTime time, double valueF,
                                             std::int32_t valueTs, std::int32_t nomerInSlave101) {
    (void)address;
    if (!IEC101_ready) return;
    std::shared_lock lock(slavesLock_);
    for (auto& slave : slaves_) {
        TIEC101& link = slave->link;
        std::lock_guard tags(link.tags_lock);
        if (nomerInSlave101 <= 0 || nomerInSlave101 > link.Kol_iec101_tag()) continue;
        Tiec101_tag& s = link.iec101_tag[static_cast<std::size_t>(nomerInSlave101)];
        if (s.nom_tx != nomer && s.type_TS_30_31 != 3) continue;
        if (quality != 128) {
            if (kind == 4)
                s.Value_TI = valueF;
            else
                s.Value_TS = valueTs;
        }
        s.otvet_sporadik = true;
        s.dt = time;
        s.Quality = static_cast<std::uint8_t>(quality);
        link.new_data = true;
    }
}

}  // namespace tarvik::iec101
