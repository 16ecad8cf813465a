// The database connectors: the grid and its lines, add, edit, delete, and the dialog's test and
// query on SQLite and on PostgreSQL and MariaDB servers started for the test.
#include <algorithm>

#include "configurator/model/conf_lists.h"
#include "configurator/model/db_connectors.h"
#include "configurator/model/tests/mimic_fixture.h"
#include "configurator/model/tests/scripted_dialogs.h"
#include "tests/peers/db/mariadb_server.h"
#include "tests/peers/db/pg_server.h"

namespace tarvik::conf {
namespace {

class DbConnectorsTest : public MimicFixture {
  protected:
    const core::TDatabase_connections& Connector(int i) const {
        return core::Store().Connectors[static_cast<std::size_t>(i)];
    }
    static TConnectorForm Form(const std::string& driver, const std::string& server, int port,
                               const std::string& database, const std::string& user, const std::string& password) {
        TConnectorForm f;
        f.driver = driver;
        f.rows[1] = server;
        f.rows[2] = database;
        f.rows[3] = user;
        f.rows[4] = password;
        f.rows[5] = port ? std::to_string(port) : "";
        return f;
    }
    // Connects, checks the message, runs a SELECT of two rows and returns the result's texts.
    void TryServer(const TConnectorForm& f, const std::string& password) {
        TConnectorSession session;
        std::string error;
        EXPECT_FALSE(session.Run("SELECT 1", error));
        EXPECT_EQ(error, "Соединитесь для начала с базой данных!");
        const std::string message = session.Connect(f);
        EXPECT_TRUE(message.starts_with("Успешное соединение с базой данных \r\n")) << message;
        if (!password.empty()) {
            EXPECT_EQ(message.find(password), std::string::npos);
            EXPECT_NE(message.find("Password=" + std::string(password.size(), '*')), std::string::npos);
            EXPECT_EQ(session.Details().find(password), std::string::npos);
        }
        ASSERT_TRUE(session.Connected());
        const auto table = session.Run("SELECT 1 AS n, 'тест' AS t UNION ALL SELECT 2, 'два' ORDER BY n", error);
        ASSERT_TRUE(table) << error;
        ASSERT_EQ(table->rows.size(), 2u);
        EXPECT_EQ(table->columns[1].name, "t");
        EXPECT_EQ(*table->rows[1][1], "два");
        EXPECT_FALSE(session.Run("SELECT * FROM Orders;", error));
        EXPECT_TRUE(error.starts_with("Ошибка при выполнении запроса \r\n")) << error;
        EXPECT_EQ(session.Disconnect(), "");
        EXPECT_FALSE(session.Connected());
    }

    TScriptedDialogs dialogs;
};

TEST_F(DbConnectorsTest, AddEditDeleteKeepEachConnectorsOwnParameters) {
    EXPECT_EQ(ConnectorForm(0).name, "DB_0");
    TConnectorForm f = Form("PG", "10.0.0.1", 5433, "arch", "u", "secret");
    f.name = "Архив 1";
    f.rows[6] = "Да";
    ASSERT_TRUE(SaveConnector(0, f, dialogs));
    EXPECT_EQ(Connector(1).Name_c, "Arhiv_1");
    EXPECT_EQ(Connector(1).DB_driver, "PG");
    EXPECT_EQ(Connector(1).Parameters,
              (std::vector<std::string>{"DriverID=PG", "Server=10.0.0.1", "Database=arch", "User_Name=u",
                                        "Password=secret", "Port=5433", "Pooled=True", "CharacterSet=",
                                        "Protocol="}));
    EXPECT_EQ(ConnectorParamsText(1).find("secret"), std::string::npos);
    EXPECT_NE(ConnectorParamsText(1).find("Password=******\r\n"), std::string::npos);

    // A name that transliterates to one already there: the server would only ever use the first.
    f.name = "Arhiv 1";
    EXPECT_FALSE(SaveConnector(0, f, dialogs));
    EXPECT_EQ(dialogs.shown.back(), "Коннектор с именем Arhiv_1 уже есть");
    EXPECT_EQ(core::Store().Connector_count, 1);

    for (const char* name : {"b", "c"}) {
        f.name = name;
        f.rows[1] = name;
        ASSERT_TRUE(SaveConnector(0, f, dialogs));
    }
    EXPECT_EQ(ConnectorListLines(), (std::vector<std::string>{"Arhiv_1", "b", "c"}));
    TConnectorForm again = ConnectorForm(3);
    EXPECT_EQ(again.rows[1], "c");
    EXPECT_EQ(again.rows[6], "Да");
    EXPECT_EQ(again.rows[4], "secret");
    again.name = "c";  // its own name is no clash
    EXPECT_TRUE(SaveConnector(3, again, dialogs));

    DeleteConnector(0, dialogs);
    EXPECT_EQ(dialogs.shown.back(), "Выделите БД в списке слева");
    EXPECT_FALSE(CheckConnectorSelected(0, dialogs));
    EXPECT_EQ(dialogs.shown.back(), "Выделите соединение с базой данных в списке слева");
    dialogs.answers = {TAnswer::Yes};
    DeleteConnector(2, dialogs);
    EXPECT_EQ(dialogs.asked.back(), "Удалить БД b ?");
    f.name = "new";
    f.rows[1] = "new";
    ASSERT_TRUE(SaveConnector(0, f, dialogs));
    core::Store().Connectors[2].comment = "архив";  // a comment follows the name in the list
    EXPECT_EQ(ConnectorListLines(), (std::vector<std::string>{"Arhiv_1", "c | архив", "new"}));
    EXPECT_EQ(ConnectorForm(1).rows[1], "10.0.0.1");
    EXPECT_EQ(ConnectorForm(2).rows[1], "c");
    EXPECT_EQ(ConnectorForm(3).rows[1], "new");
}

TEST_F(DbConnectorsTest, DriverSpecificRowsAndTheMsSqlPortHint) {
    TConnectorForm f = Form("MSSQL", "srv", 1433, "db", "sa", "p");
    f.rows[9] = "Да";
    f.rows[10] = "x=1";
    f.rows[11] = "ReadOnly";
    std::string hint;
    const auto lines = BuildConnectionParams(f, &hint);
    EXPECT_TRUE(hint.starts_with("Для MS SQL порт задается в поле сервер."));
    EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("Port="); }), 0);
    EXPECT_NE(std::ranges::find(lines, "OSAuthent=Yes"), lines.end());
    EXPECT_NE(std::ranges::find(lines, "ODBCAdvanced=x=1"), lines.end());
    EXPECT_EQ(std::ranges::find(lines, "OpenMode=ReadOnly"), lines.end());
    f.driver = "SQLite";
    const auto lite = BuildConnectionParams(f, nullptr);
    EXPECT_NE(std::ranges::find(lite, "OpenMode=ReadOnly"), lite.end());
    EXPECT_EQ(std::ranges::find(lite, "OSAuthent=Yes"), lite.end());
}

TEST_F(DbConnectorsTest, TestAndQueryOnSqlite) {
    TConnectorSession session;
    EXPECT_EQ(session.Connect(Form("PG", "127.0.0.1", 0, "", "", "")), "Не заполнены нужные поля");
    TryServer(Form("SQLite", "", 0, "", "", ""), "");  // no database and no login are allowed
    TryServer(Form("SQLite", "", 0, "conn.db", "", ""), "");
    EXPECT_TRUE(std::filesystem::exists(home / "conn.db"));
}

TEST_F(DbConnectorsTest, MsSqlIsKeptButNotSupported) {
    TConnectorSession session;
    const std::string message = session.Connect(Form("MSSQL", "srv", 0, "db", "sa", "topsecret"));
    EXPECT_TRUE(message.starts_with("Ошибка соединения с базой данных \r\nДрайвер базы данных не поддерживается: MSSQL"))
        << message;
    EXPECT_EQ(message.find("topsecret"), std::string::npos);
    EXPECT_FALSE(session.Connected());
}

TEST_F(DbConnectorsTest, TestAndQueryOnPostgresql) {
    const std::string password = "pg'Пароль 1";
    peers::TPgServer pg(password);
    ASSERT_TRUE(pg.Ok()) << pg.Error();
    TryServer(Form("PG", pg.Host(), pg.Port(), pg.Database(), pg.User(), password), password);
    TConnectorSession session;
    const std::string refused = session.Connect(Form("PG", pg.Host(), pg.Port(), pg.Database(), pg.User(), "wrong"));
    EXPECT_TRUE(refused.starts_with("Ошибка соединения с базой данных \r\n")) << refused;
    EXPECT_EQ(refused.find("wrong"), std::string::npos);
}

TEST_F(DbConnectorsTest, TestAndQueryOnMariadb) {
    peers::TMariaDbServer maria;
    ASSERT_TRUE(maria.Ok()) << maria.Error();
    TryServer(Form("MySQL", maria.Host(), maria.Port(), maria.Database(), maria.User(), ""), "");
}

}  // namespace
}  // namespace tarvik::conf
