// The nodes of structured values: reading and writing the parts of arrays, records and strings,
// the array routines (Length, High, SetLength) and the constructors of typed constants.
//
// Records and static arrays are values, shared between the places that hold them until one
// writes: a write through a place first makes the aggregate its own (copy on write). Dynamic
// arrays are references, as in Delphi: all places that hold one see its writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scripting/pascal/eval/nodes.h"

namespace tarvik::pascal {

// The aggregate of `slot` made its own, for a write: created with default values when the slot
// holds none, copied when other places share it.
TAggregate* Unique(TSlot& slot, const TTypeDesc& desc);
// An aggregate of `count` default parts.
TBoxRef NewAggregate(std::size_t count);
// The default part that a record or static array without an aggregate yet reads.
const TSlot& DefaultSlot();

// A value aggregate read to be stored elsewhere: itself, or a copy when a var parameter points
// into it (or into a part of it), so the writes through that parameter stay its own.
TBoxRef Detached(TBoxRef box, const TTypeDesc* desc);

// One step from a structured value into a part: a record's field or an array's element.
struct TStep {
    const TTypeDesc* container = nullptr;
    int field = 0;                     // records
    const TExprCode* index = nullptr;  // arrays
    TPos pos;

    // The slot number of `index` in an aggregate of `size` parts; an ERangeError outside.
    std::size_t SlotOf(TRun& r, std::int64_t i, std::size_t size) const;
};

// A part read from a structured value given by `object`.
struct TPartLoad final : TExprCode {
    const TExprCode* object = nullptr;
    TStep step;

    const TSlot& Get(TRun& r, TBoxRef& keep) const;
    std::int64_t Int(TRun& r) const override {
        TBoxRef keep;
        return Get(r, keep).i;
    }
    double Float(TRun& r) const override {
        TBoxRef keep;
        return Get(r, keep).f;
    }
    std::string Str(TRun& r) const override {
        TBoxRef keep;
        const std::string& s = Get(r, keep).s;
        r.Charge(s.size());
        return s;
    }
    TBoxRef Box(TRun& r) const override {
        TBoxRef keep;
        return Detached(Get(r, keep).box, desc);
    }
};

// A pinned reference: keeps a box alive without counting as one of the places that own it.
class TPin {
  public:
    TPin() = default;
    explicit TPin(TBoxRef box) : box_(std::move(box)) {
        if (box_) ++box_.get()->pins;
    }
    TPin(TPin&& o) noexcept : box_(std::move(o.box_)) {}
    TPin(const TPin&) = delete;
    TPin& operator=(const TPin&) = delete;
    TPin& operator=(TPin&&) = delete;
    ~TPin() {
        if (box_) --box_.get()->pins;
    }

  private:
    TBoxRef box_;
};

// A place for a write: a variable and the steps from it into its parts. The indexes are taken
// before any aggregate is touched, so a call among them cannot move what the place points into.
struct TPath {
    TPlace base;
    std::vector<TStep> steps;

    // `pins` (when given) gets every aggregate the place goes through, pinned, so the place stays
    // valid while a routine writes through it.
    TSlot& At(TRun& r, std::vector<TPin>* pins = nullptr) const;
};



// "a[i] := v", "r.f := v", "a[i].f[j] := v"; also a whole aggregate to a plain variable.
template <TType T>
struct TAssignPart final : TStmtCode {
    TPath path;
    const TExprCode* value = nullptr;
    TFlow Exec(TRun& r) const override {
        if constexpr (T == TType::Float) {
            const double v = value->Float(r);
            path.At(r).f = v;
        } else if constexpr (T == TType::String) {
            std::string v = value->Str(r);
            path.At(r).s = std::move(v);
        } else if constexpr (T == TType::Array || T == TType::Record || T == TType::Object) {
            TBoxRef v = value->Box(r);
            path.At(r).box = std::move(v);
        } else {
            const std::int64_t v = value->Int(r);
            path.At(r).i = v;
        }
        return TFlow::Next;
    }
};

// "s[i]": one character of a string (dws: a UTF-16 code unit); an ERangeError outside 1..Length.
struct TCharLoad final : TExprCode {
    bool bytes = false;  // ps: a byte
    const TExprCode* text = nullptr;
    const TExprCode* index = nullptr;
    std::string Str(TRun& r) const override;
};

// "s[i] := c" where `path` is the string's place.
struct TCharStore final : TStmtCode {
    bool bytes = false;
    TPath path;
    const TExprCode* index = nullptr;
    const TExprCode* value = nullptr;
    TFlow Exec(TRun& r) const override;
};

// Length, High and Low of an array value (static arrays fold to constants instead).
enum class TArrayBound : std::uint8_t { Length, High };
template <TArrayBound B>
struct TDynBound final : TExprCode {
    const TExprCode* array = nullptr;
    std::int64_t Int(TRun& r) const override {
        const TBoxRef box = array->Box(r);
        const auto n = box ? static_cast<std::int64_t>(static_cast<TAggregate*>(box.get())->slots.size()) : 0;
        return B == TArrayBound::Length ? n : n - 1;
    }
};

// "SetLength(a, n)" on a dynamic array or a string; a negative count is an ERangeError.
struct TSetLength final : TStmtCode {
    bool bytes = false;  // ps strings
    TPath path;
    const TTypeDesc* desc = nullptr;  // the dynamic array; null for a string
    const TExprCode* count = nullptr;
    TFlow Exec(TRun& r) const override;
};

// A new aggregate from its parts in order: "(1, 2, 3)", "(X: 1; Y: 2)", "[1, 2, 3]".
struct TAggregateCtor final : TExprCode {
    std::vector<const TExprCode*> items;  // null: the default of that part
    TBoxRef Box(TRun& r) const override;
};

// A static array handed to a parameter "array of T": a dynamic array of its elements, from 0.
struct TStaticToDynamic final : TExprCode {
    const TExprCode* a = nullptr;
    std::size_t count = 0;
    TBoxRef Box(TRun& r) const override;
};

// The dws dialect's methods of dynamic arrays that change them: "a.Add(x)", "a.Insert(i, x)",
// "a.Delete(i[, n])", "a.Clear". Arrays are references: every holder sees the change. The store
// is changed in place unless a var argument points into it; then the array gets a new one.
struct TArrayChange final : TStmtCode {
    enum class TOp : std::uint8_t { Add, Insert, Delete, Clear };
    TOp op = TOp::Add;
    TPath path;
    const TExprCode* index = nullptr;  // Insert, Delete
    const TExprCode* count = nullptr;  // Delete; null: 1
    const TExprCode* value = nullptr;  // Add, Insert
    TFlow Exec(TRun& r) const override;
};

// "a.IndexOf(x)": the first index of a scalar value, -1 when absent.
struct TArrayIndexOf final : TExprCode {
    const TExprCode* array = nullptr;
    const TExprCode* value = nullptr;
    std::int64_t Int(TRun& r) const override;
};

// A statement where the grammar has a call: "SetLength(a, 10);".
struct TStmtExpr final : TExprCode {
    const TStmtCode* stmt = nullptr;
    void Discard(TRun& r) const override { stmt->Exec(r); }
};

// The owner of a place that an argument refers to.
struct TPathCode final : TCode {
    TPath path;
};

// "c in ['a'..'z', 'x']" over one-character strings.
struct TStrIn final : TExprCode {
    const TExprCode* a = nullptr;
    std::vector<std::pair<const TExprCode*, const TExprCode*>> ranges;  // high null: one value
    std::int64_t Int(TRun& r) const override { return Bool(r) ? 1 : 0; }
    bool Bool(TRun& r) const override {
        const std::string x = a->Str(r);
        for (const auto& [low, high] : ranges) {
            const std::string lo = low->Str(r);
            if (high == nullptr ? x == lo : (x >= lo && x <= high->Str(r))) return true;
        }
        return false;
    }
};

}  // namespace tarvik::pascal
