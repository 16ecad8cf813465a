#include "configurator/model/test_poll.h"

#include <algorithm>

#include "links/register_values.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"

namespace tarvik::conf {

using modbus::TGroupReadResult;

namespace {

constexpr std::int32_t kBadFromSlot = 1, kBadToSlot = 14999;  // slots marked bad at the start
constexpr std::uint16_t kVarBoolean = 11, kVarDouble = 5;
// Reads of one poll thread that may wait for the main thread before the thread waits; the
// period in which the main thread gathers the reads of every thread.
constexpr std::size_t kReadsInFlight = 512;
constexpr std::chrono::milliseconds kGatherReads{5};

const char* const kNoAnswer = "нет ответа";
const char* const kNoWord = "нет данных в ответе";

bool Decoded(std::int32_t kind) { return kind == 0 || kind == 1 || kind == 3 || kind == 4 || kind == 5; }

}  // namespace

TTestPoll::TTestPoll(modbus::TModbusTables& t) : t_(t), polling_(t) {}

TTestPoll::~TTestPoll() { Stop_Polling(); }

void TTestPoll::Start_Polling(plat::TMainLoop& loop, modbus::TPollHost& host, std::string& errors) {
    Stop_Polling();
    t_.Opros_is_Work = true;
    handOver_ = std::make_unique<modbus::THandOverQueue>(loop, kReadsInFlight, kGatherReads);
    polling_.Start_Polling(errors, [this, &host](std::vector<TGroupReadResult>&& visit) {
        const std::int32_t j = visit.front().Number_of_Thread;
        const std::size_t reads = visit.size();
        const auto& thread = polling_.Thread(j);
        return handOver_->Post(
            j, [&host, visit = std::move(visit)] { for (const TGroupReadResult& r : visit) host.Out_To_OPC_ce6850(r, {}); },
            reads, [&thread] { return thread.Terminated(); });
    });
    // The threads' reads wait for this thread, which fills the slots' records meanwhile.
    values_.assign(t_.Indent.size(), 0);
    for (std::int32_t s = kBadFromSlot; s <= kBadToSlot && static_cast<std::size_t>(s) < t_.Indent.size(); ++s)
        t_.Indent[static_cast<std::size_t>(s)].Quality = 1;
    for (std::int32_t d = 1; d <= t_.Kol_ModBus_dev; ++d) {
        const modbus::TModBus_dev& dev = t_.ModBus_dev[static_cast<std::size_t>(d)];
        if (static_cast<std::size_t>(dev.Poz_Alarm) < t_.Indent.size())
            t_.Indent[static_cast<std::size_t>(dev.Poz_Alarm)].Name = dev.Name + ".Alarm";
        for (std::int32_t g = 1; g <= dev.Kol_Groups_REG_MB; ++g) {
            const modbus::TREG_MB& group = dev.Group_of_REG[static_cast<std::size_t>(g)];
            for (std::int32_t i = 1; i <= group.Kol_TagS; ++i) {
                const modbus::TTAG_REG& reg = group.TagS[i];
                modbus::TIndent& slot = t_.Indent[static_cast<std::size_t>(reg.Nomer_IN_Values)];
                slot.Name = dev.Name + "." + reg.Name_Tag;
                slot.vtDataType = group.Type_OF_REG == 3 || group.Type_OF_REG == 4 ? kVarDouble : kVarBoolean;
            }
        }
    }
}

void TTestPoll::Stop_Polling() {
    t_.Opros_is_Work = false;
    polling_.Stop_Polling();
    handOver_.reset();  // what the stopped threads handed over is not taken
}

void TTestPoll::SetSlot(std::int32_t slot, double value, std::int32_t quality) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= t_.Indent.size()) return;
    if (values_.size() < t_.Indent.size()) values_.resize(t_.Indent.size());  // the numbering grew them
    values_[static_cast<std::size_t>(slot)] = value;
    modbus::TIndent& s = t_.Indent[static_cast<std::size_t>(slot)];
    s.Quality = quality;
    s.Stamp_DateTime = rtl::Now();
}

double TTestPoll::Value(std::int32_t slot) const {
    return slot >= 0 && static_cast<std::size_t>(slot) < values_.size() ? values_[static_cast<std::size_t>(slot)] : 0;
}

std::int32_t TTestPoll::Quality(std::int32_t slot) const {
    return slot >= 0 && static_cast<std::size_t>(slot) < t_.Indent.size() ? t_.Indent[static_cast<std::size_t>(slot)].Quality
                                                                          : 1;
}

bool TTestPoll::Sending() const { return t_.Use_Reserv.load(); }

void TTestPoll::AppendReserv(const std::string& text) {
    std::lock_guard lock(reservLock_);
    reservText_ += text;
}

std::string TTestPoll::TakeReservText() {
    std::lock_guard lock(reservLock_);
    std::string text;
    text.swap(reservText_);
    return text;
}

void TTestPoll::SepamNew() { AppendReserv("#SEPAMNEW#\r\n"); }

std::string TTestPoll::ReservLine(std::int32_t slot) const {
    const modbus::TIndent& s = t_.Indent[static_cast<std::size_t>(slot)];
    return std::to_string(slot) + "," + rtl::FloatToStr(Value(slot)) + "," + std::to_string(s.Quality) + "," +
           rtl::FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", s.Stamp_DateTime) + "," + s.Name + "\r\n";
}

bool TTestPoll::Take(const TGroupReadResult& read) {
    if (t_.Use_Reserv && t_.Role_reserv == 1 && t_.Main_server_is_Work_m) return false;
    const std::int32_t d = read.NomerPC, g = read.Tekush_Nomer_REGISTRA_MB;
    if (d < 1 || d > t_.Kol_ModBus_dev) return false;
    modbus::TModBus_dev& dev = t_.ModBus_dev[static_cast<std::size_t>(d)];
    if (g < 1 || g > dev.Kol_Groups_REG_MB) return false;
    const modbus::TREG_MB& group = dev.Group_of_REG[static_cast<std::size_t>(g)];
    if (group.Kol_TagS < 1) return false;
    // What the slots held, to tell the partner only what changed.
    struct TBefore {
        double value;
        std::int32_t quality;
    };
    std::vector<TBefore> before;
    const bool sending = Sending();
    if (sending)
        for (std::int32_t i = 1; i <= group.Kol_TagS; ++i) {
            const std::int32_t s = group.TagS[i].Nomer_IN_Values;
            before.push_back({Value(s), Quality(s)});
        }
    Reg_TO_Tags(d, g, read);
    ++reads_;
    const double alarmBefore = Value(dev.Poz_Alarm);
    const std::int32_t alarmQualityBefore = Quality(dev.Poz_Alarm);
    SetSlot(dev.Poz_Alarm, read.General_Alarm ? 1.0 : 0.0, 0);
    if (!sending) return true;
    std::string lines;
    if (alarmBefore != Value(dev.Poz_Alarm) || alarmQualityBefore != Quality(dev.Poz_Alarm)) lines += ReservLine(dev.Poz_Alarm);
    for (std::int32_t i = 1; i <= group.Kol_TagS; ++i) {
        const std::int32_t s = group.TagS[i].Nomer_IN_Values;
        const TBefore& b = before[static_cast<std::size_t>(i - 1)];
        if (b.value != Value(s) || b.quality != Quality(s)) lines += ReservLine(s);
    }
    if (!lines.empty()) AppendReserv(lines);
    return true;
}

void TTestPoll::Reg_TO_Tags(std::int32_t d, std::int32_t g, const TGroupReadResult& read) {
    modbus::TREG_MB& group = t_.ModBus_dev[static_cast<std::size_t>(d)].Group_of_REG[static_cast<std::size_t>(g)];
    const std::int32_t kind = group.Type_OF_REG;
    if (!Decoded(kind)) return;
    for (std::int32_t i = 1; i <= group.Kol_TagS; ++i) {
        modbus::TTAG_REG& reg = group.TagS[i];
        const links::TTagWords words = links::TagWords(group, reg, read);
        if (!words.in) continue;
        const bool registers = kind == 3 || kind == 4;
        if (registers && reg.Mnogitel == 0) reg.Mnogitel = 1;
        const std::int32_t s = reg.Nomer_IN_Values;
        if (words.good) {
            reg.Value = links::TagValue(kind, reg, words, reg.Value);
            SetSlot(s, registers ? reg.Value * reg.Mnogitel + reg.Smeshenie : reg.Value, 0);
        } else {
            SetSlot(s, Value(s), 1);  // the previous value stays
        }
        // The engine names only the device's exception answers; a silent failure is named here.
        reg.Nomer_Error_r = !words.good && read.Nomer_Error.empty()
                                ? (read.Tekush_Alarm ? kNoAnswer : kNoWord)
                                : read.Nomer_Error;
    }
}

std::vector<TTagState> TTestPoll::TagStates(std::int32_t d) const {
    std::vector<TTagState> rows;
    if (d < 1 || d > t_.Kol_ModBus_dev) return rows;
    const modbus::TModBus_dev& dev = t_.ModBus_dev[static_cast<std::size_t>(d)];
    for (std::int32_t g = 1; g <= dev.Kol_Groups_REG_MB; ++g) {
        const modbus::TREG_MB& group = dev.Group_of_REG[static_cast<std::size_t>(g)];
        for (std::int32_t i = 1; i <= std::min(group.Kol_TagS, modbus::kMaxTagsInGroup); ++i) {
            const modbus::TTAG_REG& reg = group.TagS[i];
            rows.push_back({rtl::FloatToStr(Value(reg.Nomer_IN_Values)), Quality(reg.Nomer_IN_Values) != 0 ? "Bad" : "Good",
                            reg.Nomer_Error_r});
        }
    }
    return rows;
}

void TTestPoll::TakeQueuedWrite() {
    if (t_.Opros_is_Work) t_.Writes.MoveOldestToSlot(true);
}

bool TTestPoll::Write_From_reserv(std::int32_t slot, double value, std::uint16_t dataType) {
    if (slot < 1 || static_cast<std::size_t>(slot) >= t_.Sootv_Tag_REG.size()) return false;
    const modbus::TSootv_Tag_REG& map = t_.Sootv_Tag_REG[static_cast<std::size_t>(slot)];
    // A slot that no register tag owns has no group: there is nothing to write.
    if (map.Nomer_Group == 0 || map.Nomer_dev == 0) return false;
    modbus::TBuferWrite w;
    w.Nomer_dev_WRITE = map.Nomer_dev;
    w.Type_REG_WRITE = map.Type_OF_REG;
    w.NOMER_REG_WRITE = map.Nomer_Regist;
    w.nomer_Group_of_REG = map.Nomer_Group;
    w.Type_REG_4XXXX_WRITE = map.Type_4xxx;
    w.Rasp_Word_r = map.Rasp_WORDS_r;
    w.VALUE_TO_WRITE = dataType == kVarBoolean ? (value == 1 ? 1.0 : 0.0) : value;
    if (!t_.Writes.Put(w)) return false;
    if (static_cast<std::size_t>(slot) < values_.size()) values_[static_cast<std::size_t>(slot)] = value;
    return true;
}

}  // namespace tarvik::conf
