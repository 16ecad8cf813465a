#include "scripting/pascal/eval/objects.h"

#include <algorithm>
#include <new>

#include "platform/rtl/codepage.h"
#include "platform/rtl/text.h"

namespace tarvik::pascal {

// ---- objects and classes

// Owners may form long chains (each component owning the next): both freeing and destroying
// walk them with a list instead of recursing, so no chain is too long for the stack.
THostObject::~THostObject() {
    std::vector<TBoxRef> work = std::move(owned_);
    while (!work.empty()) {
        TBoxRef child = std::move(work.back());
        work.pop_back();
        auto* c = static_cast<THostObject*>(child.get());
        c->owner_ = nullptr;
        if (c->refs == 1) {  // this list holds the last reference: take over what it owns
            for (TBoxRef& g : c->owned_) work.push_back(std::move(g));
            c->owned_.clear();
        }
    }
}

void THostObject::SetOwner(THostObject* owner) {
    if (owner == nullptr || owner == this || owner_ != nullptr) return;
    owner_ = owner;
    owner->owned_.emplace_back(this);
}

void THostObject::Free() {
    if (freed_) return;
    TBoxRef self(this);  // leaving the owner's list must not delete this object yet
    if (owner_ != nullptr) {
        auto& list = owner_->owned_;
        list.erase(std::remove_if(list.begin(), list.end(), [this](const TBoxRef& o) { return o.get() == this; }),
                   list.end());
        owner_ = nullptr;
    }
    freed_ = true;
    Release();
    std::vector<TBoxRef> work = std::move(owned_);
    owned_.clear();
    while (!work.empty()) {
        TBoxRef child = std::move(work.back());
        work.pop_back();
        auto* c = static_cast<THostObject*>(child.get());
        c->owner_ = nullptr;
        if (!c->freed_) {
            c->freed_ = true;
            c->Release();
        }
        for (TBoxRef& g : c->owned_) work.push_back(std::move(g));
        c->owned_.clear();
    }
}

const THostProperty* THostClass::FindProperty(std::string_view name) const {
    for (const THostClass* c = this; c != nullptr; c = c->parent)
        for (const THostProperty& p : c->properties)
            if (rtl::AnsiSameText(p.name, name)) return &p;
    return nullptr;
}

std::vector<const THostFunction*> THostClass::FindMethods(std::string_view name) const {
    std::vector<const THostFunction*> found;
    for (const THostClass* c = this; c != nullptr; c = c->parent)
        for (const THostFunction& f : c->methods)
            if (rtl::AnsiSameText(f.name, name)) found.push_back(&f);
    return found;
}

THostObject* LiveObject(TRun& r, const TExprCode& node, TBoxRef& keep, TPos pos) {
    keep = node.Box(r);
    auto* object = static_cast<THostObject*>(keep.get());
    if (object == nullptr) r.Fault(pos, kExcAccessViolation, "Access violation: the object is nil");
    if (object->Freed())
        r.Fault(pos, kExcAccessViolation, "Access violation: the " + object->Class()->name + " was freed");
    return object;
}

namespace {

// A host handler's exceptions as script exceptions at `pos`, as for host functions.
template <class F>
void Guarded(TRun& r, TPos pos, F&& f) {
    try {
        f();
    } catch (const TConvertError& e) {
        r.Fault(pos, kExcConvertError, e.what());
    } catch (const TRangeError& e) {
        r.Fault(pos, kExcRangeError, e.what());
    } catch (const TStringTooLong& e) {
        r.Fault(pos, kExcOutOfMemory, e.what());
    } catch (const std::bad_alloc&) {
        r.Fault(pos, kExcOutOfMemory, "Out of memory");
    } catch (const std::exception& e) {
        r.Fault(pos, kExcException, e.what());
    }
}

TValue Converted(TValue v, TType type) {
    if (type == TType::Float && v.type == TType::Integer) v.real = static_cast<double>(v.integer);
    if (type == TType::Boolean) v.integer = v.integer != 0 ? 1 : 0;
    v.type = type;
    return v;
}

}  // namespace

// ---- nodes

TBoxRef TObjectCreate::Box(TRun& r) const {
    TBoxRef ownerRef;
    THostObject* ownerObject = nullptr;
    if (owner != nullptr) {
        ownerRef = owner->Box(r);
        ownerObject = static_cast<THostObject*>(ownerRef.get());
        if (ownerObject != nullptr && ownerObject->Freed())
            r.Fault(owner->pos, kExcAccessViolation, "Access violation: the " + ownerObject->Class()->name + " was freed");
    }
    r.Tick(pos);
    TBoxRef made;
    Guarded(r, pos, [&] { made = cls->create(r); });
    if (ownerObject != nullptr) static_cast<THostObject*>(made.get())->SetOwner(ownerObject);
    return made;
}

namespace {

// The index of an indexed property as its handlers get it: an Integer, or a String in UTF-8.
TValue PropertyIndex(TRun& r, const THostProperty& property, const TExprCode& index, bool ansi) {
    if (property.indexType != TType::String) return TValue::Int(index.Int(r));
    std::string text = index.Str(r);
    return TValue::Str(ansi ? rtl::AnsiToUtf8(text) : std::move(text));
}

}  // namespace

TValue TPropertyLoad::Index(TRun& r) const {
    return PropertyIndex(r, *property, *index, ansi);
}

TValue TPropertyStore::Index(TRun& r) const {
    return PropertyIndex(r, *property, *index, ansi);
}

TValue TPropertyLoad::Read(TRun& r) const {
    TBoxRef keep;
    THostObject* self = LiveObject(r, *object, keep, pos);
    std::vector<TValue> args;
    if (index != nullptr) args.push_back(Index(r));
    r.Tick(pos);
    THostCall call{r, args, TValue{property->type, 0, 0, {}, {}, {}}, self};
    Guarded(r, pos, [&] { property->read(call); });
    TValue v = Converted(std::move(call.result), property->type);
    if (ansi && v.type == TType::String) v.text = rtl::Utf8ToAnsi(v.text);
    if (v.type == TType::String) r.CheckString(v.text, pos);
    return v;
}

TFlow TPropertyStore::Exec(TRun& r) const {
    TBoxRef keep;
    THostObject* self = LiveObject(r, *object, keep, pos);
    std::vector<TValue> args;
    if (index != nullptr) args.push_back(Index(r));
    TValue v = EvalValue(*value, r);
    if (ansi && v.type == TType::String) v.text = rtl::AnsiToUtf8(v.text);
    r.Tick(pos);
    THostCall call{r, args, TValue{}, self};
    Guarded(r, pos, [&] { property->write(call, v); });
    return TFlow::Next;
}

void TObjectFree::Discard(TRun& r) const {
    const TBoxRef keep = object->Box(r);
    auto* self = static_cast<THostObject*>(keep.get());
    if (self == nullptr) return;
    if (self->Freed())
        r.Fault(pos, kExcAccessViolation, "Access violation: the " + self->Class()->name + " was freed");
    Guarded(r, pos, [&] { self->Free(); });
}

std::string TObjectClassName::Str(TRun& r) const {
    TBoxRef keep;
    return LiveObject(r, *object, keep, pos)->Class()->name;
}

}  // namespace tarvik::pascal
