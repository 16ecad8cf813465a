// Values of the checked language: the types a script and its host exchange.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::pascal {

// TDateTime is a Float by another name. Exception stands for the exception objects that
// handlers bind ("on E: Exception do") and "raise" throws. ConstArray is the "array of const"
// parameter of host functions such as Format: the argument is written "[a, b, ...]" and the
// host gets each element with its own scalar type in `items`.
enum class TType : std::uint8_t { Void, Integer, Float, Boolean, String, Exception, ConstArray };

const char* TypeName(TType type);  // "Integer", "Float", ...

// A value handed between a script and its host. Booleans are kept in `integer` (0 or 1).
struct TValue {
    TType type = TType::Void;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;
    std::vector<TValue> items;  // ConstArray

    static TValue Int(std::int64_t v) { return {TType::Integer, v, 0, {}, {}}; }
    static TValue Float(double v) { return {TType::Float, 0, v, {}, {}}; }
    static TValue Bool(bool v) { return {TType::Boolean, v ? 1 : 0, 0, {}, {}}; }
    static TValue Str(std::string v) { return {TType::String, 0, 0, std::move(v), {}}; }
    bool boolean() const { return integer != 0; }
};

// The value as a script would print it: IntToStr, FloatToStr, "True"/"False", the text.
std::string ValueToText(const TValue& value);

}  // namespace tarvik::pascal
