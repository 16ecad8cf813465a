// The catalogue rows built so far against the function tables of the library: names, parameter
// names, types and var flags, results and engines, each row written as a script would read it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "scripting/library/catalogue.h"

namespace tarvik::scripting::library {
namespace {

std::string Signature(const TLibFunction& f) {
    std::string s = f.name + "(";
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        if (i) s += "; ";
        if (f.params[i].isVar) s += "var ";
        s += f.params[i].name + ": " + LibTypeName(f.params[i].type);
    }
    s += ")";
    if (f.result != TLibType::None) s += ": " + std::string(LibTypeName(f.result));
    s += " ";
    if (f.engines & kEngineDws) s += "D";
    if (f.engines & kEnginePascalScript) s += "P";
    if (f.engines & kEngineLua) s += "L";
    return s;
}

TEST(Catalogue, RowsMatchTheFunctionTables) {
    const std::set<std::string> expected = {
        // Tags
        "GetStrValue(str1: String): String DPL",
        "GetFloatValue(name: String): Float DPL",
        "GetQualityOfTag(name: String): Integer DP",
        "GetQualityOfTagByNumber(nom_tag: Integer): Integer DP",
        "SetNewValue(name: String; NewValue: Float) DPL",
        "SetNewValueByNumber(Number: Integer; NewValue: Float) DP",
        "SetBadQualityToValue(name: String) DP",
        "SetBadQualityToValueByNumber(Number: Integer) DP",
        "GetAllTagsCount(): Integer DP",
        "GetNameTagByNumberRus(nom_tag: Integer): String DP",
        "GetNameTagByNumberEN(nom_tag: Integer): String DP",
        "GetNumberTagByNameEN(name_tag: String): Integer DP",
        "GetTypeTagByNumber(nom_tag: Integer): Integer DP",
        "GetValueStrOfTagByNumber(nom_tag: Integer): String DP",
        "GetValueFloatOfTagByNumber(nom_tag: Integer): Float DP",
        "GetLastGoodValueStrOfTagByNumber(nom_tag: Integer): String DP",
        "GetValueStrOfTagByNumberDef(nom_tag: Integer; DefaultValue: String): String DP",
        "GetUnitOfMeasureTagByNumber(nom_tag: Integer): String DP",
        // Groups
        "GetGroupsCount(): Integer DP",
        "GetNameGroupRUS(number_group: Integer): String DP",
        "GetNameGroupEN(number_group: Integer): String DP",
        "GetTagsCountInGroup(number_group: Integer): Integer DP",
        "GetNameTagRUSInGroup(number_group: Integer; number_tag_in_group: Integer): String DP",
        "GetNameTagENInGroup(number_group: Integer; number_tag_in_group: Integer): String DP",
        "GetNumberTagInGroup(number_group: Integer; nom_tag_in_group: Integer): Integer DP",
        "FindNumberGroupByNameRus(name_group: String): Integer DP",
        "FindNumberGroupbyNameEng(name_group: String): Integer DP",
        "GetListGroupsJSON(): String D",
        "GetListTagsNamesInGroupsJSONbyNumberAllTypes(number_group: Integer): String D",
        "GetListTagsNamesInGroupsJSONbyNumberDiskret(number_group: Integer): String D",
        "GetListTagsNamesInGroupsJSONbyNumberAnalog(number_group: Integer): String D",
        // Files, INI files, texts
        "FileExists_s(FileName: String): Boolean DP",
        "GetApplicationExeName(): String DP",
        "ExtractFilePath_s(FileName: String): String DP",
        "WriteStrToFile(Data: String; FileName: String): Boolean DP",
        "LoadStringFromFile(file_name_load_from: String): String DP",
        "SaveStringToFile(String_to_save: String; file_name_to_save: String): Boolean DP",
        "MakeNewDirectory(dir_name: String): Boolean DP",
        "DeleteFile_s(file_name: String): Boolean DP",
        "ReadStringFromIniFile(name_file_ini: String; Section: String; Ident: String; Value_default: String): String DP",
        "ReadIntegerFromIniFile(name_file_ini: String; Section: String; Ident: String; Value_default: Integer): Integer DP",
        "ReadFloatFromIniFile(name_file_ini: String; Section: String; Ident: String; Value_default: Float): Float DP",
        "ReadBoolFromIniFile(name_file_ini: String; Section: String; Ident: String; Value_default: Boolean): Boolean DP",
        "WriteStringToIniFile(name_file_ini: String; Section: String; Ident: String; Value: String): Boolean DP",
        "WriteIntegerToIniFile(name_file_ini: String; Section: String; Ident: String; Value: Integer): Boolean DP",
        "WriteFloatToIniFile(name_file_ini: String; Section: String; Ident: String; Value: Float): Boolean DP",
        "WriteBoolToIniFile(name_file_ini: String; Section: String; Ident: String; Value: Boolean): Boolean DP",
        "FloatToStrFormat(Value: Float; Precision: Integer; Digits: Integer): String DPL",
        "StrToHexFormat(data: String): String D",
        "Test_func(StrokaOfParametrs: String; NameParametr: String; var DefaultResult: String): String D",
        "Terminated(): Boolean DP",
        // Serial ports and sockets
        "OpenCOMPort(NameCOMPort: String; speed: Integer; parity: String; databits: Integer; StopBits: Integer; Timeout: Integer): Integer D",
        "SendToCOMPort(COMHANDLE: Integer; data: String): Integer D",
        "ReadFromCOMPort(COMHANDLE: Integer): String D",
        "CloseCOMPort(COMHANDLE: Integer): Boolean D",
        "CalcModBusCRC(data: String): String D",
        "ChechModBusCRC(data: String): Boolean D",
        "CreateSocket(): Integer D",
        "ConnectSocket(SocketNomer: Integer; IP_addr: String; IP_port: Integer; ReadTimeout: Integer; ConnectTimeout: Integer): Boolean D",
        "SendToSocket(SocketNomer: Integer; data: String): Boolean D",
        "ReadFromSocket(SocketNomer: Integer): String D",
        "DeleteSocket(SocketNomer: Integer): Boolean D",
        "IsSocketConnect(SocketNomer: Integer): Boolean D",
        "DisConnectSocket(SocketNomer: Integer): Boolean D",
        "CreateServerTCPSocket(): Integer D",
        "ListenSocket(SocketNomer: Integer; IP_port: Integer; MaxConnections: Integer): Boolean D",
        "ReadFromListenSocket(SocketNomer: Integer; ConnectionNumber: Integer; var BindingIP: String; var BindingPort: Integer): String D",
        "GetConnectionsCountListenSocket(SocketNomer: Integer): Integer D",
        "SendDataToListenSocket(SocketNomer: Integer; ConnectionNumber: Integer; data: String; BindingIP: String; BindingPort: Integer; CheckBindingIP_Port: Boolean): Boolean D",
        "CloseListenSocket(SocketNomer: Integer; ConnectionNumber: Integer; BindingIP: String; BindingPort: Integer; CheckBindingIP_Port: Boolean): Boolean D",
        "DeleteListenSocket(SocketNomer: Integer): Boolean D",
        "GetConnectionInfoListenSocket(SocketNomer: Integer; ConnectionNumber: Integer; var BindingIP: String; var BindingPort: Integer): String D",
        // FTP, e-mail, SMS
        "PutStringToFTPServer(String_PUT: String; file_only_Directory: String; file_only_name: String; FtpServer: String; DNS_Name: Boolean; Port: Integer; User: String; Password: String; var ResultString: String): Boolean D",
        "PutStringToFTPServerUTF8(String_PUT: String; file_only_Directory: String; file_only_name: String; FtpServer: String; DNS_Name: Boolean; Port: Integer; User: String; Password: String; var ResultString: String): Boolean D",
        "CopyFileToFTPServer(remote_file_only_Directory: String; remote_file_only_name: String; local_file_name: String; FtpServer: String; DNS_Name: Boolean; Port: Integer; User: String; Password: String; var ResultString: String): Boolean D",
        "SendEmail(smtp_server: String; password: String; Real_From_AddressEmail: String; From_Name: String; Message_Subject: String; Recipient_EMailAddress: String; Body_Text: String; port: Integer; use_ssl: Boolean): Integer D",
        "SendSMS(phone_number: String; message: String): Boolean D",
        // Databases, JSON, request texts
        "ExecSQL(NameDBConnector: String; SQLscript: String) DL",
        "SQLQueryToJSON(NameDBConnector: String; SQLQuery: String): String DL",
        "SQLQueryToJSON_DateTimeFormat(NameDBConnector: String; SQLQuery: String; format_date_time: String): String D",
        "SQLQueryToJSON_DateTimeFormatNotDot(NameDBConnector: String; SQLQuery: String; format_date_time: String): String D",
        "SQLQueryToJSON_w2ui(NameDBConnector: String; SQLQuery: String; importace_name: String): String D",
        "SQLQueryToJsonForChartJS(NameDBConnector: String; SQLQuery: String; FieldNameLabel: String): String DL",
        "SQLQueryToJsonForChartC3(NameDBConnector: String; SQLQuery: String): String D",
        "GetFromJSONValueString(JSONText: String; JSONproperty: String): String D",
        "GetFromJSONValueInteger(JSONText: String; JSONproperty: String): Integer D",
        "GetFromJSONValueBoolean(JSONText: String; JSONproperty: String): Boolean D",
        "GetFromJSONValueDouble(JSONText: String; JSONproperty: String): Float D",
        "GetParamVal(StrokaOfParametrs: String; NameParametr: String; DefaultResult: String): String DPL",
        "GetCountOfPHPArray(PHPArray: String): Integer DP",
        "GetItemOfPHPArray(PHPArray: String; item_number: Integer): String DP",
        // The archive database, Pascal Script only
        "DB_HostName(): String P",
        "DB_Database(): String P",
        "DB_User(): String P",
        "DB_Password(): String P",
        "DB_Protocol(): String P",
        "DB_LibraryLocation(): String P",
        "DB_ID_OF_TAG(NamePerem: String): Integer P",
        "DB_NameTableChg(NamePerem: String): String P",
        "DB_NameTablePeriod(NamePerem: String; nomer_retro: Integer): String P",
    };
    std::set<std::string> actual;
    std::set<std::string> names;
    for (const TLibFunction& f : Catalogue()) {
        EXPECT_TRUE(names.insert(f.name).second) << "twice: " << f.name;
        EXPECT_TRUE(f.handler) << f.name;
        actual.insert(Signature(f));
    }
    for (const std::string& row : expected) EXPECT_TRUE(actual.count(row)) << "missing or different: " << row;
    for (const std::string& row : actual) EXPECT_TRUE(expected.count(row)) << "not in the tables: " << row;
    EXPECT_EQ(CatalogueFor(kEngineLua).size(), 8u);
    ASSERT_NE(FindLibFunction("DB_NameTableChg"), nullptr);
    EXPECT_EQ(FindLibFunction("DB_NameTableChg")->engines, kEnginePascalScript);
    ASSERT_NE(FindLibFunction("Test_func"), nullptr);
}

}  // namespace
}  // namespace tarvik::scripting::library
