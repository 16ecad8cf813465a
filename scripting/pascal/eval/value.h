// Values of the checked language: the types a script and its host exchange.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarvik::pascal {

// TDateTime is a Float by another name. Exception stands for the exception objects that
// handlers bind ("on E: Exception do") and "raise" throws. ConstArray is the "array of const"
// parameter of host functions such as Format: the argument is written "[a, b, ...]" and the
// host gets each element with its own scalar type in `items`.
// Array and Record are the script's structured values; Object a host object or nil.
enum class TType : std::uint8_t { Void, Integer, Float, Boolean, String, Exception, ConstArray, Array, Record, Object };

const char* TypeName(TType type);  // "Integer", "Float", ...

// What structured values and host objects share: a count of the places that hold one. The count
// is not atomic: a run's values never leave its thread.
struct TBox {
    TBox() = default;
    TBox(const TBox&) = delete;
    TBox& operator=(const TBox&) = delete;
    virtual ~TBox() = default;
    int refs = 0;
    // Holders that only keep the box alive (a var argument into it) and do not own its value.
    int pins = 0;
};

// A counted reference to a box.
class TBoxRef {
  public:
    TBoxRef() = default;
    explicit TBoxRef(TBox* box) : box_(box) {
        if (box_ != nullptr) ++box_->refs;
    }
    TBoxRef(const TBoxRef& o) : TBoxRef(o.box_) {}
    TBoxRef(TBoxRef&& o) noexcept : box_(o.box_) { o.box_ = nullptr; }
    TBoxRef& operator=(const TBoxRef& o) {
        TBoxRef copy(o);
        std::swap(box_, copy.box_);
        return *this;
    }
    TBoxRef& operator=(TBoxRef&& o) noexcept {
        std::swap(box_, o.box_);
        return *this;
    }
    ~TBoxRef() {
        if (box_ != nullptr && --box_->refs == 0) delete box_;
    }
    TBox* get() const { return box_; }
    explicit operator bool() const { return box_ != nullptr; }

  private:
    TBox* box_ = nullptr;
};

// A value handed between a script and its host. Booleans are kept in `integer` (0 or 1).
struct TValue {
    TType type = TType::Void;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;
    std::vector<TValue> items;  // ConstArray
    TBoxRef object;             // Object (null: nil), Array, Record

    static TValue Int(std::int64_t v) { return {TType::Integer, v, 0, {}, {}, {}}; }
    static TValue Float(double v) { return {TType::Float, 0, v, {}, {}, {}}; }
    static TValue Bool(bool v) { return {TType::Boolean, v ? 1 : 0, 0, {}, {}, {}}; }
    static TValue Str(std::string v) { return {TType::String, 0, 0, std::move(v), {}, {}}; }
    static TValue Box(TType type, TBoxRef box) { return {type, 0, 0, {}, {}, std::move(box)}; }
    bool boolean() const { return integer != 0; }
};

// The value as a script would print it: IntToStr, FloatToStr, "True"/"False", the text.
std::string ValueToText(const TValue& value);

}  // namespace tarvik::pascal
