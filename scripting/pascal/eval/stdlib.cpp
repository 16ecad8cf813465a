// The standard routines, given to every script through the host function interface.
#include <string.h>

#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"
#include "scripting/pascal/eval/code.h"

namespace tarvik::pascal {

namespace {

using P = THostParam;
constexpr TType I = TType::Integer;
constexpr TType F = TType::Float;
constexpr TType B = TType::Boolean;
constexpr TType S = TType::String;

int ClampInt(std::int64_t v) {
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
}

// Pos in time linear in the lengths (glibc's memmem: two-way search for long needles): a plain
// search takes length x length on texts such as a megabyte of 'a' against half of it and a 'b',
// hours within one call that no budget check can end.
std::int64_t LinearPos(const std::string& sub, const std::string& text) {
    if (sub.empty()) return 0;
    const void* at = memmem(text.data(), text.size(), sub.data(), sub.size());
    if (at == nullptr) return 0;
    const auto bytes = static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
    return rtl::Length(std::string_view(text).substr(0, bytes)) + 1;
}

std::vector<THostFunction> Build() {
    std::vector<THostFunction> f;
    for (const TType t : {S, I, F, B}) {
        f.push_back({"Print", {P{"Value", t}}, TType::Void, [](THostCall& c) {
                         c.run.Write(ValueToText(c.args[0]));
                     }});
        f.push_back({"PrintLn", {P{"Value", t}}, TType::Void, [](THostCall& c) {
                         c.run.Write(ValueToText(c.args[0]));
                         c.run.Write("\n");
                     }});
    }
    f.push_back({"PrintLn", {}, TType::Void, [](THostCall& c) { c.run.Write("\n"); }});
    f.push_back({"IntToStr", {P{"Value", I}}, S, [](THostCall& c) {
                     c.result.text = rtl::IntToStr(c.args[0].integer);
                 }});
    f.push_back({"FloatToStr", {P{"Value", F}}, S, [](THostCall& c) {
                     c.result.text = rtl::FloatToStr(c.args[0].real);
                 }});
    f.push_back({"StrToInt", {P{"S", S}}, I, [](THostCall& c) {
                     if (!rtl::TryStrToInt(c.args[0].text, c.result.integer))
                         throw TConvertError("'" + c.args[0].text + "' is not a valid integer value");
                 }});
    f.push_back({"StrToFloat", {P{"S", S}}, F, [](THostCall& c) {
                     if (!rtl::TryStrToFloat(c.args[0].text, c.result.real))
                         throw TConvertError("'" + c.args[0].text + "' is not a valid floating point value");
                 }});
    f.push_back(
        {"Length", {P{"S", S}}, I, [](THostCall& c) { c.result.integer = rtl::Length(c.args[0].text); }});
    f.push_back({"Copy", {P{"S", S}, P{"Index", I}, P{"Count", I}}, S, [](THostCall& c) {
                     c.result.text =
                         rtl::Copy(c.args[0].text, ClampInt(c.args[1].integer), ClampInt(c.args[2].integer));
                 }});
    f.push_back({"Copy", {P{"S", S}, P{"Index", I}}, S, [](THostCall& c) {
                     c.result.text = rtl::Copy(c.args[0].text, ClampInt(c.args[1].integer), INT32_MAX);
                 }});
    f.push_back({"Pos", {P{"SubStr", S}, P{"S", S}}, I, [](THostCall& c) {
                     c.result.integer = LinearPos(c.args[0].text, c.args[1].text);
                 }});
    f.push_back({"ParamCount", {}, I, [](THostCall& c) {
                     c.result.integer = static_cast<std::int64_t>(c.run.params.size());
                 }});
    // 0-based, as the hosts hand parameters over: ParamStr(0) is the first.
    f.push_back({"ParamStr", {P{"Index", I}}, S, [](THostCall& c) {
                     const std::int64_t k = c.args[0].integer;
                     if (k >= 0 && static_cast<std::size_t>(k) < c.run.params.size())
                         c.result.text = c.run.params[static_cast<std::size_t>(k)];
                 }});
    f.push_back({"Inc", {P{"X", I, true}}, TType::Void, [](THostCall& c) {
                     c.args[0].integer =
                         static_cast<std::int64_t>(static_cast<std::uint64_t>(c.args[0].integer) + 1);
                 }});
    f.push_back({"Inc", {P{"X", I, true}, P{"N", I}}, TType::Void, [](THostCall& c) {
                     c.args[0].integer =
                         static_cast<std::int64_t>(static_cast<std::uint64_t>(c.args[0].integer) +
                                                   static_cast<std::uint64_t>(c.args[1].integer));
                 }});
    f.push_back({"Dec", {P{"X", I, true}}, TType::Void, [](THostCall& c) {
                     c.args[0].integer =
                         static_cast<std::int64_t>(static_cast<std::uint64_t>(c.args[0].integer) - 1);
                 }});
    f.push_back({"Dec", {P{"X", I, true}, P{"N", I}}, TType::Void, [](THostCall& c) {
                     c.args[0].integer =
                         static_cast<std::int64_t>(static_cast<std::uint64_t>(c.args[0].integer) -
                                                   static_cast<std::uint64_t>(c.args[1].integer));
                 }});
    f.push_back(
        {"Trunc", {P{"X", F}}, I, [](THostCall& c) { c.result.integer = rtl::Trunc(c.args[0].real); }});
    f.push_back(
        {"Round", {P{"X", F}}, I, [](THostCall& c) { c.result.integer = rtl::Round(c.args[0].real); }});
    return f;
}

}  // namespace

const std::vector<THostFunction>& StandardRoutines() {
    static const std::vector<THostFunction> routines = Build();
    return routines;
}

}  // namespace tarvik::pascal
