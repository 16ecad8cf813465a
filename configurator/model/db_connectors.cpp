#include "configurator/model/db_connectors.h"

#include <algorithm>
#include <mutex>

#include "configurator/model/conf_dialogs.h"
#include "configurator/model/db_check.h"
#include "configurator/model/conf_names.h"
#include "configurator/model/conf_state.h"
#include "core/project/project_file.h"
#include "core/store/store.h"
#include "platform/rtl/text.h"

namespace tarvik::conf {

const std::array<const char*, 5> kConnectorDrivers = {"MySQL", "PG", "MSSQL", "FB", "SQLite"};
const std::array<const char*, kConnectorParamRows + 1> kConnectorParamTitles = {
    "Параметр",   "Сервер",    "Имя базы данных", "Логин",      "Пароль", "Порт", "Использовать пул соединений",
    "Кодировка", "Протокол", "OSAuthent (Для MS SQL)", "ODBCAdvanced (Для MS SQL)", "OpenMode"};
const std::array<const char*, kConnectorParamRows + 1> kConnectorParamHints = {
    "",
    "Для MS SQL указать порт ip-addr,1433",
    "Для SQLite сервер не указывается!",
    "",
    "",
    "Пустой, если по умолчанию",
    "Нет",
    "",
    "Для FireBird (Пустой, если по умолчанию)",
    "",
    "",
    "только SQLite"};

namespace {

constexpr std::size_t kRoomBeyondCount = 3;

std::string ParamValue(const std::vector<std::string>& lines, std::string_view name) {
    for (const std::string& line : lines) {
        const auto eq = line.find('=');
        if (eq != std::string::npos && line.substr(0, eq) == name) return line.substr(eq + 1);
    }
    return {};
}

bool ValidIndex(int index) {
    const core::TStore& st = core::Store();
    return index >= 1 && index <= st.Connector_count && static_cast<std::size_t>(index) < st.Connectors.size();
}

}  // namespace

std::vector<std::string> BuildConnectionParams(const TConnectorForm& form, std::string* hint) {
    const auto& r = form.rows;
    const bool mssql = form.driver == "MSSQL";
    std::vector<std::string> lines = {"DriverID=" + form.driver, "Server=" + r[1], "Database=" + r[2],
                                      "User_Name=" + r[3], "Password=" + r[4]};
    if (!mssql)
        lines.push_back("Port=" + r[5]);
    else if (!r[5].empty() && hint)
        *hint = "Для MS SQL порт задается в поле сервер. Например, 127.0.0.1\\SQLEXPRESS или SrvHost, 4000 или "
                "tcp:db.example.local,1433";
    lines.push_back(std::string("Pooled=") + (r[6] == "Да" ? "True" : "False"));
    lines.push_back("CharacterSet=" + r[7]);
    lines.push_back("Protocol=" + r[8]);
    if (mssql) {
        lines.push_back(std::string("OSAuthent=") + (r[9] == "Да" ? "Yes" : "No"));
        lines.push_back("ODBCAdvanced=" + r[10]);
    }
    if (form.driver == "SQLite") lines.push_back("OpenMode=" + r[11]);
    return lines;
}

std::vector<std::string> MaskedParams(std::vector<std::string> lines) {
    for (std::string& line : lines)
        if (line.starts_with("Password=")) line = "Password=" + std::string(line.size() - 9, '*');
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

TConnectorForm ConnectorForm(int index) {
    const std::lock_guard lock(core::ProjectEditLock());
    const core::TStore& st = core::Store();
    TConnectorForm form;
    if (!ValidIndex(index)) {
        form.name = "DB_" + std::to_string(st.Connector_count);
        return form;
    }
    const core::TDatabase_connections& c = st.Connectors[static_cast<std::size_t>(index)];
    const auto& p = c.Parameters;
    form.name = c.Name_c;
    if (std::ranges::find(kConnectorDrivers, c.DB_driver) != kConnectorDrivers.end()) form.driver = c.DB_driver;
    auto& r = form.rows;
    r[1] = ParamValue(p, "Server");
    r[2] = ParamValue(p, "Database");
    r[3] = ParamValue(p, "User_Name");
    r[4] = ParamValue(p, "Password");
    r[5] = ParamValue(p, "Port");
    r[6] = rtl::SameText(ParamValue(p, "Pooled"), "True") ? "Да" : "Нет";
    r[7] = ParamValue(p, "CharacterSet");
    r[8] = ParamValue(p, "Protocol");
    r[9] = ParamValue(p, "OSAuthent") == "Yes" ? "Да" : "Нет";
    r[10] = ParamValue(p, "ODBCAdvanced");
    r[11] = ParamValue(p, "OpenMode");
    return form;
}

std::string ConnectorParamsText(int index) {
    const std::lock_guard lock(core::ProjectEditLock());
    if (!ValidIndex(index)) return {};
    return JoinLines(MaskedParams(core::Store().Connectors[static_cast<std::size_t>(index)].Parameters));
}

bool SaveConnector(int index, const TConnectorForm& form, TConfDialogs& dialogs) {
    std::string hint;
    const std::vector<std::string> params = BuildConnectionParams(form, &hint);
    if (!hint.empty()) dialogs.Inform(hint);
    const std::string name = Translit(form.name, false);
    std::string refusal;
    {
        const std::lock_guard lock(core::ProjectEditLock());
        core::TStore& st = core::Store();
        if (index != 0 && !ValidIndex(index)) return false;
        // Scripts reach a connector by its name, and the server takes the first of a name.
        for (int j = 1; j <= st.Connector_count && static_cast<std::size_t>(j) < st.Connectors.size(); ++j)
            if (j != index && st.Connectors[static_cast<std::size_t>(j)].Name_c == name)
                refusal = "Коннектор с именем " + name + " уже есть";
        if (refusal.empty()) {
            if (index == 0) {
                index = ++st.Connector_count;
                st.Connectors.resize(
                    std::max(st.Connectors.size(), static_cast<std::size_t>(index) + 1 + kRoomBeyondCount));
                st.Connectors[static_cast<std::size_t>(index)] = core::TDatabase_connections{};
            }
            core::TDatabase_connections& c = st.Connectors[static_cast<std::size_t>(index)];
            c.Name_c = name;
            c.DB_driver = form.driver;
            c.Parameters = params;
        }
    }
    if (!refusal.empty()) {
        dialogs.Inform(refusal);
        return false;
    }
    ConfState().MarkChanged();
    return true;
}

bool CheckConnectorSelected(int index, TConfDialogs& dialogs) {
    bool valid = false;
    {
        const std::lock_guard lock(core::ProjectEditLock());
        valid = ValidIndex(index);
    }
    if (!valid) dialogs.Inform("Выделите соединение с базой данных в списке слева");
    return valid;
}

void DeleteConnector(int index, TConfDialogs& dialogs) {
    std::string name;
    bool valid = false;
    {
        const std::lock_guard lock(core::ProjectEditLock());
        valid = ValidIndex(index);
        if (valid) name = core::Store().Connectors[static_cast<std::size_t>(index)].Name_c;
    }
    if (!valid) {
        dialogs.Inform("Выделите БД в списке слева");
        return;
    }
    if (dialogs.Ask("Удалить БД " + name + " ?", true) != TAnswer::Yes) return;
    {
        const std::lock_guard lock(core::ProjectEditLock());
        core::TStore& st = core::Store();
        if (!ValidIndex(index)) return;
        st.Connectors.erase(st.Connectors.begin() + index);
        --st.Connector_count;
        st.Connectors.resize(
            std::max(st.Connectors.size(), static_cast<std::size_t>(st.Connector_count) + 1 + kRoomBeyondCount));
    }
    ConfState().MarkChanged();
}

std::string TConnectorSession::Connect(const TConnectorForm& form) {
    params_ = BuildConnectionParams(form, nullptr);
    driver_ = form.driver;
    const std::string password = form.rows[kPasswordRow];
    if (form.rows[2].empty() && form.rows[3].empty() && form.driver != "SQLite") return "Не заполнены нужные поля";
    const std::string shown = JoinLines(MaskedParams(params_));
    try {
        connection_.SetTarget(core::ConnectorSqlTarget(form.driver, params_));
        connection_.Open();
        return "Успешное соединение с базой данных \r\n" + shown;
    } catch (const std::exception& e) {
        connection_.Close();
        return "Ошибка соединения с базой данных \r\n" + WithoutPassword(e.what(), password) + "\r\n" + shown;
    }
}

std::string TConnectorSession::Disconnect() {
    try {
        connection_.Close();
        return {};
    } catch (const std::exception& e) {
        return std::string("Ошибка закрытия соединения с базой данных \r\n") + e.what();
    }
}

std::string TConnectorSession::Details() const {
    const core::TSqlTarget& t = connection_.Target();
    std::string text = "Драйвер: " + driver_ + "\r\n";
    text += "Модуль доступа: " + (t.backend.empty() ? std::string("не поддерживается") : t.backend) + "\r\n";
    text += std::string("Состояние: ") + (connection_.Connected() ? "соединено" : "не соединено") + "\r\n";
    text += "Параметры:\r\n" + JoinLines(MaskedParams(params_));
    return text;
}

std::optional<core::TSqlTable> TConnectorSession::Run(const std::string& sql, std::string& error) {
    if (!connection_.Connected()) {
        error = "Соединитесь для начала с базой данных!";
        return std::nullopt;
    }
    try {
        return connection_.QueryTable(sql);
    } catch (const std::exception& e) {
        error = "Ошибка при выполнении запроса \r\n" + WithoutPassword(e.what(), ParamValue(params_, "Password"));
        return std::nullopt;
    }
}

}  // namespace tarvik::conf
