// Host functions declared by their texts (the ps host's whole table is declared in its own tests).
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "scripting/pascal/eval/run.h"

namespace tarvik::pascal {
namespace {

TEST(Declared, WhatIsNoDeclarationIsRefusedWithTheReason) {
    THostLibrary library;
    const char* bad[] = {"function F(A: TUnknown): Integer;", "procedure", "function F(A: Integer = 1): Integer;",
                         "begin end", "function F: TStringList;"};
    for (const char* d : bad) EXPECT_THROW(library.AddDeclared(d, [](THostCall&) {}), std::invalid_argument) << d;
    try {
        library.AddDeclared("function F(A: TUnknown): Integer;", [](THostCall&) {});
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Unknown type 'TUnknown' in function F(A: TUnknown): Integer;");
    }
    library.AddDeclared("procedure Swap(var A, B: Integer)", [](THostCall& c) { std::swap(c.args[0], c.args[1]); });
    EXPECT_TRUE(library.Functions().back().params[1].isVar);
    // Methods of a host class are declared the same way.
    auto cls = std::make_shared<THostClass>();
    cls->name = "TQ";
    cls->parent = StandardClasses()[1];
    cls->createTakesOwner = true;
    THostClass* raw = cls.get();
    cls->create = [raw](TRunContext&) { return TBoxRef(new THostObject(raw)); };
    cls->methods.push_back(DeclaredFunction("function SQL_Add(S: string): Integer;", library,
                                            [](THostCall& c) { c.result.integer = static_cast<std::int64_t>(c.args[0].text.size()); }));
    cls->methods.push_back(DeclaredFunction("procedure Open;", library, [](THostCall&) {}));
    library.AddClass(cls);
    const TCompileResult c = Compile(
        "var Q: TQ; A, B: Integer;\nbegin\n  Q := TQ.Create(nil);\n  Q.Open;\n  A := Q.SQL_Add('абв');\n  B := 1;\n  Swap(A, B);\n"
        "  PrintLn(IntToStr(A) + ' ' + IntToStr(B));\nend.\n",
        TDialect::Ps, library);
    ASSERT_NE(c.program, nullptr);
    EXPECT_EQ(pascal::Run(*c.program, {}).output, "1 6\n");
}

TEST(Declared, AnInt64ResultKeeps64BitsAnIntegerResult32) {
    THostLibrary library;
    const auto big = [](THostCall& c) { c.result.integer = 5000000000; };
    library.AddDeclared("function BigWide: Int64;", big);
    library.AddDeclared("function BigNarrow: Integer;", big);
    const TCompileResult c = Compile(
        "var W: Int64; I: Integer;\nbegin\n  W := BigWide; I := BigWide;\n"
        "  PrintLn(IntToStr(W) + ' ' + IntToStr(I) + ' ' + IntToStr(BigNarrow) + ' ' + IntToStr(BigWide + 1));\nend.\n",
        TDialect::Ps, library);
    ASSERT_NE(c.program, nullptr);
    EXPECT_EQ(pascal::Run(*c.program, {}).output, "5000000000 705032704 705032704 5000000001\n");
}

}  // namespace
}  // namespace tarvik::pascal
