#include "scripting/ps/ps_api.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/rtl/text.h"
#include "scripting/library/catalogue.h"
#include "scripting/library/db_functions.h"
#include "scripting/library/tag_functions.h"
#include "scripting/ps/zeos_classes.h"

namespace tarvik::scripting::ps {
namespace {

using pascal::THostCall;
using pascal::TType;

library::TLibValue ToLib(library::TLibType type, const pascal::TValue& v) {
    switch (type) {
        case library::TLibType::String: return library::TLibValue::Str(v.text);
        case library::TLibType::Integer: return library::TLibValue::Int(v.integer);
        case library::TLibType::Float:
            return library::TLibValue::Float(v.type == TType::Integer ? static_cast<double>(v.integer) : v.real);
        case library::TLibType::Boolean: return library::TLibValue::Bool(v.boolean());
        case library::TLibType::None: break;
    }
    return {};
}

// The result of a library handler into the declared result.
void FromLib(const library::TLibValue& from, pascal::TValue& to) {
    switch (to.type) {
        case TType::String: to.text = from.text; break;
        case TType::Integer:
            to.integer = from.type == library::TLibType::Float ? static_cast<std::int64_t>(from.real) : from.integer;
            break;
        case TType::Float: to.real = from.type == library::TLibType::Integer ? static_cast<double>(from.integer) : from.real; break;
        case TType::Boolean: to.integer = from.boolean ? 1 : 0; break;
        default: break;
    }
}

// The declared function's call through the library's handler of the same name.
std::function<void(THostCall&)> LibraryCall(const library::TLibFunction& row) {
    return [&row](THostCall& c) {
        std::vector<library::TLibValue> args;
        args.reserve(row.params.size());
        for (std::size_t i = 0; i < row.params.size() && i < c.args.size(); ++i)
            args.push_back(ToLib(row.params[i].type, c.args[i]));
        library::TLibCall call{args, {}, c.run.MaxStringBytes()};
        call.result.type = row.result;
        row.handler(call);
        if (row.result != library::TLibType::None) FromLib(call.result, c.result);
    };
}

// Sleeps in slices, so a stop or the run's limit ends the wait.
void SleepFor(THostCall& c) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(0, c.args[0].integer));
    for (;;) {
        c.run.CheckBudget();
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(20)));
    }
}

// The name of a declaration: the word after "procedure" or "function".
std::string DeclaredName(const std::string& declaration) {
    const auto start = declaration.find(' ') + 1;
    const auto end = declaration.find_first_of("(;: ", start);
    return declaration.substr(start, end - start);
}

}  // namespace

const std::vector<std::string>& PascalScriptDeclarations() {
    static const std::vector<std::string> declarations = {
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
    };
    return declarations;
}

bool PascalScriptOnUses(std::string_view unit) {
    return rtl::AnsiUpperCase(std::string(unit)) == "SYSTEM";
}

void DeclarePascalScriptApi(pascal::THostLibrary& lib, bool printToOutput) {
    for (const std::string& declaration : PascalScriptDeclarations()) {
        const std::string name = DeclaredName(declaration);
        if (name == "PrintLn" && printToOutput) {
            lib.AddDeclared(declaration, [](THostCall& c) {
                c.run.Write(c.args[0].text);
                c.run.Write("\n");
            });
        } else if (name == "MyOwnFunction" || name == "PrintLn") {
            lib.AddDeclared(declaration, [](THostCall&) {});  // output goes nowhere in the server
        } else if (name == "Sleep_s") {
            lib.AddDeclared(declaration, SleepFor);
        } else if (name == "SetNewValueByNumber") {
            lib.AddDeclared(declaration, [](THostCall& c) {
                const double value = c.args[1].type == TType::Integer ? static_cast<double>(c.args[1].integer) : c.args[1].real;
                library::SetNewValueByNumber(c.args[0].integer, value, "log_script_ro.txt");
            });
        } else {
            const library::TLibFunction* row = library::FindLibFunction(name);
            if (!row || !(row->engines & library::kEnginePascalScript))
                throw std::logic_error("no library function for " + declaration);
            lib.AddDeclared(declaration, LibraryCall(*row));
        }
    }
    RegisterPascalScriptCompileClasses(lib);
    lib.AddDeclared("function DataSetToStringJson(DataSet1: TDataSet; format_date_time: string; not_dot: Boolean): string;",
                    [](THostCall& c) {
                        const core::TSqlTable* rows = DataSetRows(static_cast<pascal::THostObject*>(c.args[0].object.get()));
                        if (rows) c.result.text = library::DataSetToStringJson(*rows, c.args[1].text, c.args[2].boolean());
                    });
    lib.AddGlobal({"OutPutUserString", TType::String});
    lib.AddGlobal({"InPutUserString", TType::String});
    lib.SetUsesHandler(PascalScriptOnUses);
}

}  // namespace tarvik::scripting::ps
