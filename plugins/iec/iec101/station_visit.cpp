#include "plugins/iec/iec101/station_visit.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/rtl/datetime.h"
#include "platform/rtl/text.h"

namespace tarvik::iec101plug {

namespace {

// Exchange log lines begin with the date and time to the millisecond; those of the periodic
// requests and of telecontrol with the system's default date and time (rtl::DateTimeToStr).
std::string Stamp(rtl::TDateTime now) {
    int y, mo, d, h, mi, s, ms;
    rtl::DecodeDateTime(now, y, mo, d, h, mi, s, ms);
    char b[32];
    std::snprintf(b, sizeof b, "%02d-%02d-%04d %02d:%02d:%02d.%03d", d, mo, y, h, mi, s, ms);
    return b;
}

std::string Addresses(const TTelecontrol& tu) {
    return std::to_string(tu.TuAsduAddr) + "," + std::to_string(tu.TuObjAddr);
}

void Cancel(TTelecontrol& tu) {
    tu.TuSelectPending = tu.TuExecutePending = false;
    tu.TuAsduAddr = tu.TuObjAddr = 0;
}

}  // namespace

bool IsCompleteFrame(std::span<const std::uint8_t> b) {
    if (b.size() == 1) return b[0] == iec101::kSingleCharAck;
    if (b.size() < 5) return false;
    if (b[0] == iec101::kFixedStart) return true;
    return b[0] == iec101::kVariableStart && b[1] == b[2] && b[3] == iec101::kVariableStart &&
           b.size() == static_cast<std::size_t>(b[1]) + 6;
}

TIec101Poller::TIec101Poller(TIec101Transport& port, TClock clock, TLog log)
    : port_(port), clock_(std::move(clock)), log_(std::move(log)), receiver_(Signals, log_) {}

std::int32_t TIec101Poller::AddStation(const TIecDevice& dev) {
    devices_.push_back(dev);
    TIecDevice& d = devices_.back();
    d.KPAddress2 = d.LinkAddress;
    d.First_opros = true;
    if (d.Interval_opros_100 < 1) d.Interval_opros_100 = 1;
    slots_.push_back(std::make_unique<TIec101Slot>());
    TIec101Slot& slot = *slots_.back();
    const rtl::TDateTime now = clock_();
    slot.LastGi = now - dev.Interval_opros_100 * rtl::kOneMinute + 10 * rtl::kOneSecond / 1000;
    slot.LastCi = now - dev.Interval_opros_counters_101 * rtl::kOneMinute + 11 * rtl::kOneSecond;
    slot.LastRead = now - dev.Interval_opros_address_102 * rtl::kOneMinute + 16 * rtl::kOneSecond;
    return StationCount();
}

void TIec101Poller::StartLink(std::int32_t n) {
    // The rounds do the waiting (the line's read time-out), so the link has no time-out of its
    // own: an answer missing at the end of a round is missing.
    TIecDevice linkDev = Device(n);
    linkDev.LinkTimeOut = 0;
    linkDev.PollingCycle = 0;
    TIec101Slot& slot = Slot(n);
    slot.Link.Start(linkDev);
    slot.Link.PrimaryNext(Device(n), slot.TxAsduBuf, clock_(), &Device(n).First_opros);
}

void TIec101Poller::StartTelecontrol(std::int32_t n, std::int32_t asduAddr, std::int32_t objAddr, bool on,
                                     std::int32_t kind) {
    TIec101Slot& slot = Slot(n);
    const rtl::TDateTime now = clock_();
    std::lock_guard lock(slot.TuLock);
    TTelecontrol& tu = slot.Tu;
    tu.TuAsduAddr = asduAddr;
    tu.TuObjAddr = objAddr;
    tu.TuOn = on;
    tu.TuKind = kind;
    const bool direct = kind == 1 || kind == 3;
    tu.TuSelectPending = !direct;
    tu.TuExecutePending = direct;
    tu.TuNew = true;
    tu.TuStart = now;
}

bool TIec101Poller::Iec101WriteTelecontrol(std::int32_t n, std::int32_t signalKind, std::int32_t code,
                                           std::int32_t asduAddr, std::int32_t objAddr, std::int32_t tuKind) {
    bool on;
    if (signalKind == 11) {
        on = code > 0;
    } else if (signalKind == 3) {
        if (code != 1 && code != 2) return false;
        on = code == 2;
    } else {
        on = code == 1 || code == -1;
    }
    if (n < 1 || n > StationCount()) return false;
    StartTelecontrol(n, asduAddr, objAddr, on, tuKind);
    return true;
}

std::vector<std::uint8_t> TIec101Poller::Reassemble(std::vector<std::uint8_t> rx) {
    const auto whole = [](const std::vector<std::uint8_t>& b) {
        return b.size() <= 1 || (b.back() == iec101::kFrameEnd && IsCompleteFrame(b));
    };
    if (whole(rx)) return rx;
    const std::uint8_t first = rx[0];
    if (first != iec101::kFixedStart && first != iec101::kVariableStart && first != iec101::kSingleCharAck) {
        Log(Stamp(clock_()) + " first byte not 68 or 10 : " + rtl::BytesToHex(rx));
        // Let the line calm down; what comes meanwhile is dropped with the rest.
        if (QuietPause.count() > 0) std::this_thread::sleep_for(QuietPause);
        port_.ReceiveBytes();
        return {};
    }
    // A frame in pieces: a second and a third read, then up to three more while each read
    // brings more than one byte and no end byte.
    const auto append = [&] {
        std::vector<std::uint8_t> more = port_.ReceiveBytes();
        rx.insert(rx.end(), more.begin(), more.end());
        return more;
    };
    append();
    if (!whole(rx)) {
        std::vector<std::uint8_t> last = append();
        for (int k = 0; k < 3 && last.size() > 1 && last.back() != iec101::kFrameEnd; ++k) last = append();
    }
    Log(Stamp(clock_()) + " sr= " + rtl::BytesToHex(rx));
    return rx;
}

void TIec101Poller::PollStation(std::int32_t n) {
    TIecDevice& dev = Device(n);
    TIec101Slot& slot = Slot(n);
    TIEC101& link = slot.Link;
    Log(Stamp(clock_()) + " Start polling dev " + dev.Name);
    if (!(link.fl101 & 0x1)) StartLink(n);
    bool earlyStop = false, classTwoTo200 = false, first = true;
    for (std::int32_t i = 1;; ++i) {
        rtl::TDateTime now = clock_();
        std::vector<std::uint8_t> send;
        if (link.isWaitSend() || first) send = link.TxBuf;
        if (send.size() == 5 && (send[1] == 0x7B || send[1] == 0x5B) && (send[2] == 0xC9 || send[2] == 0xC8))
            classTwoTo200 = true;
        std::vector<std::uint8_t> rx;
        if (!send.empty()) {
            port_.SendBytes(send);
            link.ClearWaitSend(now);
            rx = Reassemble(port_.ReceiveBytes());
        }
        now = clock_();

        // Answer accounting: a round that sent and got nothing counts as silent.
        if (!rx.empty() || send.empty()) {
            slot.FailCount = 0;
            slot.NoAnswer = send.empty() && rx.empty() && first;
        } else {
            ++slot.FailCount;
            slot.NoAnswer = true;
            if (slot.FailCount > kSilentRoundsBeforeReset) {
                dev.flASDU2 = 0;
                StartLink(n);
                Log(Stamp(now) + " Старт соединения");
            }
        }
        if (!first && classTwoTo200 && rx.size() == 5) earlyStop = true;
        first = false;

        // Take the answer: frames of other stations and damaged frames are dropped and logged.
        link.ReceivePut(rx.data(), rx.size());
        slot.GoodFrame = false;
        while (!rx.empty()) {
            if (link.ReceiveGetKadr(dev)) {
                slot.GoodFrame = true;
                break;
            }
            if (link.Last_error_st.empty()) break;
            Log(Stamp(now) + " " + link.Last_error_st);
        }
        if (slot.GoodFrame) {
            if (rx.size() > 4) Log(Stamp(now) + " Good CRC " + rtl::BytesToHex(rx));
            link.Last_error_st.clear();
            link.SetReseiveKadr();
            link.PrimaryAnswer(dev, slot.RxAsduBuf);
            if (!link.Last_error_st.empty()) Log(Stamp(now) + " " + link.Last_error_st);
        }
        if (link.LinkUp()) dev.flASDU2 |= 0x4000;

        // A command goes first; a periodic request that finds the one-place send buffer taken
        // stays due for a later round instead of replacing it, or being replaced.
        Telecontrol(n, now);
        PeriodicRequests(n, i, now);

        // The next request: a repeat of an unanswered one, or what the link's state asks for.
        if (!link.isWaitSend()) {
            link.Last_error_st.clear();
            link.PrimaryNext(dev, slot.TxAsduBuf, now, &dev.First_opros);
            if (!link.Last_error_st.empty()) Log(Stamp(now) + " " + link.Last_error_st);
        }

        if (slot.RxAsduBuf.Get(slot.RxAsdu)) {
            if (slot.GoodFrame) receiver_.ReceiveRaspak(dev, *slot.RxAsdu);
            earlyStop = false;
        }
        if (!slot.GoodFrame) Log(Stamp(now) + " Error - " + rtl::BytesToHex(rx));
        if (dev.opros_na_ustr < 1) dev.opros_na_ustr = 10;
        if (Terminated || i >= dev.opros_na_ustr || earlyStop || slot.NoAnswer) break;
    }
    Log(Stamp(clock_()) + " Stop polling dev " + dev.Name);
}

void TIec101Poller::PeriodicRequests(std::int32_t n, std::int32_t round, rtl::TDateTime now) {
    TIecDevice& dev = Device(n);
    TIec101Slot& slot = Slot(n);
    const bool giDue = now > slot.LastGi + dev.Interval_opros_100 * rtl::kOneMinute;
    const bool ciDue = dev.Interval_opros_counters_101 > 0 &&
                       now > slot.LastCi + dev.Interval_opros_counters_101 * rtl::kOneMinute;
    if (dev.Interval_opros_address_102 > 0 &&
        now > slot.LastRead + dev.Interval_opros_address_102 * rtl::kOneMinute) {
        ReadFlags.resize(static_cast<std::size_t>(Signals.Count()), 0);
        for (std::int32_t k = 0; k < Signals.Count(); ++k)
            if (Signals.GetTag(k)->KpAddress() == dev.KPAddress2) ReadFlags[static_cast<std::size_t>(k)] = 1;
        slot.LastRead = now;
    }
    if (!slot.GoodFrame || round <= 1) return;
    if (round == kForcedInterrogationRound) slot.GiForced = true;
    if (slot.TxAsduBuf.Holds()) return;
    PAsdu cmd;
    if (slot.GiForced || giDue) {
        BuildInterrogation(dev, cmd);
        Log(rtl::DateTimeToStr(now) + " Опрос КП ");
        slot.LastGi = now;
        slot.GiForced = false;
    } else if (ciDue) {
        BuildCounterInterrogation(dev, cmd);
        Log(rtl::DateTimeToStr(now) + " Опрос счетчиков ");
        slot.LastCi = now;
    } else if (dev.Interval_opros_address_102 > 0) {
        ReadFlags.resize(static_cast<std::size_t>(Signals.Count()), 0);
        for (std::int32_t k = 0; k < Signals.Count(); ++k) {
            const iec::TTagSignal* s = Signals.GetTag(k);
            if (s->KpAddress() != dev.KPAddress2 || !ReadFlags[static_cast<std::size_t>(k)]) continue;
            if (slot.ReadPace <= 5) {
                ++slot.ReadPace;
            } else {
                BuildReadCommand(dev, s->ObjAddress(), cmd);
                Log(rtl::DateTimeToStr(now) + " Опрос адреса " + std::to_string(s->AsduAddress()) + "," +
                    std::to_string(s->ObjAddress()));
                ReadFlags[static_cast<std::size_t>(k)] = 0;
                slot.ReadPace = 0;
            }
            break;
        }
    }
    if (cmd) slot.TxAsduBuf.Put(std::move(cmd));
}

void TIec101Poller::Telecontrol(std::int32_t n, rtl::TDateTime now) {
    TIecDevice& dev = Device(n);
    TIec101Slot& slot = Slot(n);
    std::lock_guard lock(slot.TuLock);
    TTelecontrol& tu = slot.Tu;
    if (tu.TuNew) {
        // Each command starts clear: only its own refusal stops it.
        tu.TuNew = false;
        dev.error_tu = false;
        dev.select_get = false;
        dev.exec_get = false;
    }
    if (tu.TuKind == 1 || tu.TuKind == 3) dev.select_get = true;
    // A periodic request still waiting in the one-place send buffer (class 1 data go first) is
    // not replaced: the command step waits for the buffer, as the periodic requests do. A
    // command not yet sent is replaced by the next one.
    const TIEC_ASDU* waiting = slot.TxAsduBuf.Peek();
    const bool bufferFree =
        waiting == nullptr || waiting->typeCode == kTypeSingleCommand || waiting->typeCode == kTypeDoubleCommand;
    PAsdu cmd;
    if (slot.GoodFrame && tu.Active() && !tu.TuSelectPending && tu.TuExecutePending && dev.select_get) {
        dev.tek_type_tu_t = tu.TuKind;
        if (dev.error_tu) {
            Log(rtl::DateTimeToStr(now) + " Ошибка ТУ " + Addresses(tu));
            Cancel(tu);
            dev.select_get = false;
            return;
        }
        if (bufferFree) {
            if (tu.TuKind == 1 || tu.TuKind == 3) tu.TuStart = now;
            Log(rtl::DateTimeToStr(now) + " Exec ТУ " + Addresses(tu));
            BuildExecuteCommand(dev, tu, cmd);
            tu.TuExecutePending = false;
            dev.select_get = false;
        }
    } else if (bufferFree && slot.GoodFrame && tu.Active() && tu.TuSelectPending) {
        dev.tek_type_tu_t = tu.TuKind;
        dev.select_get = false;
        BuildSelectCommand(dev, tu, cmd);
        tu.TuStart = now;
        Log(rtl::DateTimeToStr(now) + " Иниц ТУ " + Addresses(tu));
        tu.TuSelectPending = false;
        tu.TuExecutePending = true;
        dev.error_tu = false;
    }
    if (cmd) slot.TxAsduBuf.Put(std::move(cmd));
    if (tu.TuAsduAddr != 0 && now - tu.TuStart > kTelecontrolTimeoutSec * rtl::kOneSecond) {
        Log(rtl::DateTimeToStr(now) + " Таймаут ТУ " + Addresses(tu));
        Cancel(tu);
    }
}

}  // namespace tarvik::iec101plug
