// The shapes of the script's types beyond the scalars: enumerations, static and dynamic arrays,
// records and host classes. A descriptor is made by the compile, owned by its program and never
// changed after; nodes point at the descriptors of the values they handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scripting/pascal/eval/value.h"

namespace tarvik::pascal {

struct THostClass;

struct TTypeDesc {
    enum class TKind : std::uint8_t { Scalar, Enum, StaticArray, DynArray, Record, Class, Nil };
    struct TField {
        std::string name;
        const TTypeDesc* desc = nullptr;
    };

    TKind kind = TKind::Scalar;
    TType type = TType::Void;  // of its values: the scalar, Integer for an enumeration, Array, ...
    std::string name;          // as messages name it
    std::int64_t low = 0;      // static arrays: the index range; enumerations: the values' range
    std::int64_t high = -1;
    const TTypeDesc* elem = nullptr;  // arrays
    std::vector<TField> fields;       // records
    std::vector<std::pair<std::string, std::int64_t>> values;  // enumerations
    const THostClass* cls = nullptr;  // classes

    // Records and static arrays are values: an assignment copies them (on the first write).
    bool IsValueAggregate() const { return kind == TKind::StaticArray || kind == TKind::Record; }
    bool IsAggregate() const { return IsValueAggregate() || kind == TKind::DynArray; }
    std::size_t Count() const {
        return kind == TKind::Record ? fields.size() : static_cast<std::size_t>(high - low + 1);
    }
};

// The descriptor of a scalar type (Integer, Float, Boolean, String, Exception).
const TTypeDesc* ScalarDesc(TType type);

// Two descriptors that stand for the same type: the same one, or arrays of the same shape.
bool SameType(const TTypeDesc* a, const TTypeDesc* b);

}  // namespace tarvik::pascal
