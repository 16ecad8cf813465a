// Host functions declared by their texts: the ps host declares its whole function table this way.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "scripting/pascal/eval/run.h"

namespace tarvik::pascal {
namespace {

// The declarations of the ps host's script functions, as it declares them.
const std::vector<std::string> kDeclarations = {
        "procedure MyOwnFunction(Data: string)",
        "procedure PrintLn(Data: string)",
        "procedure SetNewValueByNumber(Number: integer; NewValue: double)",
        "function GetNumberTagByNameEN(name_tag: string): integer;",
        "procedure Sleep_s(msecs: integer)",
        "function GetStrValue(str1: string): string;",
        "function GetFloatValue(name: string): double;",
        "function GetQualityOfTag(name: string): integer;",
        "function FileExists_s(FileName: string): Boolean;",
        "function GetApplicationExeName(): String;",
        "function ExtractFilePath_s(FileName: string): string;",
        "function WriteStrToFile(Data: string; FileName: string): Boolean;",
        "function FloatToStrFormat(Value: double; Precision: integer; Digits: integer): String;",
        "function Terminated(): Boolean;",
        "procedure SetBadQualityToValue(name: string)",
        "procedure SetBadQualityToValueByNumber(Number: integer)",
        "procedure SetNewValue(name: string; NewValue: double)",
        "function GetGroupsCount(): integer;",
        "function GetNameGroupRUS(number_group: integer): string;",
        "function GetNameGroupEN(number_group: integer): string;",
        "function GetTagsCountInGroup(number_group: integer): integer;",
        "function GetNameTagRUSInGroup(number_group: integer; number_tag_in_group: integer): string;",
        "function GetNameTagENInGroup(number_group: integer; number_tag_in_group: integer): string;",
        "function FindNumberGroupByNameRus(name_group: string): integer;",
        "function FindNumberGroupbyNameEng(name_group: string): integer;",
        "function GetAllTagsCount(): integer;",
        "function GetNameTagByNumberRus(nom_tag: integer): string;",
        "function GetNameTagByNumberEN(nom_tag: integer): string;",
        "function GetTypeTagByNumber(nom_tag: integer): integer;",
        "function GetNumberTagInGroup(number_group: integer; nom_tag_in_group: integer): integer;",
        "function GetValueStrOfTagByNumber(nom_tag: integer): string;",
        "function GetLastGoodValueStrOfTagByNumber(nom_tag: integer): string;",
        "function GetValueStrOfTagByNumberDef(nom_tag: integer; DefaultValue: string): string;",
        "function GetUnitOfMeasureTagByNumber(nom_tag: integer): string;",
        "function LoadStringFromFile(file_name_load_from: string): string;",
        "function SaveStringToFile(String_to_save: string; file_name_to_save: string): Boolean;",
        "function MakeNewDirectory(dir_name: string): Boolean;",
        "function DeleteFile_s(file_name: string): Boolean;",
        "function ReadStringFromIniFile(name_file_ini: string; Section : string; Ident: string; Value_default: string): string;",
        "function ReadIntegerFromIniFile(name_file_ini: string; Section : string; Ident: string; Value_default: integer): integer;",
        "function ReadFloatFromIniFile(name_file_ini: string; Section : string; Ident: string; Value_default: double): double;",
        "function ReadBoolFromIniFile(name_file_ini: string; Section : string; Ident: string; Value_default: Boolean): Boolean;",
        "function WriteStringToIniFile(name_file_ini: string; Section : string; Ident: string; Value: string): Boolean;",
        "function WriteIntegerToIniFile(name_file_ini: string; Section : string; Ident: string; Value: integer): Boolean;",
        "function WriteFloatToIniFile(name_file_ini: string; Section : string; Ident: string; Value: double): Boolean;",
        "function WriteBoolToIniFile(name_file_ini: string; Section : string; Ident: string; Value: Boolean): Boolean;",
        "function GetQualityOfTagByNumber(nom_tag: integer): integer;",
        "function GetValueFloatOfTagByNumber(nom_tag: integer): double;",
        "function DB_LibraryLocation(): string;",
        "function DB_Protocol(): string;",
        "function DB_Password(): string;",
        "function DB_User(): string;",
        "function DB_Database(): string;",
        "function DB_HostName(): string;",
        "function DB_NameTableChg(NamePerem:string): string;",
        "function DB_NameTablePeriod(NamePerem:string;nomer_retro:Integer): string;",
        "function DB_ID_OF_TAG(NamePerem:string): integer;",
        "function GetParamVal(StrokaOfParametrs,NameParametr,DefaultResult: string): string;",
        "function GetItemOfPHPArray(PHPArray: string;item_number:Integer): string;",
        "function GetCountOfPHPArray(PHPArray: string): Integer;",
        "function DataSetToStringJson(DataSet1: TDataSet; format_date_time: string; not_dot: Boolean): string;"
};

TEST(Declared, TheHostTableDeclaresAndEveryFunctionIsCallable) {
    THostLibrary library;
    auto dataSet = std::make_shared<THostClass>();
    dataSet->name = "TDataSet";
    dataSet->parent = StandardClasses()[0];
    library.AddClass(dataSet);
    for (const std::string& d : kDeclarations) {
        EXPECT_NO_THROW(library.AddDeclared(d, [](THostCall& c) {
            if (c.result.type == TType::String) c.result.text = "ответ";
        })) << d;
    }
    ASSERT_EQ(library.Functions().size(), kDeclarations.size());
    const THostFunction& ini = library.Functions()[39];
    EXPECT_EQ(ini.name, "ReadIntegerFromIniFile");
    ASSERT_EQ(ini.params.size(), 4u);
    EXPECT_EQ(ini.params[3].name, "Value_default");
    EXPECT_EQ(ini.params[3].type, TType::Integer);
    EXPECT_EQ(ini.params[3].typeName, "integer");
    EXPECT_EQ(ini.resultTypeName, "integer");
    EXPECT_EQ(ini.result, TType::Integer);
    const THostFunction& json = library.Functions().back();
    EXPECT_EQ(json.params[0].type, TType::Object);
    EXPECT_EQ(json.params[0].cls, dataSet.get());

    const TCompileResult c = Compile(
        "var S: string;\n"
        "begin\n"
        "  S := GetStrValue('тег');\n"
        "  Sleep_s(0);\n"
        "  PrintLn(S);\n"
        "  SetNewValueByNumber(1, 2);\n"
        "  if FileExists_s('x') then S := '';\n"
        "  S := GetParamVal('a=1&b=2', 'b', 'x') + DataSetToStringJson(nil, 'dd', True);\n"
        "end.\n",
        TDialect::Ps, library);
    std::string messages;
    for (const TMessage& m : c.messages.Sorted()) messages += FormatMessage(m) + "\n";
    ASSERT_NE(c.program, nullptr) << messages;
    const TRunResult r = pascal::Run(*c.program, {});
    EXPECT_EQ(r.end, TRunEnd::Done) << r.message;
    EXPECT_EQ(r.output, "");  // the host's PrintLn hides the standard one and writes nothing
}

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
