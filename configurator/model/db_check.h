// "Проверить соединение" of the general settings: one connection to the archive database as the
// dialog describes it, opened and closed again through the server's SQL layer.
#pragma once

#include <string>

#include "core/store/records.h"

namespace tarvik::conf {

// The address of a connection for messages: protocol, server, port and database, never the
// password ("postgresql://127.0.0.1:5432/arch").
std::string Db_address(const core::Tdatabase_connection_zeos& db);

// The text with every occurrence of the password replaced by "***": a driver's error may repeat
// the connection text, and the password never reaches a message.
std::string WithoutPassword(std::string text, const std::string& password);

// Opens and closes the connection (the SQL layer bounds the connect time to seconds) and answers
// the message: "Соединение успешно\r\n" + address, "Соединение неуспешно\r\n" + address, or
// "Ошибка соединения с базой данных \r\n" + the error + "\r\n" + address. The password never
// appears in it, even where a driver repeats it in its error.
std::string Check_db_connection(const core::Tdatabase_connection_zeos& db);

}  // namespace tarvik::conf
