/*
 * Reads tag values for scripts and sends new ones into the store. Reads either copy fields inside
 * ReadValue or look the tag up with FindValByName. All writes end in Deliver, which passes text,
 * number and quality on together. The numeric writes first require an internal slot; the bad
 * quality writes do not check the slot.
 */
#include "web/operators/tag_access.h"

#include <exception>

#include "core/store/store.h"
#include "core/values/source_path.h"
#include "platform/logfile.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"
#include "web/operators/tag_functions.h"

namespace tarvik::web {

TTagTexts GetTagTexts(const core::Tx2& tag) {
    return tag.ReadValue([](const core::Tx2& t) { return TTagTexts{t.Rus_name, t.unit_of_measure}; });
}

// The lambda returns a string by value, so the copy is complete before ReadValue ends and no
// reference to the tag's text escapes.
std::string GetDisplayName(const core::Tx2& tag) {
    return tag.ReadValue([](const core::Tx2& t) { return t.Rus_name.empty() ? t.perem.str() : t.Rus_name; });
}

namespace {

constexpr const char* kScriptLog = "log_script.txt";

void Deliver(const std::string& name, std::int32_t nomer, const std::string& text, double value,
             std::int32_t quality) {
    // The clock is read once so that both time arguments are equal.
    const rtl::TDateTime now = rtl::Now();
    core::SetNewValueToPeremNomer(name, nomer, text, value, 0, quality, now, now);
}

}  // namespace

std::string GetStrValue(const std::string& str1) {
    core::TFind_Val found;
    core::FindValByName(str1, found);
    return found.value;
}

double GetFloatValue(const std::string& name) {
    return rtl::StrToFloatDef(GetStrValue(name), 0);
}

std::int32_t GetQualityOfTag(const std::string& name) {
    core::TFind_Val found;
    core::FindValByName(name, found);
    return found.Quality;
}

std::string GetLastGoodValueStrOfTagByNumber(std::int32_t nom_tag) {
    const auto* tag = core::Store().TagAt(nom_tag);
    if (!tag) return {};
    std::string text;
    double last = 0;
    // Text and last good number are taken in one ReadValue, so they belong to the same moment; the
    // formatting happens afterwards on the copies.
    tag->ReadValue([&](const core::Tx2& t) {
        text = t.Text;
        last = t.Last_good_value_d;
    });
    if (!text.empty() && text.find('?') == std::string::npos) return CutToDecimals(text, 2);
    return CutToDecimals(rtl::FloatToStr(last), 2);
}

void SetNewValue(const std::string& name, double NewValue) {
    core::TFind_Val found;
    core::FindValByName(name, found);
    const auto* tag = core::Store().TagAt(found.Nomer_Perem);
    if (!tag || tag->slot != core::kSlotInternal) return;
    const std::string text = rtl::FloatToStr(NewValue);
    // The number is parsed back from the text, so both describe the same value;
    // SetNewValueByNumber passes NewValue itself. Exceptions from here reach the caller.
    Deliver(tag->perem.Get(), found.Nomer_Perem, text, rtl::StrToFloatDef(text, 0), core::kQualityGood);
}

void SetNewValueByNumber(std::int32_t Number, double NewValue) {
    const auto* tag = core::Store().TagAt(Number);
    if (!tag || tag->slot != core::kSlotInternal) return;
    const std::string text = rtl::FloatToStr(NewValue);
    // A std::exception from the delivery is logged and goes no further, so the calling script
    // continues without learning of the failure.
    try {
        Deliver(tag->perem.Get(), Number, text, NewValue, core::kQualityGood);
    } catch (const std::exception& e) {
        // Short date and long time always, also at midnight.
        const rtl::TDateTime now = rtl::Now();
        plat::AppendLogLine(kScriptLog, rtl::DateToStr(now) + " " + rtl::TimeToStr(now) +
                                            " Error SetNewValueByNumber " + rtl::IntToStr(Number) + "  " +
                                            text + "  step=" + rtl::IntToStr(tag->Step_izm.load()) + " " +
                                            e.what());
    }
}

void SetBadQualityToValue(const std::string& name) {
    core::TFind_Val found;
    core::FindValByName(name, found);
    Deliver(name, found.Nomer_Perem, "??", 0, core::kQualityBad);
}

void SetBadQualityToValueByNumber(std::int32_t Number) {
    if (const auto* tag = core::Store().TagAt(Number))
        Deliver(tag->perem.Get(), Number, "??", 0, core::kQualityBad);
}

}  // namespace tarvik::web
