// The nodes of host objects: creating them, their properties, Free, ClassName and comparisons.
#pragma once

#include <string>

#include "scripting/pascal/eval/nodes.h"

namespace tarvik::pascal {

// "TStringList.Create", "TComponent.Create(AOwner)".
struct TObjectCreate final : TExprCode {
    const THostClass* cls = nullptr;
    const TExprCode* owner = nullptr;  // Create(AOwner); its value may be nil
    TBoxRef Box(TRun& r) const override;
};

// "Obj.Prop", "Obj.Prop[I]", "Obj[I]" (the default property).
struct TPropertyLoad final : TExprCode {
    const TExprCode* object = nullptr;
    bool ansi = false;  // ps: Strings cross as UTF-8
    const THostProperty* property = nullptr;
    const TExprCode* index = nullptr;
    TValue Index(TRun& r) const;
    TValue Read(TRun& r) const;
    std::int64_t Int(TRun& r) const override { return Read(r).integer; }
    double Float(TRun& r) const override { return Read(r).real; }
    std::string Str(TRun& r) const override { return std::move(Read(r).text); }
    TBoxRef Box(TRun& r) const override { return std::move(Read(r).object); }
};

struct TPropertyStore final : TStmtCode {
    const TExprCode* object = nullptr;
    bool ansi = false;
    const THostProperty* property = nullptr;
    const TExprCode* index = nullptr;
    const TExprCode* value = nullptr;
    TValue Index(TRun& r) const;
    TFlow Exec(TRun& r) const override;
};

// "Obj.Free": nothing for nil.
struct TObjectFree final : TExprCode {
    const TExprCode* object = nullptr;
    void Discard(TRun& r) const override;
};

struct TObjectClassName final : TExprCode {
    const TExprCode* object = nullptr;
    std::string Str(TRun& r) const override;
};

// "A = B", "A <> nil", "Assigned(A)": the same object or both nil.
struct TObjectSame final : TExprCode {
    const TExprCode* a = nullptr;
    const TExprCode* b = nullptr;
    bool negate = false;
    std::int64_t Int(TRun& r) const override { return Bool(r) ? 1 : 0; }
    bool Bool(TRun& r) const override { return (a->Box(r).get() == b->Box(r).get()) != negate; }
};

}  // namespace tarvik::pascal
