// The script function library as one engine-neutral table: each function's name, its ordered
// parameters (name, type, var flag), its result (none for a procedure), the engines that offer
// it and the handler that does its work. The hosts declare their functions from this table, each
// adapting its own values to TLibValue; the configurator's script editors compile against it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvik::scripting::library {

enum class TLibType : std::uint8_t { None, String, Integer, Float, Boolean };

// The type's name as the catalogue writes it ("String", "Integer", "Float", "Boolean"; "" for None).
const char* LibTypeName(TLibType type);

// A value crossing between a script and a handler. Strings are UTF-8.
struct TLibValue {
    TLibType type = TLibType::None;
    std::int64_t integer = 0;
    double real = 0;
    bool boolean = false;
    std::string text;

    static TLibValue Str(std::string v) { return {TLibType::String, 0, 0, false, std::move(v)}; }
    static TLibValue Int(std::int64_t v) { return {TLibType::Integer, v, 0, false, {}}; }
    static TLibValue Float(double v) { return {TLibType::Float, 0, v, false, {}}; }
    static TLibValue Bool(bool v) { return {TLibType::Boolean, 0, 0, v, {}}; }
};

// Engines that offer a function.
enum TLibEngine : std::uint8_t { kEngineDws = 1, kEnginePascalScript = 2, kEngineLua = 4 };

struct TLibParam {
    std::string name;
    TLibType type = TLibType::String;
    bool isVar = false;  // written back to the caller's variable
};

// One call of a handler: the arguments converted to the parameter types (var ones written back
// by the host after the call) and the result, preset to the neutral value of the result type.
// A handler that fails raises an exception; the host turns it into an error of the script.
struct TLibCall {
    std::vector<TLibValue>& args;
    TLibValue result;
    // The longest string the calling engine holds (0: no bound); a handler that would build a
    // longer text answers its failure value.
    std::size_t maxStringBytes = 0;

    const std::string& Str(std::size_t i) const { return args[i].text; }
    std::int64_t Int(std::size_t i) const { return args[i].integer; }
    double Float(std::size_t i) const { return args[i].real; }
    bool Bool(std::size_t i) const { return args[i].boolean; }
};

using TLibHandler = std::function<void(TLibCall&)>;

struct TLibFunction {
    std::string name;
    std::vector<TLibParam> params;
    TLibType result = TLibType::None;
    std::uint8_t engines = 0;  // TLibEngine bits
    TLibHandler handler;
};

// Every function of the library built so far, in the catalogue's order. Built once; the table
// lives as long as the process.
const std::vector<TLibFunction>& Catalogue();
// The functions an engine offers.
std::vector<const TLibFunction*> CatalogueFor(TLibEngine engine);
// The function of that name (exact), or null.
const TLibFunction* FindLibFunction(const std::string& name);

// The rows of each family, appended by the family's own file.
void AddTagRows(std::vector<TLibFunction>& rows);
void AddFileRows(std::vector<TLibFunction>& rows);
void AddSerialRows(std::vector<TLibFunction>& rows);
void AddSocketRows(std::vector<TLibFunction>& rows);
void AddFtpRows(std::vector<TLibFunction>& rows);
void AddMessageRows(std::vector<TLibFunction>& rows);
void AddDbRows(std::vector<TLibFunction>& rows);

}  // namespace tarvik::scripting::library
