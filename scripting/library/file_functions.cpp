#include "scripting/library/file_functions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/base/start_stop_flags.h"
#include "platform/home.h"
#include "platform/inifile.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"
#include "platform/rtl/textfile.h"
#include "scripting/exec_script.h"
#include "scripting/library/catalogue.h"

namespace tarvik::scripting::library {

std::filesystem::path ScriptFilePath(const std::string& fileName) {
    return plat::HomePath(fileName);
}

bool FileExists_s(const std::string& FileName) {
    std::error_code ec;
    return std::filesystem::is_regular_file(ScriptFilePath(FileName), ec);
}

std::string GetApplicationExeName() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

std::string ExtractFilePath_s(const std::string& FileName) {
    const std::size_t at = FileName.find_last_of("\\/:");
    return at == std::string::npos ? std::string() : FileName.substr(0, at + 1);
}

bool WriteStrToFile(const std::string& Data, const std::string& FileName) {
    return rtl::AppendTextLine(ScriptFilePath(FileName), Data);
}

std::string LoadStringFromFile(const std::string& file_name_load_from, std::size_t maxBytes) {
    std::string bytes;
    if (!rtl::ReadFileBounded(ScriptFilePath(file_name_load_from), bytes, rtl::kMaxTextFileBytes)) return {};
    std::size_t high = 0;
    for (const unsigned char c : bytes) high += c >= 0x80;
    if (maxBytes != 0 && bytes.size() + high > maxBytes) return {};
    std::string text;
    text.reserve(bytes.size() + high);
    for (const unsigned char c : bytes) rtl::AppendUtf8(text, c);
    return text;
}

bool SaveStringToFile(const std::string& String_to_save, const std::string& file_name_to_save) {
    return rtl::WriteFileAtomic(ScriptFilePath(file_name_to_save), rtl::Utf8ToAnsi(String_to_save));
}

bool MakeNewDirectory(const std::string& dir_name) {
    const std::filesystem::path path = ScriptFilePath(dir_name);
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return true;
    return ::mkdir(path.c_str(), 0777) == 0;
}

bool DeleteFile_s(const std::string& file_name) {
    const std::filesystem::path path = ScriptFilePath(file_name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::string ReadStringFromIniFile(const std::string& file, const std::string& Section, const std::string& Ident,
                                  const std::string& Value_default) {
    plat::TIniFile ini(ScriptFilePath(file));
    return ini.ReadString(Section, Ident, Value_default);
}

std::int64_t ReadIntegerFromIniFile(const std::string& file, const std::string& Section, const std::string& Ident,
                                    std::int64_t Value_default) {
    plat::TIniFile ini(ScriptFilePath(file));
    std::int64_t value = 0;
    return rtl::TryStrToInt(rtl::Trim(ini.ReadString(Section, Ident, "")), value) ? value : Value_default;
}

double ReadFloatFromIniFile(const std::string& file, const std::string& Section, const std::string& Ident,
                            double Value_default) {
    plat::TIniFile ini(ScriptFilePath(file));
    return ini.ReadFloat(Section, Ident, Value_default);
}

bool ReadBoolFromIniFile(const std::string& file, const std::string& Section, const std::string& Ident,
                         bool Value_default) {
    plat::TIniFile ini(ScriptFilePath(file));
    return ini.ReadBool(Section, Ident, Value_default);
}

bool WriteStringToIniFile(const std::string& file, const std::string& Section, const std::string& Ident,
                          const std::string& Value) {
    plat::TIniFile ini(ScriptFilePath(file));
    ini.WriteString(Section, Ident, Value);
    return true;
}

bool WriteIntegerToIniFile(const std::string& file, const std::string& Section, const std::string& Ident,
                           std::int64_t Value) {
    return WriteStringToIniFile(file, Section, Ident, rtl::IntToStr(Value));
}

bool WriteFloatToIniFile(const std::string& file, const std::string& Section, const std::string& Ident, double Value) {
    return WriteStringToIniFile(file, Section, Ident, rtl::FloatToStr(Value));
}

bool WriteBoolToIniFile(const std::string& file, const std::string& Section, const std::string& Ident, bool Value) {
    return WriteStringToIniFile(file, Section, Ident, Value ? "1" : "0");
}

std::string StrToHexFormat(const std::string& data) {
    std::string out;
    for (const char16_t unit : rtl::Utf8ToUtf16(data)) {
        out += rtl::IntToHex(unit, 2);
        out += ' ';
    }
    return out;
}

bool Terminated() {
    return core::Stopping.load();
}

void AddFileRows(std::vector<TLibFunction>& rows) {
    using T = TLibType;
    constexpr std::uint8_t DP = kEngineDws | kEnginePascalScript;
    constexpr std::uint8_t DPL = kEngineDws | kEnginePascalScript | kEngineLua;
    constexpr std::uint8_t D = kEngineDws;
    const auto add = [&rows](std::string name, std::vector<TLibParam> params, T result, std::uint8_t engines,
                             TLibHandler h) {
        rows.push_back({std::move(name), std::move(params), result, engines, std::move(h)});
    };
    const auto s = [](const char* n) { return TLibParam{n, T::String, false}; };
    const auto ini = [&s](TLibParam value) { return std::vector<TLibParam>{s("name_file_ini"), s("Section"), s("Ident"), std::move(value)}; };

    add("FileExists_s", {s("FileName")}, T::Boolean, DP, [](TLibCall& c) { c.result.boolean = FileExists_s(c.Str(0)); });
    add("GetApplicationExeName", {}, T::String, DP, [](TLibCall& c) { c.result.text = GetApplicationExeName(); });
    add("ExtractFilePath_s", {s("FileName")}, T::String, DP,
        [](TLibCall& c) { c.result.text = ExtractFilePath_s(c.Str(0)); });
    add("WriteStrToFile", {s("Data"), s("FileName")}, T::Boolean, DP,
        [](TLibCall& c) { c.result.boolean = WriteStrToFile(c.Str(0), c.Str(1)); });
    add("LoadStringFromFile", {s("file_name_load_from")}, T::String, DP,
        [](TLibCall& c) { c.result.text = LoadStringFromFile(c.Str(0), c.maxStringBytes); });
    add("SaveStringToFile", {s("String_to_save"), s("file_name_to_save")}, T::Boolean, DP,
        [](TLibCall& c) { c.result.boolean = SaveStringToFile(c.Str(0), c.Str(1)); });
    add("MakeNewDirectory", {s("dir_name")}, T::Boolean, DP,
        [](TLibCall& c) { c.result.boolean = MakeNewDirectory(c.Str(0)); });
    add("DeleteFile_s", {s("file_name")}, T::Boolean, DP, [](TLibCall& c) { c.result.boolean = DeleteFile_s(c.Str(0)); });
    add("ReadStringFromIniFile", ini(s("Value_default")), T::String, DP,
        [](TLibCall& c) { c.result.text = ReadStringFromIniFile(c.Str(0), c.Str(1), c.Str(2), c.Str(3)); });
    add("ReadIntegerFromIniFile", ini({"Value_default", T::Integer, false}), T::Integer, DP,
        [](TLibCall& c) { c.result.integer = ReadIntegerFromIniFile(c.Str(0), c.Str(1), c.Str(2), c.Int(3)); });
    add("ReadFloatFromIniFile", ini({"Value_default", T::Float, false}), T::Float, DP,
        [](TLibCall& c) { c.result.real = ReadFloatFromIniFile(c.Str(0), c.Str(1), c.Str(2), c.Float(3)); });
    add("ReadBoolFromIniFile", ini({"Value_default", T::Boolean, false}), T::Boolean, DP,
        [](TLibCall& c) { c.result.boolean = ReadBoolFromIniFile(c.Str(0), c.Str(1), c.Str(2), c.Bool(3)); });
    add("WriteStringToIniFile", ini(s("Value")), T::Boolean, DP,
        [](TLibCall& c) { c.result.boolean = WriteStringToIniFile(c.Str(0), c.Str(1), c.Str(2), c.Str(3)); });
    add("WriteIntegerToIniFile", ini({"Value", T::Integer, false}), T::Boolean, DP,
        [](TLibCall& c) { c.result.boolean = WriteIntegerToIniFile(c.Str(0), c.Str(1), c.Str(2), c.Int(3)); });
    add("WriteFloatToIniFile", ini({"Value", T::Float, false}), T::Boolean, DP,
        [](TLibCall& c) { c.result.boolean = WriteFloatToIniFile(c.Str(0), c.Str(1), c.Str(2), c.Float(3)); });
    add("WriteBoolToIniFile", ini({"Value", T::Boolean, false}), T::Boolean, DP,
        [](TLibCall& c) { c.result.boolean = WriteBoolToIniFile(c.Str(0), c.Str(1), c.Str(2), c.Bool(3)); });
    add("FloatToStrFormat", {{"Value", T::Float, false}, {"Precision", T::Integer, false}, {"Digits", T::Integer, false}},
        T::String, DPL, [](TLibCall& c) {
            const auto clampInt = [](std::int64_t v) { return static_cast<int>(v < -1000 ? -1000 : v > 1000 ? 1000 : v); };
            c.result.text = FloatToStrFormat(c.Float(0), clampInt(c.Int(1)), clampInt(c.Int(2)));
        });
    add("StrToHexFormat", {s("data")}, T::String, D, [](TLibCall& c) { c.result.text = StrToHexFormat(c.Str(0)); });
    add("Test_func", {s("StrokaOfParametrs"), s("NameParametr"), {"DefaultResult", T::String, true}}, T::String, D,
        [](TLibCall& c) {
            c.result.text = c.Str(1);
            c.args[2].text = c.Str(0);
        });
    add("Terminated", {}, T::Boolean, DP, [](TLibCall& c) { c.result.boolean = Terminated(); });
}

}  // namespace tarvik::scripting::library
