#include "plg/frame/descriptions.h"

#include <cstdlib>
#include <initializer_list>
#include <vector>

namespace tarvik::plg {
namespace {

constexpr const char* kUint32Max = "4294967295";

struct TParamDesc {
    const char* name;
    const char* comment;
    const char* def;
    const char* type;  // "string", "uint32", "boolean", "combodata"
    const char* comboval = nullptr;
};

struct TColumnDesc {
    const char* eng;
    const char* rus;
};

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string ParamLine(const TParamDesc& p) {
    std::string line = "\t\t{ \"Name\" : " + Quoted(p.name) + ", \"Comment\" : " + Quoted(p.comment) +
                       ", \"Default_value\" : " + Quoted(p.def) + ", \"Var_Type\" : " + Quoted(p.type);
    if (std::string(p.type) == "uint32") line += ", \"min\" : 0, \"max\" : " + Quoted(kUint32Max);
    if (p.comboval != nullptr) line += ", \"comboval\" : " + Quoted(p.comboval);
    return line + " }";
}

// The description text: "Name_dev" and "Comment_rus" first, then the driver's own settings.
std::string Description(const char* driver, int driverType, const char* nameLabel, const char* nameDefault,
                        std::initializer_list<TParamDesc> params, std::initializer_list<TColumnDesc> columns) {
    std::vector<TParamDesc> all = {{"Name_dev", nameLabel, nameDefault, "string"},
                                   {"Comment_rus", "Комментарий", "Комментарий", "string"}};
    all.insert(all.end(), params.begin(), params.end());
    std::string text = "{\r\n";
    text += "\t\"Driver_Name\" : " + Quoted(driver) + ",\r\n";
    text += "\t\"Driver_type\" : " + std::to_string(driverType) + ",\r\n";
    text += "\t\"Table_col_count\" : " + std::to_string(columns.size()) + ",\r\n";
    text += "\t\"Params\" : [\r\n";
    for (std::size_t i = 0; i < all.size(); ++i) text += ParamLine(all[i]) + (i + 1 < all.size() ? ",\r\n" : "\r\n");
    text += "\t],\r\n\t\"table\" : {\r\n";
    int n = 0;
    for (const TColumnDesc& c : columns) {
        ++n;
        text += "\t\t\"col" + std::to_string(n) + "_eng\" : " + Quoted(c.eng) + ",\r\n";
        text += "\t\t\"col" + std::to_string(n) + "_rus\" : " + Quoted(c.rus) +
                (n < static_cast<int>(columns.size()) ? ",\r\n" : "\r\n");
    }
    text += "\t},\r\n\t\"tags\" : []\r\n}";
    return text;
}

}  // namespace

std::int32_t DeviceDialogType(const TJson& device) {
    if (!device.is_object()) return 0;
    const auto it = device.find("Driver_type");
    if (it == device.end()) return 0;
    if (it->is_number_integer()) return it->get<std::int32_t>();
    if (it->is_string()) return std::atoi(it->get<std::string>().c_str());
    return 0;
}

std::string TpingTagList::ToJSON() const {
    return Description("ping", 1, "Имя потока (англ)", "ping1",
                       {{"interval", "Интервал (сек)", "1", "uint32"},
                        {"ping_OK_value", "Значение, если ping есть", "1", "combodata", "1,0"}},
                       {{"Name", "Имя"}, {"IP", "IP-адрес"}, {"Timeout", "Таймаут, мсек"}});
}

std::string TOPC_UA_TagList::ToJSON() const {
    return Description("OPC UA", 2, "Имя OPC UA сервера", "OPC UA1",
                       {{"Connection_String", "Строка подключения", "opc.tcp://127.0.0.1:16671", "string"},
                        {"Login", "Логин", "", "string"},
                        {"Password", "Пароль", "", "string"},
                        {"Use_Password", "Парольный доступ", "False", "boolean"},
                        {"OPC_UA_SERV_DIZAZ", "OPC UA сервер DIZAZ", "False", "boolean"},
                        {"interval", "Интервал (сек)", "1", "uint32"}},
                       {{"Name", "Имя"}, {"IP", "IP"}, {"Timeout", "Таймаут"}});
}

std::string TmqttTagList::ToJSON() const {
    return Description("mqtt", 1, "Имя (англ)", "mqtt1",
                       {{"IP_addr", "IP-адрес", "127.0.0.1", "string"},
                        {"Port", "TCP порт", "1883", "uint32"},
                        {"User", "Пользователь", "", "string"},
                        {"Password", "Пароль", "", "string"},
                        {"ClientID", "Client ID (необязательно)", "", "string"},
                        {"KeepAlive", "KeepAlive (сек)", "10", "uint32"}},
                       {{"Name", "Имя"},
                        {"Topic_sub", "Topic (sub)"},
                        {"Topic_pub", "Topic (pub)"},
                        {"Type_tag", "Тип"},
                        {"Payload_true", "Payload true"},
                        {"Payload_false", "Payload false"},
                        {"Json_key", "Json key"}});
}

std::string TSNMPTagList::ToJSON() const {
    return Description(
        "SNMP", 1, "Имя (англ)", "snmp1",
        {{"IP_addr", "IP-адрес", "127.0.0.1", "string"},
         {"Port", "UDP порт", "161", "uint32"},
         {"Version", "Версия", "ver_01", "combodata", "ver_01,ver_02,ver_03"},
         {"Max_zap_in_packet", "Максимальное кол-во запросов в пакете", "4", "uint32"},
         {"Interval", "Интервал, сек", "1", "uint32"},
         {"Community", "Community", "fennel", "string"},
         {"V3Flags", "SNMPv3 Уровень безопасности", "NoAuthNoPriv", "combodata", "NoAuthNoPriv,AuthNoPriv,AuthPriv"},
         {"V3Auth", "SNMPv3 authorization (Алгоритм аутентификации)", "None", "combodata", "None,AuthMD5,AuthSHA1"},
         {"V3Priv", "SNMPv3 privacy (Алгоритм шифрования)", "None", "combodata", "None,PrivDES,Priv3DES,PrivAES"},
         {"User", "Пользователь (Имя безопасности)", "", "string"},
         {"Password", "Пароль аутентификации", "", "string"},
         {"PrivPassword", "Пароль шифрования", "", "string"},
         {"ContextName", "Context Name (Имя контекста)", "", "string"}},
        {{"Name", "Имя"}, {"OID", "OID"}, {"Type_tag", "Тип"}});
}

std::string Tini_files_TagList::ToJSON() const {
    return Description("ini_files", 1, "Имя", "ini_1",
                       {{"interval", "Интервал (сек). 0 - считывать только при старте", "0", "uint32"},
                        {"Directory", "Папка с файлами", "", "string"}},
                       {{"Name", "Имя тэга"},
                        {"Name_file", "Имя фала"},
                        {"Name_section", "Имя секции"},
                        {"Name_param", "Имя параметра"},
                        {"type_param", "Тип переменной"},
                        {"defaultValue", "Значение по умолчанию"}});
}

}  // namespace tarvik::plg
