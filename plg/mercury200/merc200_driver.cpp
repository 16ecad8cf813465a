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

void TMerc200Slot::Poll(TPolling_dev_thread& th, std::int32_t slot) {
    const TMerc200TagList& cat = Merc200Catalogue();
    std::array<bool, kMerc200LastEntry + 1> filled{};  // entries filled by a group answer in this visit
    bool A = true;
    if (!OpenLine(th, rec_.skorost, rec_.parity, rec_.OutPoint_tag_of_alarm)) return;
    LogVisit(th, true, rec_.Name, slot);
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
    DeliverLink(th, rec_.OutPoint_tag_of_alarm, A);
    th.Main_Alarm = A;
    th.Alarm = A;
    NoteLinkChange(th, A, rec_.Last_Alarm, rec_.Name);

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
                            DeliverValue(th, rec_.OutPointers, j, bad, E[k]);
                            filled[static_cast<std::size_t>(numbers[j])] = true;
                        }
            } else {
                DeliverValue(th, rec_.OutPointers, i, bad, value);
            }
            break;
        }
    }

    const rtl::TDateTime now = rtl::Now();
    if (rec_.IsSynchrTime && now > rec_.Last_time_syncr_time + kClockPeriod && !th.Terminated()) {
        SetMercury200Time(th);
        rec_.Last_time_syncr_time = now;
    }
    LogVisit(th, false, rec_.Name, slot);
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
    const auto& cat = Merc200Catalogue();
    TMerc200 rec;  // every device starts from the description's defaults
    ReadMercury200Config(device, rec);
    return SetUpMeter<TMerc200Slot>(rec, cat.Count, cat.Merc200Params, nomer_dev, start, table);
}

}  // namespace tarvik::plg
