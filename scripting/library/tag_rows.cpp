// The tag and group rows of the catalogue. The reads by number and the group functions are the
// routines that the operators' web server shares; the reads by name go through the tag lookup of
// the formulas, and the writes through the source path, so a value that a script writes is
// handled as one that a device delivered.
#include <exception>
#include <utility>

#include "core/store/store.h"
#include "core/values/source_path.h"
#include "platform/logfile.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"
#include "scripting/library/catalogue.h"
#include "scripting/library/tag_functions.h"
#include "web/operators/tag_functions.h"

namespace tarvik::scripting::library {
namespace {

using T = TLibType;

std::int32_t TagNumber(std::int64_t n) {
    return n >= 1 && n <= core::Store().Total ? static_cast<std::int32_t>(n) : 0;
}
std::int32_t Clamp32(std::int64_t n) {
    return n < -2147483647 ? -2147483647 : n > 2147483647 ? 2147483647 : static_cast<std::int32_t>(n);
}

void WriteTag(const std::string& name, std::int32_t nomer, double value) {
    const std::string text = rtl::FloatToStr(value);
    const rtl::TDateTime now = rtl::Now();
    core::SetNewValueToPeremNomer(name, nomer, text, rtl::StrToFloatDef(text, 0), 0, core::kQualityGood, now, now);
}

void BadQuality(const std::string& name, std::int32_t nomer) {
    const rtl::TDateTime now = rtl::Now();
    core::SetNewValueToPeremNomer(name, nomer, "??", 0, 0, 0, now, now);
}

}  // namespace

std::string GetStrValue(const std::string& name) {
    core::TFind_Val found;
    core::FindValByName(name, found);
    return found.value;
}

double GetFloatValue(const std::string& name) {
    return rtl::StrToFloatDef(GetStrValue(name), 0);
}

std::int32_t GetQualityOfTag(const std::string& name) {
    core::TFind_Val found;
    core::FindValByName(name, found);
    return found.Nomer_Perem > 0 ? found.Quality : 0;
}

std::string GetLastGoodValueStrOfTagByNumber(std::int32_t nom_tag) {
    const core::Tx2* tag = core::Store().TagAt(TagNumber(nom_tag));
    if (!tag || TagNumber(nom_tag) == 0) return {};
    const auto [text, lastGood] =
        tag->ReadValue([](const core::Tx2& t) { return std::pair(t.Text, t.Last_good_value_d); });
    if (!text.empty() && text.find('?') == std::string::npos) return web::CutToDecimals(text, 2);
    return web::CutToDecimals(rtl::FloatToStr(lastGood), 2);
}

void SetNewValue(const std::string& name, double value) {
    core::TFind_Val found;
    core::FindValByName(name, found);
    const core::Tx2* tag = core::Store().TagAt(TagNumber(found.Nomer_Perem));
    if (!tag || found.Nomer_Perem <= 0 || tag->slot != core::kSlotInternal) return;
    WriteTag(tag->perem.Get(), found.Nomer_Perem, value);
}

void SetNewValueToAnyTag(const std::string& name, double value) {
    core::TFind_Val found;
    core::FindValByName(name, found);
    const core::Tx2* tag = core::Store().TagAt(TagNumber(found.Nomer_Perem));
    if (!tag || found.Nomer_Perem <= 0) return;
    WriteTag(tag->perem.Get(), found.Nomer_Perem, value);
}

void SetNewValueByNumber(std::int64_t number, double value, const std::string& logFile) {
    const std::int32_t n = TagNumber(number);
    core::Tx2* tag = core::Store().TagAt(n);
    if (!tag || n == 0 || tag->slot != core::kSlotInternal) return;
    try {
        WriteTag(tag->perem.Get(), n, value);
    } catch (const std::exception& e) {
        plat::LogToFile("Error SetNewValueByNumber " + rtl::IntToStr(n) + "  " + rtl::FloatToStr(value) +
                            "  step=" + rtl::IntToStr(tag->Step_izm.load()) + " " + e.what(),
                        logFile);
    }
}

void SetBadQualityToValue(const std::string& name) {
    core::TFind_Val found;
    core::FindValByName(name, found);
    if (found.Nomer_Perem <= 0) return;
    BadQuality(name, found.Nomer_Perem);
}

void SetBadQualityToValueByNumber(std::int64_t number) {
    const std::int32_t n = TagNumber(number);
    const core::Tx2* tag = core::Store().TagAt(n);
    if (!tag || n == 0) return;
    BadQuality(tag->perem.Get(), n);
}

void AddTagRows(std::vector<TLibFunction>& rows) {
    constexpr std::uint8_t DPL = kEngineDws | kEnginePascalScript | kEngineLua;
    constexpr std::uint8_t DP = kEngineDws | kEnginePascalScript;
    constexpr std::uint8_t D = kEngineDws;
    const auto num = [](const char* n) { return TLibParam{n, T::Integer, false}; };
    const auto str = [](const char* n) { return TLibParam{n, T::String, false}; };
    const auto add = [&rows](std::string name, std::vector<TLibParam> params, T result, std::uint8_t engines,
                             TLibHandler h) {
        rows.push_back({std::move(name), std::move(params), result, engines, std::move(h)});
    };
    const auto n32 = [](const TLibCall& c, std::size_t i) { return Clamp32(c.Int(i)); };

    // Tags
    add("GetStrValue", {str("str1")}, T::String, DPL, [](TLibCall& c) { c.result.text = GetStrValue(c.Str(0)); });
    add("GetFloatValue", {str("name")}, T::Float, DPL, [](TLibCall& c) { c.result.real = GetFloatValue(c.Str(0)); });
    add("GetQualityOfTag", {str("name")}, T::Integer, DP,
        [](TLibCall& c) { c.result.integer = GetQualityOfTag(c.Str(0)); });
    add("GetQualityOfTagByNumber", {num("nom_tag")}, T::Integer, DP,
        [n32](TLibCall& c) { c.result.integer = web::GetQualityOfTagByNumber(n32(c, 0)); });
    add("SetNewValue", {str("name"), {"NewValue", T::Float, false}}, T::None, DPL,
        [](TLibCall& c) { SetNewValue(c.Str(0), c.Float(1)); });
    add("SetNewValueByNumber", {num("Number"), {"NewValue", T::Float, false}}, T::None, DP,
        [](TLibCall& c) { SetNewValueByNumber(c.Int(0), c.Float(1)); });
    add("SetBadQualityToValue", {str("name")}, T::None, DP, [](TLibCall& c) { SetBadQualityToValue(c.Str(0)); });
    add("SetBadQualityToValueByNumber", {num("Number")}, T::None, DP,
        [](TLibCall& c) { SetBadQualityToValueByNumber(c.Int(0)); });
    add("GetAllTagsCount", {}, T::Integer, DP, [](TLibCall& c) { c.result.integer = web::GetAllTagsCount(); });
    add("GetNameTagByNumberRus", {num("nom_tag")}, T::String, DP,
        [n32](TLibCall& c) { c.result.text = web::GetNameTagByNumberRus(n32(c, 0)); });
    add("GetNameTagByNumberEN", {num("nom_tag")}, T::String, DP,
        [n32](TLibCall& c) { c.result.text = web::GetNameTagByNumberEN(n32(c, 0)); });
    add("GetNumberTagByNameEN", {str("name_tag")}, T::Integer, DP,
        [](TLibCall& c) { c.result.integer = web::GetNumberTagByNameEN(c.Str(0)); });
    add("GetTypeTagByNumber", {num("nom_tag")}, T::Integer, DP,
        [n32](TLibCall& c) { c.result.integer = web::GetTypeTagByNumber(n32(c, 0)); });
    add("GetValueStrOfTagByNumber", {num("nom_tag")}, T::String, DP,
        [n32](TLibCall& c) { c.result.text = web::GetValueStrOfTagByNumber(n32(c, 0)); });
    add("GetValueFloatOfTagByNumber", {num("nom_tag")}, T::Float, DP,
        [n32](TLibCall& c) { c.result.real = web::GetValueFloatOfTagByNumber(n32(c, 0)); });
    add("GetLastGoodValueStrOfTagByNumber", {num("nom_tag")}, T::String, DP,
        [n32](TLibCall& c) { c.result.text = GetLastGoodValueStrOfTagByNumber(n32(c, 0)); });
    add("GetValueStrOfTagByNumberDef", {num("nom_tag"), str("DefaultValue")}, T::String, DP,
        [n32](TLibCall& c) { c.result.text = web::GetValueStrOfTagByNumberDef(n32(c, 0), c.Str(1)); });
    add("GetUnitOfMeasureTagByNumber", {num("nom_tag")}, T::String, DP,
        [n32](TLibCall& c) { c.result.text = web::GetUnitOfMeasureTagByNumber(n32(c, 0)); });

    // Groups
    add("GetGroupsCount", {}, T::Integer, DP, [](TLibCall& c) { c.result.integer = web::GetGroupsCount(); });
    add("GetNameGroupRUS", {num("number_group")}, T::String, DP,
        [n32](TLibCall& c) { c.result.text = web::GetNameGroupRUS(n32(c, 0)); });
    add("GetNameGroupEN", {num("number_group")}, T::String, DP,
        [n32](TLibCall& c) { c.result.text = web::GetNameGroupEN(n32(c, 0)); });
    add("GetTagsCountInGroup", {num("number_group")}, T::Integer, DP,
        [n32](TLibCall& c) { c.result.integer = web::GetTagsCountInGroup(n32(c, 0)); });
    add("GetNameTagRUSInGroup", {num("number_group"), num("number_tag_in_group")}, T::String, DP,
        [n32](TLibCall& c) { c.result.text = web::GetNameTagRUSInGroup(n32(c, 0), n32(c, 1)); });
    add("GetNameTagENInGroup", {num("number_group"), num("number_tag_in_group")}, T::String, DP,
        [n32](TLibCall& c) { c.result.text = web::GetNameTagENInGroup(n32(c, 0), n32(c, 1)); });
    add("GetNumberTagInGroup", {num("number_group"), num("nom_tag_in_group")}, T::Integer, DP,
        [n32](TLibCall& c) { c.result.integer = web::GetNumberTagInGroup(n32(c, 0), n32(c, 1)); });
    add("FindNumberGroupByNameRus", {str("name_group")}, T::Integer, DP,
        [](TLibCall& c) { c.result.integer = web::FindNumberGroupByNameRus(c.Str(0)); });
    add("FindNumberGroupbyNameEng", {str("name_group")}, T::Integer, DP,
        [](TLibCall& c) { c.result.integer = web::FindNumberGroupbyNameEng(c.Str(0)); });
    add("GetListGroupsJSON", {}, T::String, D, [](TLibCall& c) { c.result.text = web::GetListGroupsJSON(); });
    add("GetListTagsNamesInGroupsJSONbyNumberAllTypes", {num("number_group")}, T::String, D,
        [n32](TLibCall& c) { c.result.text = web::GetListTagsNamesInGroupsJSONbyNumberAllTypes(n32(c, 0)); });
    add("GetListTagsNamesInGroupsJSONbyNumberDiskret", {num("number_group")}, T::String, D,
        [n32](TLibCall& c) { c.result.text = web::GetListTagsNamesInGroupsJSONbyNumberDiskret(n32(c, 0)); });
    add("GetListTagsNamesInGroupsJSONbyNumberAnalog", {num("number_group")}, T::String, D,
        [n32](TLibCall& c) { c.result.text = web::GetListTagsNamesInGroupsJSONbyNumberAnalog(n32(c, 0)); });
}

}  // namespace tarvik::scripting::library
