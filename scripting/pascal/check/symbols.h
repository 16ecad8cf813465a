// The symbol dictionary a compile can fill for an editor: every name the script declares or uses
// with its position, what it stands for (kind, type, parameters, class) and the routine it
// belongs to, and the names every script sees (standard and host routines, types, classes,
// variables). The compile fills it as far as it gets, also for a script with errors.
#pragma once

#include <string>
#include <vector>

#include "scripting/pascal/source/source.h"

namespace tarvik::pascal {

struct THostClass;
struct THostFunction;
struct THostParam;

// What a symbol is; the values are the category codes an editor's completion list shows
// (pictures by group: 1 units; 2, 4, 5 types; 3 classes; 7, 8 routines; 9 to 11 methods;
// 12 properties; 19 routines the compiler treats itself).
enum class TSymbolKind : int {
    Unknown = 0,
    Unit = 1,
    Type = 2,
    Class = 3,
    Record = 4,
    Interface = 5,  // none in our scripts; kept for the numbering
    Delegate = 6,   // none in our scripts
    Function = 7,
    Procedure = 8,
    Method = 9,
    Constructor = 10,
    Destructor = 11,
    Property = 12,
    Enum = 13,
    Element = 14,  // a value of an enumeration
    Parameter = 15,
    Variable = 16,
    Constant = 17,
    ReservedWord = 18,  // not offered
    Special = 19,       // Length, High, Low, SetLength, Assigned: any array or type
};

struct TSymbolInfo {
    std::string name;
    TSymbolKind kind = TSymbolKind::Unknown;
    std::string typeName;             // a variable's, constant's or property's type; a function's result
    std::vector<std::string> params;  // routines and methods: "S: String", "var X: Integer", ...
    const THostClass* cls = nullptr;  // a method's or property's class; a class; an object variable's class
    std::string recordOf;             // a variable of a record type: the type's name, for its fields
    std::vector<std::string> fields;  // a record type: "X: Integer", ...
    TPos pos{0, 0};                   // where the script declares it; 0:0 for what the host gives
    int scope = -1;                   // the routine (index into TSymbolDictionary::routines) it is local to
};

struct TSymbolUse {
    TPos pos;      // of the name's first character
    int length = 0;  // of the name as written, in UTF-16 code units
    int symbol = 0;  // index into TSymbolDictionary::symbols
};

// A routine of the script and the stretch of text its declarations and body take.
struct TRoutineRange {
    int symbol = 0;
    TPos from;
    TPos to;
    int parent = -1;
};

struct TSymbolDictionary {
    std::vector<TSymbolInfo> symbols;
    std::vector<TSymbolUse> uses;  // sorted by position once the compile has ended
    std::vector<TRoutineRange> routines;
    std::vector<int> builtins;  // what every script sees, before its own names
    bool compiled = false;      // the front end accepted the text and the checks ran
};

// A host routine's parameter as the dictionary shows it ("S: String", "var X: Integer"), and its
// result type (empty for a procedure).
std::string HostParamText(const THostParam& p);
std::string HostResultText(const THostFunction& f);

}  // namespace tarvik::pascal
