#include "plg/mercury200/merc200_driver.h"

#include <cmath>

#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"

namespace tarvik::plg {
namespace {

// A day less 100 ms: the meter clock is set once a day.
constexpr double kClockPeriod = 1.0 - 0.1 / 86400.0;
constexpr std::uint8_t kCmdProbe = 0x24;
constexpr std::uint8_t kCmdReadClock = 0x21;
constexpr std::uint8_t kCmdSetClock = 0x02;

// The address (its low 32 bits, most significant byte first) and the command.
TBytes Head(std::int64_t address, std::uint8_t command) {
    const auto a = static_cast<std::uint32_t>(address);
    return {static_cast<std::uint8_t>(a >> 24), static_cast<std::uint8_t>(a >> 16), static_cast<std::uint8_t>(a >> 8),
            static_cast<std::uint8_t>(a), command};
}

}  // namespace

TBytes TMerc200Slot::Exchange(TPolling_dev_thread& th, const TBytes& frame) {
    th.SendText(frame);
    TBytes answer = th.ReadText();
    Delete_echo(frame, answer);
    return answer;
}

void TMerc200Slot::DeliverLink(TPolling_dev_thread& th, bool alarm) {
    if (rec_.OutPoint_tag_of_alarm == -1) return;
    th.GlobalNomerOfParam = 0;
    // The link status itself is always good.
    th.Out_To_vezur(false, rec_.OutPoint_tag_of_alarm, 0, alarm ? 1 : 0, alarm ? 1.0 : 0.0);
}

void TMerc200Slot::Deliver(TPolling_dev_thread& th, std::size_t tag, bool bad, double value) {
    if (tag >= rec_.OutPointers.size()) return;
    if (last_.size() < rec_.OutPointers.size()) last_.resize(rec_.OutPointers.size(), 0.0);
    // A bad value keeps the last good one.
    if (bad)
        value = last_[tag];
    else
        last_[tag] = value;
    th.Out_To_vezur(bad, rec_.OutPointers[tag], 10, RoundToInt32(value), value);
}

void TMerc200Slot::Poll(TPolling_dev_thread& th, std::int32_t slot) {
    const TMerc200TagList& cat = Merc200Catalogue();
    std::array<bool, kMerc200LastEntry + 1> filled{};  // entries filled by a group answer in this visit
    bool A = true;
    th.skorost_now = rec_.skorost;
    th.parity_now = rec_.parity;
    th.data_now = 8;
    th.stop_now = 1;
    if (!th.OpenCOMPort() || !th.SetupCOMPort()) {
        DeliverLink(th, true);
        return;
    }
    if (th.ExchangeLog())
        th.AddMessage(TPolling_dev_thread::TimeText() + " : Start polling device  " + rec_.Name + "  " +
                      rtl::IntToStr(slot) + " ");
    th.Timeout_now = rec_.Timeout;
    if (rec_.Povtor_Zapros <= 0) rec_.Povtor_Zapros = 1;
    const std::int32_t lastTry = rec_.Povtor_Zapros;

    // The link probe: only an answer with a right CRC counts.
    for (std::int32_t r = 0; r <= lastTry && !th.Terminated(); ++r) {
        const TBytes answer = Exchange(th, WithCrc(Head(rec_.Adress, kCmdProbe)));
        A = !CheckCRC16_str(answer);
        if (!A) break;
    }
    if (th.Terminated()) return;
    DeliverLink(th, A);
    th.Main_Alarm = A;
    th.Alarm = A;
    if (A != rec_.Last_Alarm)
        th.AddMessage(TPolling_dev_thread::TimeText() + (A ? " : Device communication error " : " : Device communication OK ") +
                      rec_.Name);
    rec_.Last_Alarm = A;

    const auto& numbers = rec_.Numbers_Of_Params_Which_IN_Opros;
    for (std::size_t i = 0; i < numbers.size() && !th.Terminated(); ++i) {
        const std::int32_t n = numbers[i];
        if (n <= 0 || n > cat.Count) continue;
        const TMerc200Params& entry = cat.Merc200Params[static_cast<std::size_t>(n)];
        for (std::int32_t r = 0; r <= lastTry; ++r) {
            if (filled[static_cast<std::size_t>(n)]) break;
            TBytes answer;
            if (!th.Main_Alarm) answer = Exchange(th, Merc200Request(static_cast<std::uint32_t>(rec_.Adress), entry));
            if (th.Terminated()) return;
            th.GlobalNomerOfParam = n;
            std::array<double, 5> E{};
            bool bad = true;
            const double value = DecodeMercury200Answer(answer, n, E, bad);
            th.Alarm = bad;
            if (bad && r != lastTry) continue;
            if (entry.TypeAnswer == kAnswerEnergyGroup) {
                for (std::size_t j = 0; j < numbers.size(); ++j)
                    for (std::size_t k = 0; k < 5; ++k)
                        if (entry.SsilkiNaDrugie[k] == numbers[j]) {
                            Deliver(th, j, bad, E[k]);
                            filled[static_cast<std::size_t>(numbers[j])] = true;
                        }
            } else {
                Deliver(th, i, bad, value);
            }
            break;
        }
    }

    const rtl::TDateTime now = rtl::Now();
    if (rec_.IsSynchrTime && now > rec_.Last_time_syncr_time + kClockPeriod && !th.Terminated()) {
        SetMercury200Time(th);
        rec_.Last_time_syncr_time = now;
    }
    if (th.ExchangeLog())
        th.AddMessage(TPolling_dev_thread::TimeText() + " : Stop polling device  " + rec_.Name + "  " +
                      rtl::IntToStr(slot) + " ");
}

void TMerc200Slot::SetMercury200Time(TPolling_dev_thread& th) {
    const TBytes answer = Exchange(th, WithCrc(Head(rec_.Adress, kCmdReadClock)));
    // The meter's day-of-week byte goes back unchanged.
    const std::uint8_t dayOfWeek = answer.size() >= 12 ? answer[5] : 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    rtl::DecodeDateTime(rtl::Now(), year, month, day, hour, minute, second, msec);
    TBytes frame = Head(rec_.Adress, kCmdSetClock);
    frame.push_back(dayOfWeek);
    for (const int part : {second, minute, hour, day, month, year % 100}) frame.push_back(ByteToBCD(part));
    Exchange(th, WithCrc(frame));
}

std::int32_t TMerc200Driver::SetUpDevice(const TJson& device, std::uint64_t nomer_dev, bool start,
                                         TTagTableBuilder& table) {
    const TMerc200TagList& cat = Merc200Catalogue();
    TMerc200 rec;  // every device starts from the description's defaults
    ReadMercury200Config(device, rec);
    rec.NomerPC = static_cast<std::int32_t>(nomer_dev);

    std::vector<std::string> unknown;
    std::vector<std::int32_t> known;
    for (const std::int32_t n : rec.Numbers_Of_Params_Which_IN_Opros) {
        if (n > cat.Count)
            unknown.push_back(rtl::IntToStr(n));
        else
            known.push_back(n);
    }
    rec.Numbers_Of_Params_Which_IN_Opros = known;
    rec.Kol_Params = static_cast<std::int32_t>(known.size());

    // Started, the device goes on its thread first, so that its tags carry the thread's number.
    TMerc200Slot* slot = nullptr;
    std::int32_t threadNumber = 0;
    if (start) {
        auto owned = std::make_unique<TMerc200Slot>(rec);
        slot = owned.get();
        TPolling_dev_thread& thread = PollThreads().Attach(
            rec.Port, rec.PortTCP, rec.RTU_TCP == 1 ? kModeTcp : kModeSerial, std::move(owned));
        threadNumber = thread.Number_of_Thread;
        for (const std::string& n : unknown)
            thread.AddMessage(TPolling_dev_thread::TimeText() + " : Unknown parameter number " + n + " of device " +
                              rec.Name);
    }
    for (std::int32_t i = 0; i < rec.Kol_Params; ++i) {
        const std::int32_t n = known[static_cast<std::size_t>(i)];
        const TMerc200Params& e = cat.Merc200Params[static_cast<std::size_t>(n)];
        // Bad until the meter has answered.
        const std::int32_t index =
            table.AddTag(PolledDeviceTag(nomer_dev, i, static_cast<std::int32_t>(e.Var_Type), e.Name, e.comment, threadNumber));
        if (slot != nullptr) {
            TMerc200& r = slot->Record();
            r.OutPointers.push_back(index);
            if (n == 0) r.OutPoint_tag_of_alarm = index;
        }
    }
    return static_cast<std::int32_t>(known.size());
}

}  // namespace tarvik::plg
