#include "scripting/library/json_functions.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"

namespace tarvik::scripting::library {
namespace {

using nlohmann::json;

// Texts nested deeper read as no JSON: writing a member back as text recurses once per level.
constexpr int kMaxDepth = 1000;

bool DepthWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// The member, or nothing when the text is no JSON object or lacks it.
std::optional<json> Member(std::string_view text, const std::string& property) {
    if (!DepthWithin(text, kMaxDepth)) return std::nullopt;
    json doc = json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    const auto it = doc.find(property);
    if (it == doc.end()) return std::nullopt;
    return std::move(*it);
}

std::int64_t Truncated(double v) {
    if (!std::isfinite(v)) return 0;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

}  // namespace

std::string GetFromJSONValueString(std::string_view jsonText, const std::string& property) {
    const auto m = Member(jsonText, property);
    if (!m || m->is_null()) return {};
    if (m->is_string()) return m->get<std::string>();
    if (m->is_number_integer()) return m->is_number_unsigned() ? std::to_string(m->get<std::uint64_t>())
                                                              : rtl::IntToStr(m->get<std::int64_t>());
    if (m->is_number_float()) return rtl::FloatToStr(m->get<double>());
    if (m->is_boolean()) return m->get<bool>() ? "true" : "false";
    return m->dump();
}

std::int64_t GetFromJSONValueInteger(std::string_view jsonText, const std::string& property) {
    const auto m = Member(jsonText, property);
    if (!m) return 0;
    if (m->is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(m->get<std::uint64_t>(), INT64_MAX));
    if (m->is_number_integer()) return m->get<std::int64_t>();
    if (m->is_number_float()) return Truncated(m->get<double>());
    if (m->is_boolean()) return m->get<bool>() ? 1 : 0;
    if (m->is_string()) return rtl::StrToInt64Def(rtl::Trim(m->get<std::string>()), 0);
    return 0;
}

bool GetFromJSONValueBoolean(std::string_view jsonText, const std::string& property) {
    const auto m = Member(jsonText, property);
    if (!m) return false;
    if (m->is_boolean()) return m->get<bool>();
    if (m->is_number()) return m->get<double>() != 0;
    if (m->is_string()) return rtl::SameText(rtl::Trim(m->get<std::string>()), "true");
    return false;
}

double GetFromJSONValueDouble(std::string_view jsonText, const std::string& property) {
    const auto m = Member(jsonText, property);
    if (!m) return 0;
    if (m->is_number()) return m->get<double>();
    if (m->is_boolean()) return m->get<bool>() ? 1 : 0;
    if (m->is_string()) return rtl::StrToFloatDef(rtl::Trim(m->get<std::string>()), 0);
    return 0;
}

}  // namespace tarvik::scripting::library
