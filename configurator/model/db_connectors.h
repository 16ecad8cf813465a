// The database connectors of user scripts as their tab and dialog edit them: the parameter grid
// of the dialog and the connector's Name=Value lines, add, edit and delete, and the dialog's
// connection test, details and query on the server's SQL layer. Positions are list index + 1.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/archive/sql_db.h"

namespace tarvik::conf {

class TConfDialogs;

constexpr int kConnectorParamRows = 11;  // grid rows 1..11 (row 0 is the heading)
// The drivers of the type combo: "MySQL", "PG", "MSSQL", "FB", "SQLite".
extern const std::array<const char*, 5> kConnectorDrivers;
// Column 0 ("Параметр") and column 2 (the hint) of rows 1..11, index 0 unused.
extern const std::array<const char*, kConnectorParamRows + 1> kConnectorParamTitles;
extern const std::array<const char*, kConnectorParamRows + 1> kConnectorParamHints;
constexpr int kPasswordRow = 4;

// What the dialog edits: the name, the driver and column 1 of rows 1..11 (index 0 unused).
struct TConnectorForm {
    std::string name;
    std::string driver = "MySQL";
    std::array<std::string, kConnectorParamRows + 1> rows{};
};

// The grid as the connector's parameter lines; `hint` receives the MS SQL port hint when row 5
// holds a port for MSSQL (no Port line then).
std::vector<std::string> BuildConnectionParams(const TConnectorForm& form, std::string* hint);
// The lines with the value of the Password line replaced by asterisks.
std::vector<std::string> MaskedParams(std::vector<std::string> lines);
std::string JoinLines(const std::vector<std::string>& lines);

// The form of connector `index`, or of a new one ("DB_" + count) for index 0.
TConnectorForm ConnectorForm(int index);
// The parameter lines of connector `index` for the tab's text box, password masked ("" outside).
std::string ConnectorParamsText(int index);
// "Сохранить": stores the form as connector `index` (0: a new one) under the transliterated name;
// refuses a name another connector has. True when stored.
bool SaveConnector(int index, const TConnectorForm& form, TConfDialogs& dialogs);
// The message "Выделите соединение с базой данных в списке слева" when `index` is no connector.
bool CheckConnectorSelected(int index, TConfDialogs& dialogs);
// After the question "Удалить БД <name> ?": the following connectors move up one place.
void DeleteConnector(int index, TConfDialogs& dialogs);

// The dialog's temporary connection: test, close, details and query.
class TConnectorSession {
  public:
    // The message of the connection test (password masked in it); nothing of the project changes.
    std::string Connect(const TConnectorForm& form);
    // "" when closed (or not open), else "Ошибка закрытия соединения с базой данных \r\n" + error.
    std::string Disconnect();
    bool Connected() const { return connection_.Connected(); }
    // The connection's information report (no password).
    std::string Details() const;
    // The query's table; `error` gets the message otherwise.
    std::optional<core::TSqlTable> Run(const std::string& sql, std::string& error);

  private:
    core::TSqlConnection connection_;
    std::vector<std::string> params_;
    std::string driver_;
};

}  // namespace tarvik::conf
