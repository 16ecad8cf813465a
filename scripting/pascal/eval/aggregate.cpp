#include "scripting/pascal/eval/aggregate.h"

#include <array>

#include "platform/rtl/codepage.h"
#include "platform/rtl/text.h"

namespace tarvik::pascal {

const TTypeDesc* ScalarDesc(TType type) {
    static const auto kDescs = [] {
        std::array<TTypeDesc, 16> descs{};
        for (std::size_t k = 0; k < descs.size(); ++k) {
            descs[k].type = static_cast<TType>(k);
            descs[k].name = TypeName(static_cast<TType>(k));
        }
        return descs;
    }();
    return &kDescs[static_cast<std::size_t>(type)];
}

bool SameType(const TTypeDesc* a, const TTypeDesc* b) {
    if (a == b) return true;
    if (a == nullptr || b == nullptr || a->kind != b->kind || a->type != b->type) return false;
    switch (a->kind) {
        case TTypeDesc::TKind::Scalar:
            return true;
        case TTypeDesc::TKind::DynArray:
            return SameType(a->elem, b->elem);
        case TTypeDesc::TKind::StaticArray:
            return a->low == b->low && a->high == b->high && SameType(a->elem, b->elem);
        default:
            return false;  // records, enumerations and classes: the same declaration only
    }
}

TBoxRef NewAggregate(std::size_t count) {
    auto* agg = new TAggregate;
    TBoxRef ref(agg);
    agg->slots.resize(count);
    return ref;
}

TAggregate* Unique(TSlot& slot, const TTypeDesc& desc) {
    auto* agg = static_cast<TAggregate*>(slot.box.get());
    if (agg == nullptr) {
        slot.box = NewAggregate(desc.Count());
        return static_cast<TAggregate*>(slot.box.get());
    }
    if (agg->refs - agg->pins > 1) {
        auto* copy = new TAggregate;
        TBoxRef ref(copy);
        copy->slots = agg->slots;  // the parts' own aggregates stay shared until written
        slot.box = std::move(ref);
        return copy;
    }
    return agg;
}

const TSlot& DefaultSlot() {
    static const TSlot kDefault{};
    return kDefault;
}

std::size_t TStep::SlotOf(TRun& r, std::int64_t i, std::size_t size) const {
    const std::int64_t low = container->kind == TTypeDesc::TKind::StaticArray ? container->low : 0;
    const std::int64_t high = low + static_cast<std::int64_t>(size) - 1;
    if (i < low || i > high)
        r.Fault(pos, kExcRangeError,
                "Index " + std::to_string(i) + " out of range (" +
                    (size == 0 ? std::string("empty array") : std::to_string(low) + ".." + std::to_string(high)) +
                    ")");
    return static_cast<std::size_t>(i - low);
}

const TSlot& TPartLoad::Get(TRun& r, TBoxRef& keep) const {
    const std::int64_t i = step.index != nullptr ? step.index->Int(r) : 0;
    keep = object->Box(r);
    const auto* agg = static_cast<const TAggregate*>(keep.get());
    const TTypeDesc& c = *step.container;
    if (c.kind == TTypeDesc::TKind::Record)
        return agg != nullptr ? agg->slots[static_cast<std::size_t>(step.field)] : DefaultSlot();
    const std::size_t size = agg != nullptr ? agg->slots.size() : c.kind == TTypeDesc::TKind::StaticArray ? c.Count() : 0;
    const std::size_t k = step.SlotOf(r, i, size);
    return agg != nullptr ? agg->slots[k] : DefaultSlot();
}

TBoxRef Detached(TBoxRef box, const TTypeDesc* desc) {
    if (!box || desc == nullptr || !desc->IsValueAggregate() || box.get()->pins == 0) return box;
    const auto* from = static_cast<const TAggregate*>(box.get());
    TBoxRef copy = NewAggregate(0);
    auto* to = static_cast<TAggregate*>(copy.get());
    to->slots = from->slots;
    for (std::size_t k = 0; k < to->slots.size(); ++k) {
        const TTypeDesc* part = desc->kind == TTypeDesc::TKind::Record ? desc->fields[k].desc : desc->elem;
        to->slots[k].box = Detached(std::move(to->slots[k].box), part);
    }
    return copy;
}

TSlot& TPath::At(TRun& r, std::vector<TPin>* pins) const {
    // The indexes first: a call among them may change the aggregates the place goes through.
    constexpr std::size_t kInline = 8;
    std::array<std::int64_t, kInline> inlineIndexes{};
    std::vector<std::int64_t> moreIndexes;
    std::int64_t* indexes = inlineIndexes.data();
    if (steps.size() > kInline) {
        moreIndexes.resize(steps.size());
        indexes = moreIndexes.data();
    }
    for (std::size_t k = 0; k < steps.size(); ++k)
        indexes[k] = steps[k].index != nullptr ? steps[k].index->Int(r) : 0;
    TSlot* slot = &base.At(r);
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const TStep& step = steps[k];
        const TTypeDesc& c = *step.container;
        TAggregate* agg = nullptr;
        if (c.kind == TTypeDesc::TKind::DynArray) {
            agg = static_cast<TAggregate*>(slot->box.get());
            if (agg == nullptr) step.SlotOf(r, indexes[k], 0);  // faults: the array is empty
        } else {
            // A new store (the first write, or a copy): bounded like a string, and charged.
            const TBox* box = slot->box.get();
            if (box == nullptr || box->refs - box->pins > 1) {
                const std::size_t bytes = c.Count() * sizeof(TSlot);
                if (bytes > r.limits.maxStringBytes)
                    r.Fault(step.pos, kExcOutOfMemory,
                            c.name + " too large: " + std::to_string(c.Count()) + " parts");
                r.Charge(bytes);
            }
            agg = Unique(*slot, c);
        }
        const std::size_t at = c.kind == TTypeDesc::TKind::Record ? static_cast<std::size_t>(step.field)
                                                                 : step.SlotOf(r, indexes[k], agg->slots.size());
        if (pins != nullptr) pins->emplace_back(TBoxRef(agg));
        slot = &agg->slots[at];
    }
    return *slot;
}

namespace {

// The position of the code unit `index` (from 1) of a dws string; an ERangeError outside.
std::size_t UnitIndex(TRun& r, TPos pos, std::int64_t index, std::size_t length) {
    if (index < 1 || index > static_cast<std::int64_t>(length))
        r.Fault(pos, kExcRangeError,
                "Index " + std::to_string(index) + " out of range (" +
                    (length == 0 ? std::string("empty string") : "1.." + std::to_string(length)) + ")");
    return static_cast<std::size_t>(index - 1);
}

}  // namespace

std::string TCharLoad::Str(TRun& r) const {
    const std::string s = text->Str(r);
    const std::int64_t i = index->Int(r);
    if (bytes) return std::string(1, s[UnitIndex(r, pos, i, s.size())]);
    const std::u16string units = rtl::Utf8ToUtf16(s);
    return rtl::Utf16ToUtf8(std::u16string(1, units[UnitIndex(r, pos, i, units.size())]));
}

TFlow TCharStore::Exec(TRun& r) const {
    const std::string c = value->Str(r);
    if (bytes) {
        if (c.size() != 1) r.Fault(pos, kExcRangeError, "One character expected, got '" + rtl::AnsiToUtf8(c) + "'");
        const std::int64_t i = index->Int(r);
        std::string& s = path.At(r).s;
        s[UnitIndex(r, pos, i, s.size())] = c[0];
        return TFlow::Next;
    }
    const std::u16string unit = rtl::Utf8ToUtf16(c);
    if (unit.size() != 1) r.Fault(pos, kExcRangeError, "One character expected, got '" + c + "'");
    const std::int64_t i = index->Int(r);
    std::string& s = path.At(r).s;
    std::u16string units = rtl::Utf8ToUtf16(s);
    units[UnitIndex(r, pos, i, units.size())] = unit[0];
    s = rtl::Utf16ToUtf8(units);
    return TFlow::Next;
}

TFlow TSetLength::Exec(TRun& r) const {
    const std::int64_t n = count->Int(r);
    if (n < 0) r.Fault(pos, kExcRangeError, "SetLength with a negative length (" + std::to_string(n) + ")");
    TSlot& slot = path.At(r);
    if (desc == nullptr && bytes) {
        if (static_cast<std::uint64_t>(n) > r.limits.maxStringBytes) r.StringTooLarge(pos);
        slot.s.resize(static_cast<std::size_t>(n), ' ');
        r.Charge(slot.s.size());
        return TFlow::Next;
    }
    if (desc == nullptr) {
        std::u16string units = rtl::Utf8ToUtf16(slot.s);
        if (static_cast<std::uint64_t>(n) > r.limits.maxStringBytes) r.StringTooLarge(pos);
        units.resize(static_cast<std::size_t>(n), u' ');
        std::string s = rtl::Utf16ToUtf8(units);
        r.CheckString(s, pos);
        r.Charge(s.size());
        slot.s = std::move(s);
        return TFlow::Next;
    }
    // Each part takes at least a slot: the bound of a string bounds an array as well.
    if (static_cast<std::uint64_t>(n) > r.limits.maxStringBytes / sizeof(TSlot))
        r.Fault(pos, kExcOutOfMemory, "SetLength(" + std::to_string(n) + "): array too large");
    // Always a new aggregate: a var parameter into the old one stays valid.
    TBoxRef fresh = NewAggregate(static_cast<std::size_t>(n));
    auto* to = static_cast<TAggregate*>(fresh.get());
    if (const auto* from = static_cast<const TAggregate*>(slot.box.get())) {
        const std::size_t keep = std::min(from->slots.size(), to->slots.size());
        for (std::size_t k = 0; k < keep; ++k) to->slots[k] = from->slots[k];
    }
    r.Charge(static_cast<std::size_t>(n) * sizeof(TSlot));
    slot.box = n == 0 ? TBoxRef() : std::move(fresh);
    return TFlow::Next;
}

TFlow TArrayChange::Exec(TRun& r) const {
    TSlot item;
    if (value != nullptr) EvalInto(*value, r, item);
    const std::int64_t at = index != nullptr ? index->Int(r) : 0;
    const std::int64_t n = count != nullptr ? count->Int(r) : 1;
    TSlot& slot = path.At(r);
    auto* agg = static_cast<TAggregate*>(slot.box.get());
    const std::size_t size = agg != nullptr ? agg->slots.size() : 0;
    if ((op == TOp::Add || op == TOp::Insert) && size + 1 > r.limits.maxStringBytes / sizeof(TSlot))
        r.Fault(pos, kExcOutOfMemory, "Array too large");
    const auto bad = [&](std::int64_t i, std::size_t limit) {
        r.Fault(pos, kExcRangeError,
                "Index " + std::to_string(i) + " out of range (" +
                    (limit == 0 ? std::string("empty array") : "0.." + std::to_string(limit - 1)) + ")");
    };
    if (op == TOp::Insert && (at < 0 || at > static_cast<std::int64_t>(size))) bad(at, size + 1);
    if (op == TOp::Delete && (at < 0 || at >= static_cast<std::int64_t>(size))) bad(at, size);
    // A var argument points into the store: the array gets a copy to change instead.
    if (agg == nullptr || agg->pins > 0) {
        TBoxRef fresh = NewAggregate(0);
        if (agg != nullptr) static_cast<TAggregate*>(fresh.get())->slots = agg->slots;
        slot.box = std::move(fresh);
        agg = static_cast<TAggregate*>(slot.box.get());
    }
    std::vector<TSlot>& slots = agg->slots;
    switch (op) {
        case TOp::Add:
            slots.push_back(std::move(item));
            break;
        case TOp::Insert:
            slots.insert(slots.begin() + at, std::move(item));
            break;
        case TOp::Delete: {
            const std::int64_t last = std::min<std::int64_t>(static_cast<std::int64_t>(size), at + std::max<std::int64_t>(n, 0));
            slots.erase(slots.begin() + at, slots.begin() + last);
            break;
        }
        case TOp::Clear:
            slots.clear();
            break;
    }
    r.Tick(pos);
    return TFlow::Next;
}

std::int64_t TArrayIndexOf::Int(TRun& r) const {
    const TBoxRef box = array->Box(r);
    const auto* agg = static_cast<const TAggregate*>(box.get());
    if (agg == nullptr) return -1;
    const TType t = value->type;
    TSlot x;
    EvalInto(*value, r, x);
    for (std::size_t k = 0; k < agg->slots.size(); ++k) {
        const TSlot& s = agg->slots[k];
        if (t == TType::Float ? s.f == x.f : t == TType::String ? s.s == x.s : s.i == x.i)
            return static_cast<std::int64_t>(k);
    }
    return -1;
}

TBoxRef TStaticToDynamic::Box(TRun& r) const {
    const TBoxRef from = a->Box(r);
    TBoxRef to = NewAggregate(count);
    if (from) static_cast<TAggregate*>(to.get())->slots = static_cast<const TAggregate*>(from.get())->slots;
    r.Charge(count * sizeof(TSlot));
    return to;
}

TBoxRef TAggregateCtor::Box(TRun& r) const {
    TBoxRef box = NewAggregate(items.size());
    auto* agg = static_cast<TAggregate*>(box.get());
    for (std::size_t k = 0; k < items.size(); ++k)
        if (items[k] != nullptr) EvalInto(*items[k], r, agg->slots[k]);
    return box;
}

}  // namespace tarvik::pascal
