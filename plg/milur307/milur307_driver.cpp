#include "plg/milur307/milur307_driver.h"

#include <algorithm>
#include <cmath>

#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"

namespace tarvik::plg {
namespace {

// A day less 100 ms: the meter clock is checked once a day.
constexpr double kClockPeriod = 1.0 - 0.1 / 86400.0;
// A meter clock within this much of the computer's is left alone.
constexpr double kClockTolerance = 10.0 / 86400.0;

}  // namespace

bool TMilurSlot::Exchange(TPolling_dev_thread& th, const TBytes& frame, std::size_t echoed, TBytes& answer,
                          std::size_t hidden) {
    th.SendText(frame, hidden ? kMilurPasswordAt : 0, hidden);
    answer = th.ReadText();
    if (answer.size() < echoed || !CheckMilurAnswer(answer)) return false;
    return std::equal(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(echoed), answer.begin());
}

bool TMilurSlot::Login(TPolling_dev_thread& th) {
    // Only the meter's own answer to the login counts: its address, the login code, a right CRC.
    const TBytes frame = MilurLoginFrame(rec_.Adress, rec_.access_u, rec_.passwod_arr);
    for (std::int32_t r = 0; r <= rec_.Povtor_Zapros && !th.Terminated(); ++r) {
        TBytes answer;
        if (Exchange(th, frame, 2, answer, kMilurPasswordSize + 2)) return true;
    }
    return false;
}

void TMilurSlot::Poll(TPolling_dev_thread& th, std::int32_t slot) {
    const TMilur305TagList& cat = MilurCatalogue();
    th.Alarm = true;
    if (!OpenLine(th, rec_.skorost, rec_.parity, rec_.OutPoint_tag_of_alarm)) return;
    LogVisit(th, true, rec_.Name, slot);
    th.Timeout_now = rec_.Timeout;
    if (rec_.Povtor_Zapros < 1) rec_.Povtor_Zapros = 1;
    const std::int32_t lastTry = rec_.Povtor_Zapros;

    const bool alarm = !Login(th);
    if (th.Terminated()) return;
    th.Alarm = alarm;
    th.Main_Alarm = alarm;
    DeliverLink(th, rec_.OutPoint_tag_of_alarm, alarm);
    NoteLinkChange(th, alarm, rec_.Last_Alarm, rec_.Name);

    const auto& numbers = rec_.Numbers_Of_Params_Which_IN_Opros;
    for (std::size_t i = 0; i < numbers.size() && !th.Terminated(); ++i) {
        const std::int32_t n = numbers[i];
        if (n <= 0 || n > cat.Count) continue;
        const TMilurParams& entry = cat.Milur305_Params[static_cast<std::size_t>(n)];
        const TBytes frame = MilurReadFrame(rec_.Adress, entry.kod2);
        for (std::int32_t r = 0; r <= lastTry; ++r) {
            bool bad = true;
            double value = 0;
            // While the login fails nothing is asked: every value is bad.
            if (!th.Main_Alarm) {
                TBytes answer;
                if (Exchange(th, frame, 3, answer))
                    value = DecodeMilurValue(answer, entry.Count_byte_response, entry.BCB32, entry.kod2,
                                             rec_.Razmernost_energy, bad);
            }
            if (th.Terminated()) return;
            th.Alarm = bad;
            th.GlobalNomerOfParam = n;
            if (bad && r != lastTry) continue;
            DeliverValue(th, rec_.OutPointers, i, bad, value);
            break;
        }
    }

    const rtl::TDateTime now = rtl::Now();
    if (!th.Main_Alarm && rec_.IsSynchrTime && now > rec_.Last_time_syncr_time + kClockPeriod &&
        !th.Terminated()) {
        rec_.Must_sync_Time = true;
        SyncMilurClock(th);
        rec_.Must_sync_Time = false;
        rec_.Last_time_syncr_time = now;
    }
}

void TMilurSlot::SyncMilurClock(TPolling_dev_thread& th) {
    TBytes answer;
    rtl::TDateTime meterTime = 0;
    const bool good = Exchange(th, MilurReadFrame(rec_.Adress, kMilurParamClock), 3, answer);
    if (!good || answer.size() < kMilurClockAnswerMin) {
        th.Alarm = true;
        return;
    }
    const rtl::TDateTime now = rtl::Now();
    // A clock whose fields name no date is wrong too.
    if (MilurClockTime(answer, meterTime) && std::fabs(meterTime - now) <= kClockTolerance) return;
    th.SendText(MilurSetClockFrame(rec_.Adress, now));
    th.ReadText();
}

std::int32_t TMilur307Driver::SetUpDevice(const TJson& device, std::uint64_t nomer_dev, bool start,
                                          TTagTableBuilder& table) {
    const auto& cat = MilurCatalogue();
    TMilur rec;  // every device starts from the description's defaults
    ReadMilurConfig(device, rec);
    // A refused password text is told once, when the meter goes on its thread.
    const std::string line = rec.BadPasswordText ? " : Пароль устройства " + rec.Name +
                                                       " не из шести шестнадцатеричных байт, оставлен прежний"
                                                 : "";
    return SetUpMeter<TMilurSlot>(rec, cat.Count, cat.Milur305_Params, nomer_dev, start, table, line);
}

}  // namespace tarvik::plg
