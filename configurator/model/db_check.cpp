#include "configurator/model/db_check.h"

#include <exception>

#include "core/archive/sql_db.h"

namespace tarvik::conf {

std::string Db_address(const core::Tdatabase_connection_zeos& db) {
    return db.Protocol + "://" + db.HostName + ":" + std::to_string(db.Port) + "/" + db.Database;
}

std::string WithoutPassword(std::string text, const std::string& password) {
    if (password.empty()) return text;
    for (std::size_t at = text.find(password); at != std::string::npos; at = text.find(password, at + 3))
        text.replace(at, password.size(), "***");
    return text;
}

std::string Check_db_connection(const core::Tdatabase_connection_zeos& db) {
    const std::string address = Db_address(db);
    try {
        core::TSqlConnection connection(core::ArchiveSqlTarget(db));
        connection.Open();
        const bool connected = connection.Connected();
        connection.Close();
        return (connected ? "Соединение успешно\r\n" : "Соединение неуспешно\r\n") + address;
    } catch (const std::exception& e) {
        return "Ошибка соединения с базой данных \r\n" + WithoutPassword(e.what(), db.Password) + "\r\n" + address;
    }
}

}  // namespace tarvik::conf
