// The file, INI and text functions of the script library. A relative file name is taken below
// the home folder (the folder the service runs in), whatever the process's current folder; "\"
// in a name reads as "/"; absolute names are used as they are. Texts written to files are in
// the ANSI code page without a byte-order mark; LoadStringFromFile gives each byte of the file as
// the character of the same code. Numbers are written and read with "." whatever the locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tarvik::scripting::library {

// The path a script's file name stands for.
std::filesystem::path ScriptFilePath(const std::string& fileName);

bool FileExists_s(const std::string& FileName);  // a file, not a folder
std::string GetApplicationExeName();
// Up to and including the last "\", "/" or ":"; empty text when there is none.
std::string ExtractFilePath_s(const std::string& FileName);
// Appends Data and CR LF, creating the file; false on any failure.
bool WriteStrToFile(const std::string& Data, const std::string& FileName);
// The whole file, one character per byte; empty text when it is missing, cannot be read, or
// would be longer than maxBytes of UTF-8 (0: no bound but the one of every text file read whole).
std::string LoadStringFromFile(const std::string& file_name_load_from, std::size_t maxBytes = 0);
// Writes the text as the whole file through a temporary file renamed over it, so a failed write
// leaves the old content; false on any failure.
bool SaveStringToFile(const std::string& String_to_save, const std::string& file_name_to_save);
// Creates the folder (one level) when it is missing; true when it exists afterwards as a folder.
bool MakeNewDirectory(const std::string& dir_name);
// True when the file is gone: deleted, or not there at all; false when it is there and could not
// be deleted (a folder is not deleted).
bool DeleteFile_s(const std::string& file_name);

// INI reads answer the default when the file or key is missing, the file cannot be read, or the
// value is not of the type; they never write the file.
std::string ReadStringFromIniFile(const std::string& file, const std::string& Section, const std::string& Ident,
                                  const std::string& Value_default);
std::int64_t ReadIntegerFromIniFile(const std::string& file, const std::string& Section, const std::string& Ident,
                                    std::int64_t Value_default);
double ReadFloatFromIniFile(const std::string& file, const std::string& Section, const std::string& Ident,
                            double Value_default);
bool ReadBoolFromIniFile(const std::string& file, const std::string& Section, const std::string& Ident,
                         bool Value_default);
// INI writes create the file and the section when missing; a file that cannot be written (or
// exists but cannot be read) raises plat::EIniFileException and stays as it was.
bool WriteStringToIniFile(const std::string& file, const std::string& Section, const std::string& Ident,
                          const std::string& Value);
bool WriteIntegerToIniFile(const std::string& file, const std::string& Section, const std::string& Ident,
                           std::int64_t Value);
bool WriteFloatToIniFile(const std::string& file, const std::string& Section, const std::string& Ident, double Value);
bool WriteBoolToIniFile(const std::string& file, const std::string& Section, const std::string& Ident, bool Value);

// Each UTF-16 code unit of the text in upper-case hexadecimal, at least two digits, then a blank.
std::string StrToHexFormat(const std::string& data);
// The server's stop flag.
bool Terminated();

}  // namespace tarvik::scripting::library
