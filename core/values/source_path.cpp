#include "core/values/source_path.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "core/store/store.h"
#include "core/values/change_handler.h"
#include "core/values/source_path_lock.h"
#include "platform/rtl/numbers.h"

namespace tarvik::core {
namespace {

// Tags whose lock this thread took through a TTagHold.
thread_local std::vector<const Tx2*> tHeldTags;

std::int64_t ThisThreadId() {
    thread_local const std::int64_t id = ::gettid();
    return id;
}

// This thread holds the tag's current lease (not one that another thread took over since).
bool HeldHere(const Tx2& tag) {
    return std::find(tHeldTags.begin(), tHeldTags.end(), &tag) != tHeldTags.end() &&
           tag.section_tx.Owner() == ThisThreadId();
}

void Step(Tx2& tag, std::int32_t step) {
    tag.Step_izm.store(step, std::memory_order_relaxed);
}

// Sets the progress number when the scope ends, also by an exception.
struct TStepAtExit {
    Tx2& tag;
    std::int32_t step;
    ~TStepAtExit() { Step(tag, step); }
};

}  // namespace

void FreeStaleTagLock(Tx2& tag) {
    if (!HeldHere(tag)) tag.section_tx.ForceReleaseIfOlderThan(kLockTakeOverAge);
}

TTagHold::TTagHold(Tx2& tag, rtl::TDateTime takeOverAge) : tag_(tag) {
    if (HeldHere(tag)) {
        nested_ = true;
        return;
    }
    token_ = tag.section_tx.Acquire(takeOverAge);
    tHeldTags.push_back(&tag);
}

TTagHold::~TTagHold() {
    if (nested_) return;
    tHeldTags.erase(std::find(tHeldTags.begin(), tHeldTags.end(), &tag_));
    tag_.section_tx.Release(token_);  // does nothing when the lease was taken over meanwhile
}

bool IsNumberText(const std::string& text) {
    return rtl::StrToFloatDef(text, -12345) != -12345;
}

bool Check_debounce(std::int32_t Nomer, std::string& ValueText) {
    try {
        Tx2& tag = Store().Tags[Nomer];
        Tdrebezg& d = tag.drebezg;
        const rtl::TDateTime now = rtl::Now();
        d.Real_value_TS = static_cast<std::int32_t>(rtl::Round(tag.AsFloat));
        if (now > d.Last_operation_time + d.Second * rtl::kOneSecond) {  // the window starts anew
            d.Last_changed_time_good = now;
            d.Count_of_operation_real = 0;
        }
        if (d.Real_value_TS != d.old_value1 || tag.slot != kSlotInternal) {
            d.Last_operation_time = now;
            ++d.Count_of_operation_real;
        }
        if (d.Count_of_operation_real > d.permiss_Count_of_operation) {
            tag.Quality = kQualityBad;
            ValueText = "??";
            d.value_is_blocked = true;
            return true;
        }
        return false;
    } catch (...) {
        return false;
    }
}

void SetNewValueToPeremNomer(const std::string& Name, std::int32_t Nomer, const std::string& ValueText,
                             double ValueF, std::int32_t X, std::int32_t Quality, rtl::TDateTime SourceTime,
                             rtl::TDateTime ServerTime) {
    (void)ValueF;
    (void)X;
    TStore& store = Store();
    if (Nomer <= 0 || Nomer > store.Total) return;
    Tx2& tag = store.Tags[Nomer];
    Step(tag, 1);
    if (!tag.perem.Equals(Name)) return;

    const std::uint8_t slot = tag.slot;
    const bool staleCheck = slot == kSlotInternal || slot == kSlotModbus || slot == kSlotOpcUaClient;
    const bool takesLock = slot == kSlotInternal || slot == kSlotOpcUaClient;

    // An internal tag stays held from the value to the previous text, so its three holds are
    // taken once: the inner holds below pass through on this thread.
    if (staleCheck) FreeStaleTagLock(tag);
    std::optional<TTagHold> whole;
    if (slot == kSlotInternal) whole.emplace(tag, kLockTakeOverAge);

    // First hold: the value itself, and the test for a change against the previous text.
    bool changed = false;
    {
        std::optional<TTagHold> hold;
        if (takesLock) hold.emplace(tag, kLockTakeOverAge);
        changed = tag.UpdateValue([&](Tx2& t) {
            t.is_set_val = true;
            Step(t, 2);
            if (t.drebezg.is_control_drebezg) t.drebezg.old_value1 = static_cast<std::int32_t>(rtl::Round(t.AsFloat));
            // The number of the text, read once (0 when it is none).
            double number = 0;
            if (t.Block_val) {
                t.Text = rtl::FloatToStr(t.Value_Blocked);
                number = rtl::StrToFloatDef(t.Text, 0);
            } else {
                t.Text = ValueText == "True" ? "1" : ValueText == "False" ? "0" : ValueText;
                if (rtl::TryStrToFloat(t.Text, number)) {
                    t.AsFloat = number;
                    t.Quality = kQualityGood;
                } else {
                    t.Quality = kQualityBad;
                }
            }
            // A text with a negative exponent keeps its value (it is not forced to "0").
            Step(t, 3);
            Step(t, 4);
            if (store.Prev_texts[Nomer] == t.Text) return false;
            if (Quality > 0) {
                t.Server_timestamp1 = ServerTime;
                t.Source_timestamp1 = SourceTime;
            }
            Step(t, 5);
            if (ValueText.find('?') == std::string::npos) t.Last_good_value_d = number;
            return true;
        });
    }
    if (!changed) return;

    // Second hold (internal tags): the change handler.
    Step(tag, 990);
    {
        const bool debounce = tag.drebezg.is_control_drebezg;
        TStepAtExit atExit{tag, debounce ? 994 : 993};
        std::optional<TTagHold> hold;
        if (slot == kSlotInternal) hold.emplace(tag, kLockTakeOverAge);
        std::string newText, oldText;
        tag.UpdateValue([&](Tx2& t) {
            std::string held = ValueText;
            if (debounce && Check_debounce(Nomer, held)) t.Text = held;
            newText = t.Text;
            oldText = store.Prev_texts[Nomer];
        });
        Izmen_perem_m(Name, Nomer, newText, oldText, tag.Script);
        Step(tag, debounce ? 991 : 992);
    }

    // Third hold: the text just handled becomes the previous text.
    Step(tag, 1000);
    {
        TStepAtExit atExit{tag, 1004};
        if (staleCheck) FreeStaleTagLock(tag);
        Step(tag, 1001);
        std::optional<TTagHold> hold;
        if (takesLock) hold.emplace(tag, kLockTakeOverAge);
        Step(tag, 1002);
        tag.UpdateValue([&](Tx2& t) { store.Prev_texts[Nomer] = t.Text; });
        Step(tag, 1003);
    }
}

void FindValByName(const std::string& Name, TFind_Val& Result) {
    Result.value.clear();
    if (Name == "Всегда" || Name == "всегда") {
        Result.value = "1";
        return;
    }
    if (Name == "Value" || Name == "value" || Name == "Текущая_переменная" || Name == "текущая_переменная") {
        Result.value = Value_context().current;
        return;
    }
    if (Name == "Value_Old" || Name == "value_old" || Name == "Тек_пер_стар_зн-е" || Name == "тек_пер_стар_зн-е") {
        Result.value = Value_context().old;
        return;
    }
    const std::int32_t n = FindTagNomer(Name);
    if (n <= 0) {
        Result.flag = 1;
        return;
    }
    std::string text;
    std::uint8_t quality = 0;
    Store().Tags[n].ReadValue([&](const Tx2& t) {
        text = t.Text;
        quality = t.Quality;
    });
    // The answer is normalised; the tag keeps its own text.
    if (text == "True") text = "1";
    else if (text == "False") text = "0";
    else if (text == "??" || text == "???" || text.empty()) text = "NULL";
    Result.value = text;
    Result.flag = IsNumberText(text) ? 0 : 1;
    Result.Nomer_Perem = n;
    Result.Quality = quality;
}

}  // namespace tarvik::core
