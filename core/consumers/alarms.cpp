/*
 * Turns tag values into alarm state: a pass judges a tag's value, or its moving average, against
 * limits or a discrete text, then raises or clears the tag's slot. Either change also updates the
 * current alarm lines, the ring of recent entries, the tag's colour and, if the settings allow,
 * the events log. Acknowledging drops the need flags and greys tags that are back to normal, but
 * does not end an alarm. gSlotsLock guards slots and lines, gRingLock the ring; a raise or clear
 * takes the ring lock while holding the slot lock, so the reverse order could deadlock.
 */
#include "core/consumers/alarms.h"

#include <atomic>
#include <exception>
#include <shared_mutex>

#include "core/base/start_stop_flags.h"
#include "core/consumers/events_log.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/values/value_consumers.h"
#include "platform/logfile.h"
#include "platform/rtl/numbers.h"

namespace tarvik::core {
namespace {

constexpr char kColorAlarm[] = "#F8D7DA";
constexpr char kColorWarning[] = "#FFF3CD";
constexpr char kColorOther[] = "#D1ECF1";
constexpr char kColorNorm[] = "#D4EDDA";
constexpr char kColorAcknowledged[] = "#E0E0E0";
constexpr double kAverageStepSeconds = 10;

std::mutex gSlotsLock;  // Current_alarms
std::mutex gRingLock;   // Recent_alarms and its counters
std::int32_t gRingSlot = 0;
std::int32_t gRingId = 0;
std::atomic<rtl::TDateTime> gUpdateTime{0};

class TRing final : public TAlarmRing {
  public:
    // The core:: qualifier is needed: the bare name would find this member and recurse without
    // end.
    bool Add_history_alarm(const THistory_Alarms& entry) override { return core::Add_history_alarm(entry); }
};

std::string TwoDecimals(double v) {
    return rtl::FormatFloat("0.00", v);
}

// Null outside 1..Current_alarm_count or past the vector; entry 0 is unused. Loops over the slots
// end on that null. The pointer leads into the vector, so use it with gSlotsLock held.
TAlarms_tek* Slot(std::int32_t s) {
    TStore& store = Store();
    if (s < 1 || s > store.Current_alarm_count || s >= static_cast<std::int32_t>(store.Current_alarms.size()))
        return nullptr;
    return &store.Current_alarms[s];
}

// The line of slot s in the current alarm lines (Alarm_outs1 1..Alarm_out_count); 0 when none.
std::int32_t AlarmLineOf(std::int32_t s) {
    const TStore& store = Store();
    for (std::int32_t n = 1; n <= store.Alarm_out_count; ++n)
        if (store.Alarm_outs1[static_cast<std::size_t>(n)].Nomer_Alarm_All == s) return n;
    return 0;
}

// A raised slot has one current alarm line: a new one goes at the end of the list, a slot raised
// again with another kind keeps its place and takes the new time, kind and text.
void Put_alarm_line(std::int32_t s, const TAlarms_tek& a, const std::string& name) {
    TStore& store = Store();
    std::int32_t n = AlarmLineOf(s);
    if (n == 0) {
        n = ++store.Alarm_out_count;
        // Lines count from 1, so line n needs n + 1 elements.
        if (static_cast<std::int32_t>(store.Alarm_outs1.size()) <= n) store.Alarm_outs1.resize(n + 1);
    }
    TAlarm_Out& line = store.Alarm_outs1[static_cast<std::size_t>(n)];
    line = {};
    line.Name = name;
    line.Nomer_Alarm_All = s;
    line.Date = a.time_b;
    line.Priority = a.importance;
    line.Message_alarm = a.Zagolovok + " " + a.Text;
}

// A slot back to normal leaves the list; the lines after it move up.
void Remove_alarm_line(std::int32_t s) {
    TStore& store = Store();
    const std::int32_t n = AlarmLineOf(s);
    if (n == 0) return;
    auto& lines = store.Alarm_outs1;
    std::move(lines.begin() + n + 1, lines.begin() + store.Alarm_out_count + 1, lines.begin() + n);
    lines[static_cast<std::size_t>(store.Alarm_out_count)] = {};
    --store.Alarm_out_count;
}

// The slot that the alarm update drives for tag n: its Nomer_Alarm. A tag with both limits and an
// alarm class has two slots and drives the second; when Nomer_Alarm names no slot of the tag,
// the last slot of the tag. Called with gSlotsLock held.
TAlarms_tek* SlotOfTag(const Tx2& tag, std::int32_t n) {
    TAlarms_tek* own = Slot(tag.Nomer_Alarm);
    if (own && own->nomer_tx == n) return own;
    own = nullptr;
    for (std::int32_t s = 1; Slot(s); ++s)
        if (Slot(s)->nomer_tx == n) own = Slot(s);
    return own;
}

void SetTagColor(Tx2* tag, const char* color) {
    if (tag) tag->UpdateValue([&](Tx2& t) { t.color_of_out_or_range = color; });
}

const Tdatabase_connection_zeos* FirstArchiveDb() {
    const TStore& store = Store();
    return store.Archive_dbs.empty() ? nullptr : &store.Archive_dbs[0];
}

// Values_loaded keeps alarms found while the saved values are restored out of the log. Only the
// first archive database's switch is consulted.
bool LogAlarmEvents(const Tx2& tag) {
    const Tdatabase_connection_zeos* db = FirstArchiveDb();
    return tag.analog_perem && Values_loaded && ProjectSettings().Archive_enabled && db &&
           db->Log_out_settings;
}

bool LogKvitirEvents() {
    const Tdatabase_connection_zeos* db = FirstArchiveDb();
    return ProjectSettings().Archive_enabled && db && db->Log_kvitir;
}

std::string UserComment(std::int32_t user) {
    const TStore& store = Store();
    if (user < 1 || user > store.User_count || user >= static_cast<std::int32_t>(store.Users.size()))
        return "";
    return store.Users[user].comment;
}

// "1" or "0" as the alarm update reads a discrete value.
bool TextReads(const std::string& text, double v) {
    if (text == "True") return v == 1;
    if (text == "False") return v == 0;
    double d;
    // Text that is no number reads as neither 1 nor 0. It raises nothing, yet an active discrete
    // alarm still clears on it unless the quality is bad.
    return rtl::TryStrToFloat(text, d) && d == v;
}

// The kind of a value against the limits; limits of 0 on one side with a value of 0 raise nothing
// on that side.
std::int32_t LimitKind(double v, const Tx2& t) {
    std::int32_t kind = 0;
    // The outer limit is tested before the inner one, and a value equal to a limit counts as
    // beyond it. With limits 5, 10, 80 and 90, a value of 4 gives 12, 7 gives 13, 85 gives 11 and
    // 90 gives 10.
    if (v <= t.LoLoLevel)
        kind = kAlarmLowerAlarm;
    else if (v <= t.LoLevel)
        kind = kAlarmLowerWarning;
    else if (v >= t.HiHiLevel)
        kind = kAlarmUpperAlarm;
    else if (v >= t.HiLevel)
        kind = kAlarmUpperWarning;
    // Both limits of the side must be 0: with LoLoLevel 0 and LoLevel 5, a value of 0 still gives
    // the lower alarm.
    if (v == 0 && t.LoLoLevel == 0 && t.LoLevel == 0 &&
        (kind == kAlarmLowerAlarm || kind == kAlarmLowerWarning))
        kind = 0;
    if (v == 0 && t.HiHiLevel == 0 && t.HiLevel == 0 &&
        (kind == kAlarmUpperAlarm || kind == kAlarmUpperWarning))
        kind = 0;
    return kind;
}

void StepAverage(Ttx_avg& avg, double value, rtl::TDateTime now) {
    if (!(now > avg.Last_time_recalc + kAverageStepSeconds * rtl::kOneSecond)) return;
    avg.Last_time_recalc = now;
    const std::int32_t count = avg.count_of_points;
    if (count <= 0) return;
    if (static_cast<std::int32_t>(avg.vals.size()) < count + 1) avg.vals.resize(count + 1, 0.0);
    // A count reduced since the last sample can leave the position out of range; restarting at 0
    // keeps the increment below within 1..count.
    if (avg.tek_point < 0 || avg.tek_point >= count) avg.tek_point = 0;
    avg.vals[++avg.tek_point] = value;
    if (avg.tek_point == count) {
        avg.is_full = true;
        avg.tek_point = 0;
    }
    // Entries not yet written hold the 0 from the resize, so an early average is too low: with
    // count 3, samples 6 and 9 give 5, and a third of 12 gives 9. UpdateTag therefore waits for
    // is_full.
    double sum = 0;
    for (std::int32_t k = 1; k <= count; ++k) sum += avg.vals[k];
    avg.avg_val = sum / count;
}

void UpdateTag(std::int32_t n, rtl::TDateTime now) {
    Tx2& t = Store().Tags[n];
    Ttx_avg& avg = t.tx_avg;
    const std::int32_t s = t.Nomer_Alarm;
    if (!avg.is_avg && s <= 0) return;
    // One copy serves the whole step, so average, kind, quality and time are judged from the same
    // reading.
    const TTagValue val = t.GetValue();
    if (avg.is_avg) StepAverage(avg, val.AsFloat, now);
    if (s <= 0) return;

    std::int32_t kind = 0;
    rtl::TDateTime time = val.Source_timestamp1;
    bool bad = false;
    bool active = false;
    std::int32_t activeKind = 0;
    {
        // Released before Raise_alarm or Clear_alarm is called: they lock the same non-recursive
        // mutex.
        std::lock_guard lock(gSlotsLock);
        if (const TAlarms_tek* slot = Slot(s)) {
            active = slot->Now_alarm;
            activeKind = slot->type_alarm_Hi_or_Lo;
        }
    }
    const bool averaged = avg.is_avg && avg.is_full;
    if (t.Is_control_Diapazon) {
        double value = val.AsFloat;
        if (averaged) {
            value = avg.avg_val;
            time = now;
        }
        // Without good quality the kind stays 0 and `bad` blocks the clear below, so the slot
        // keeps its state until a usable reading arrives.
        if (val.Quality == kQualityGood)
            kind = LimitKind(value, t);
        else
            bad = true;
    } else {
        // Reading 0 on an active slot gives kind 1, which leads to the clear below. It cannot
        // raise, as a raise of a kind under 10 needs an inactive slot. Clear_alarm then leaves the
        // value out of the ring text, which it adds for kind 0.
        if (t.importance >= 2 && TextReads(val.Text, 1))
            kind = t.importance;
        else if (t.importance >= 2 && TextReads(val.Text, 0) && active)
            kind = 1;
        bad = val.Quality == kQualityBad;
    }
    // A source time below 4000 counts as missing, and the time of the pass replaces it.
    if (time < 4000) time = now;
    // Only tags with a full average wait. With drebezg.Second at 30, a limit alarm raised at
    // 12:00:00 can change kind or clear from 12:00:30 on.
    const bool holdOffAllows =
        !averaged || now >= avg.Last_time_set_alarm + t.drebezg.Second * rtl::kOneSecond;

    if (kind > 0 && kind < 10 && !active) {
        Raise_alarm(s, kind, t.Rus_name, time, n);
    } else if (kind >= 10 && kind != activeKind && holdOffAllows) {
        // A limit alarm may change kind without a clear between: going from 85 to 95 with limits
        // 80 and 90 turns kind 11 into 10.
        Raise_alarm(s, kind, t.Rus_name, time, n);
        avg.Last_time_set_alarm = now;
    }
    if (!bad && kind <= 1 && active && holdOffAllows) {
        Clear_alarm(s, kind, n, time);
        avg.Last_time_set_alarm = now;
    }
}

std::string KvitirMessage(const char* text, std::int32_t user, const std::string& comment) {
    std::string message = text;
    if (user > 0 && !comment.empty()) message += " (" + comment + ")";
    return message;
}

}  // namespace

void Update_Alarms() {
    const rtl::TDateTime now = rtl::Now();
    gUpdateTime = now;
    TStore& store = Store();
    // Without slots the pass ends here: averages are not stepped and the document is not rebuilt,
    // though the update time has moved on.
    if (store.Current_alarm_count == 0) return;
    // Declared outside the try so that the handlers can log which tag failed. The tags after it
    // are skipped in this pass, but the document is still rebuilt.
    std::int32_t i = 0;
    try {
        for (i = 1; i <= store.Total; ++i) UpdateTag(i, now);
    } catch (const std::exception& e) {
        plat::LogToFile("Ошибка Update_Alarms i=" + rtl::IntToStr(i) + " " + e.what(), "log_service.txt");
    } catch (...) {
        plat::LogToFile("Ошибка Update_Alarms i=" + rtl::IntToStr(i), "log_service.txt");
    }
    Build_alarms_json();
}

void Raise_alarm(std::int32_t s, std::int32_t kind, const std::string& title, rtl::TDateTime time,
                 std::int32_t nomer) {
    std::lock_guard lock(gSlotsLock);
    TAlarms_tek* slot = Slot(s);
    // A repeat of the active kind changes nothing, so time_b keeps the moment the alarm began and
    // the ring gets no duplicate.
    if (!slot || (slot->Now_alarm && slot->importance == kind)) return;
    TAlarms_tek& a = *slot;
    a.In_Norm = false;
    a.importance = kind;
    a.time_b = time;
    a.Zagolovok = title;
    a.color_1 = kColorOther;
    a.type_alarm_Hi_or_Lo = kind;
    switch (kind) {
        case 2:
            a.Text = "Предупреждение", a.color_1 = kColorWarning;
            break;
        case 3:
            a.Text = "Авария", a.color_1 = kColorAlarm;
            break;
        case kAlarmUpperAlarm:
            a.Text = "Верхний аварийный диапазон", a.color_1 = kColorAlarm;
            break;
        case kAlarmUpperWarning:
            a.Text = "Верхний предупредительный диапазон", a.color_1 = kColorWarning;
            break;
        case kAlarmLowerAlarm:
            a.Text = "Нижний аварийный диапазон", a.color_1 = kColorAlarm;
            break;
        case kAlarmLowerWarning:
            a.Text = "Нижний предупредительный диапазон", a.color_1 = kColorWarning;
            break;
        default:
            break;
    }
    a.Now_alarm = true;
    a.Kvitir_need = true;

    Tx2* tag = Store().TagAt(nomer);
    // Comes after the slot fields are set, because the line copies its time, kind and text from
    // them.
    Put_alarm_line(s, a, tag ? tag->perem.Get() : std::string());
    // The tag's reading at this moment, not the average that may have decided the kind.
    const double value = tag ? tag->GetValue().AsFloat : 0;
    THistory_Alarms entry;
    entry.importance = kind;
    entry.Zagolovok = title;
    entry.Color1 = a.color_1;
    entry.type_alarm_Hi_or_Lo = kind;
    entry.New_alarm = true;
    if ((kind == 2 || kind == 3) && tag)
        entry.Text1 = tag->Text1.empty() ? "Включение" : tag->Text1;
    else
        entry.Text1 = a.Text;
    if (kind > 5) entry.Text1 += " (" + TwoDecimals(value) + ") ";
    Add_history_alarm(entry);
    SetTagColor(tag, a.color_1.c_str());
    if (tag && LogAlarmEvents(*tag))
        Add_event_to_events_log(tag->Obj_Rus_Name, tag->Pod_Group, tag->Rus_name, a.time_b,
                                "(" + TwoDecimals(value) + ") " + a.Text, "", kind, 1);
}

void Clear_alarm(std::int32_t s, std::int32_t kind, std::int32_t nomer, rtl::TDateTime time) {
    std::lock_guard lock(gSlotsLock);
    TAlarms_tek* slot = Slot(s);
    if (!slot) return;
    TAlarms_tek& a = *slot;
    // Saved before the slot is zeroed, since the event row reports the kind that has ended.
    const std::int32_t previous = a.importance;
    a.time_e = time;
    a.Text = "Норма";
    a.In_Norm = true;
    a.importance = 0;
    a.Now_alarm = false;
    // A return to normal needs its own acknowledgement; until then the slot stays in the alarm
    // document.
    a.Kvitir_need = true;
    a.color_1 = kColorNorm;
    a.type_alarm_Hi_or_Lo = 0;
    Remove_alarm_line(s);
    Tx2* tag = Store().TagAt(nomer);
    SetTagColor(tag, kColorNorm);

    const double value = tag ? tag->GetValue().AsFloat : 0;
    THistory_Alarms entry;
    const Tx2* slotTag = Store().TagAt(a.nomer_tx);
    entry.Zagolovok = slotTag ? slotTag->Rus_name : "";
    entry.Color1 = kColorNorm;
    entry.New_alarm = false;
    entry.Text1 = "Норма";
    if (tag && tag->diskr_perem) entry.Text1 = tag->Text0.empty() ? "Отключение" : tag->Text0;
    if (tag && tag->analog_perem && kind == 0) entry.Text1 += " (" + TwoDecimals(value) + ") ";
    Add_history_alarm(entry);
    if (tag && LogAlarmEvents(*tag))
        Add_event_to_events_log(tag->Obj_Rus_Name, tag->Pod_Group, tag->Rus_name, a.time_e,
                                a.Text + " (" + TwoDecimals(value) + ") ", "", previous, 0);
}

bool Add_history_alarm(const THistory_Alarms& entry) {
    std::int32_t cls = 0;
    switch (entry.importance) {
        case 0:
            cls = 1;
            break;
        case 1:
            cls = 2;
            break;
        case 2:
            cls = 3;
            break;
        case 3:
            cls = 4;
            break;
        case kAlarmUpperWarning:
        case kAlarmLowerWarning:
            cls = 5;
            break;
        case kAlarmUpperAlarm:
        case kAlarmLowerAlarm:
            cls = 6;
            break;
        default:
            break;
    }
    const TProjectSettings& ps = ProjectSettings();
    // Upper and lower kinds share a class, so 11 and 13 both follow class 5. An importance without
    // a class cannot be switched off. A refused entry uses up neither slot nor id.
    if (cls > 0 && !ps.History_alarm_classes[cls].enabled) return false;
    THistory_Alarms stored = entry;
    stored.timeOut = cls > 0 ? ps.History_alarm_classes[cls].timeOut : kDefaultAlarmTimeOut;
    std::lock_guard lock(gRingLock);
    std::vector<THistory_Alarms>& ring = Store().Recent_alarms;
    if (ring.size() < kRecentAlarmSlots + 1) ring.resize(kRecentAlarmSlots + 1);
    // After 15 entries the next one gets slot 1 and id 16; after 30 it gets slot 1 and id 1. With
    // twice as many ids as slots, an entry has another id than the one it replaces.
    gRingId = gRingId % kRecentAlarmIds + 1;
    gRingSlot = gRingSlot % kRecentAlarmSlots + 1;
    stored.id = gRingId;
    ring[gRingSlot] = std::move(stored);
    return true;
}

void Kvitir_scheme_alarms(std::int32_t scheme, std::int32_t user) {
    // Held to the end because `sh` refers into Schemes. It is taken before gSlotsLock; keep that
    // order.
    std::shared_lock schemesLock(Schemes_lock());  // the page builder publishes tx_a and tx_range_out
    TStore& store = Store();
    if (scheme < 1 || scheme > store.Scheme_count ||
        scheme >= static_cast<std::int32_t>(store.Schemes.size()))
        return;
    const TList_schemes& sh = store.Schemes[scheme];
    const std::string comment = UserComment(user);
    const std::string message = KvitirMessage("Квитирование оператором", user, comment);
    const bool logEvents = LogKvitirEvents();
    for (std::int32_t k = 1; k <= sh.Kol_tx_a && k < static_cast<std::int32_t>(sh.tx_a.size()); ++k) {
        Tx2* tag = store.TagAt(sh.tx_a[k]);
        // Tags with nothing pending are passed over, so repeating the request adds no event rows.
        if (!tag || !tag->Need_kvitir) continue;
        tag->Need_kvitir = false;
        if (logEvents)
            Add_event_to_events_log(tag->Obj_Rus_Name, tag->Pod_Group, tag->Rus_name, rtl::Now(), message,
                                    comment, kKvitirImportance, 0);
    }
    std::lock_guard lock(gSlotsLock);
    for (std::int32_t k = 1;
         k <= sh.Kol_tx_range_out && k < static_cast<std::int32_t>(sh.tx_range_out.size()); ++k) {
        const std::int32_t n = sh.tx_range_out[k];
        Tx2* tag = store.TagAt(n);
        if (!tag) continue;
        tag->Need_kvitir = false;
        if (TAlarms_tek* a = SlotOfTag(*tag, n)) {
            a->Kvitir_need = false;
            // A tag still in alarm keeps its alarm colour; grey is for one already back to normal.
            if (!a->Now_alarm) SetTagColor(tag, kColorAcknowledged);
        }
    }
}

void Kvitir_all_alarms(std::int32_t user) {
    {
        std::lock_guard lock(gSlotsLock);
        for (std::int32_t s = 1; Slot(s); ++s) {
            TAlarms_tek& a = *Slot(s);
            a.Kvitir_need = false;
            if (a.Now_alarm) continue;
            Tx2* tag = Store().TagAt(a.nomer_tx);
            // A tag can have two slots. If this one is normal but the slot driving the tag is in
            // alarm, the tag keeps its alarm colour.
            const TAlarms_tek* own = tag ? SlotOfTag(*tag, a.nomer_tx) : nullptr;
            if (!own || !own->Now_alarm) SetTagColor(tag, kColorAcknowledged);
        }
    }
    if (LogKvitirEvents()) {
        const std::string comment = UserComment(user);
        Add_event_to_events_log("Квитирование", "", "Алармы", rtl::Now(),
                                KvitirMessage("Квитирование алармов", user, comment), comment,
                                kKvitirImportance, 0);
    }
}

std::mutex& Alarm_slots_lock() {
    return gSlotsLock;
}

void Read_recent_alarms(std::vector<THistory_Alarms>& entries, std::int32_t& currentId) {
    std::lock_guard lock(gRingLock);
    entries = Store().Recent_alarms;
    // The ring is empty before the first entry; the resize lets callers index 0..15 regardless.
    entries.resize(kRecentAlarmSlots + 1);
    currentId = gRingId;
}

std::int32_t Current_alarm_id() {
    std::lock_guard lock(gRingLock);
    return gRingId;
}

rtl::TDateTime Alarm_update_time() {
    return gUpdateTime;
}

TAlarmRing& Alarm_ring_consumer() {
    static TRing ring;
    return ring;
}

// Restarts the counters but leaves the ring entries, slots and alarm lines in the store untouched.
void Reset_alarm_state() {
    {
        std::lock_guard lock(gRingLock);
        gRingSlot = 0;
        gRingId = 0;
    }
    gUpdateTime = 0;
    Reset_alarm_document();
}

}  // namespace tarvik::core
