/*
 * Checks the SQL text built for the change archive, first as strings and then by running it. The
 * string tests compare quoting and whole statements for several database protocols. The SQLite
 * tests feed statements to the sqlite3 command line tool, which must be installed, and compare
 * what it prints. One of them takes its rows from the change handler, by sending values down the
 * source path and reading the queued events.
 */
#include "core/values/archive_sql.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/values/source_path.h"
#include "core/values/tests/value_paths_fixture.h"

namespace tarvik::core::test {
namespace {

// Runs a script through the sqlite3 command line tool on a database file; gives its output.
std::string Sqlite(const std::filesystem::path& db, const std::string& script) {
    // The script reaches the tool through a file, so quotes and backslashes in the SQL are never
    // interpreted by the shell. Error messages join the output and -bail stops at the first error,
    // so a failing statement shows up in the caller's comparison.
    const std::filesystem::path file = db.string() + ".sql";
    std::ofstream(file) << script;
    const std::string command = "sqlite3 -bail '" + db.string() + "' < '" + file.string() + "' 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 512> buf{};
        while (std::fgets(buf.data(), buf.size(), pipe)) out += buf.data();
        ::pclose(pipe);
    }
    return out;
}

TEST(ArchiveSqlTest, ValuesAreQuotedForTheirDatabase) {
    struct Case {
        const char* protocol;
        std::string text, quoted;
    };
    // An apostrophe is doubled in each form, but a backslash only for mysql: the text a\'b becomes
    // 'a\''b' for postgresql and 'a\\''b' for mysql.
    const Case cases[] = {
        {"sqlite-3", "Насос 1", "'Насос 1'"},
        {"sqlite-3", "O'Brien", "'O''Brien'"},
        {"postgresql", "a\\'b", "'a\\''b'"},
        {"mysql", "a\\'b", "'a\\\\''b'"},
        {"mysql", "x'); DROP TABLE t; --", "'x''); DROP TABLE t; --'"},
        {"unknown", "it's", "'it''s'"},  // no value quote configured: the apostrophe
    };
    for (const Case& c : cases) EXPECT_EQ(SqlQuoteValue(c.text, ArchiveSqlFormOf(c.protocol)), c.quoted) << c.text;
    EXPECT_EQ(SqlQuoteIdent("id_a`b", ArchiveSqlFormOf("mysql")), "`id_a``b`");
    EXPECT_EQ(SqlQuoteIdent("id_a\"); x", ArchiveSqlFormOf("sqlite-3")), "\"id_a\"\"); x\"");
    // The postgresql form also lowers the case: Order becomes "order".
    EXPECT_EQ(SqlQuoteIdent("Order", ArchiveSqlFormOf("postgresql")), "\"order\"");
    // With no identifier quote configured, the characters that would need quoting are dropped
    // instead.
    EXPECT_EQ(SqlQuoteIdent("id_a'); x", ArchiveSqlFormOf("unknown")), "id_ax");
}

TEST(ArchiveSqlTest, TheChangeRowHasTheArchiveForm) {
    TArchiveSqlForm form = ArchiveSqlFormOf("sqlite-3");
    form.format_for_reg_date_time = "YYYY-MM-DD hh:nn:ss";
    const rtl::TDateTime t = rtl::EncodeDateTime(2024, 3, 1, 10, 15, 30, 7);
    // The format has no milliseconds, so the 7 appears only in its own column. Number 45 selects
    // table chg_2.
    EXPECT_EQ(ChgInsertSql(form, 45, 192, 12.5, t, 0),
              "INSERT INTO chg_2 (dt_p, id_p, val_p, quality_p, periodik_p, millisec_p) VALUES "
              "('2024-03-01 10:15:30', 45, 12.5, 192, 0, 7);");
    // The 18 characters include the space after the table name, so a longer name such as chg_01
    // would not match.
    EXPECT_EQ(ChgInsertSql(form, 19, 0, 1e-7, t, 1).substr(0, 18), "INSERT INTO chg_0 ");
    // NaN has no SQL literal and must be written as NULL.
    EXPECT_NE(ChgInsertSql(form, 20, 0, std::nan(""), t, 0).find(", NULL, 0, 0, 7);"), std::string::npos);
    EXPECT_EQ(ChgCreateTableSql(ArchiveSqlFormOf("mysql"), "chg_1", "t"),
              "CREATE TABLE IF NOT EXISTS `chg_1` (`dt_p` datetime NOT NULL, `id_p` INT, `val_p` FLOAT, "
              "`quality_p` INT, `periodik_p` INT, `first_zapusk` INT, `millisec_p` INT NOT NULL DEFAULT '0', "
              "KEY `id_id_t` (`dt_p`,`millisec_p`));");
}

class ArchiveSqliteTest : public ValuePathsTest {};

TEST_F(ArchiveSqliteTest, AChangeRowOfTheHandlerRunsUnchangedInSqlite) {
    ProjectSettings().Archive_enabled = true;
    Store().Archive_db_count = 1;
    Store().Archive_dbs.resize(1);
    const TArchiveSqlForm form = ArchiveSqlFormOf("sqlite-3");
    Tdatabase_connection_zeos& db = Store().Archive_dbs[0];
    db.Protocol = "sqlite-3";
    // The connection gets the same quotes and date format as the form, so the handler's rows fit
    // the table created from that form below.
    db.kav = form.kav;
    db.kav_val = form.kav_val;
    db.format_for_reg_date_time = form.format_for_reg_date_time;

    Tx2& t = AddTag("Насос'1", kSlotInternal);
    t.archiv_to_bd_on_changing = true;
    t.First_changed_for_arhiv_by_change = true;
    // The rows carry this id, not the tag number 1, and it also selects chg_2.
    t.id_p = 47;
    SetNewValueToPeremNomer("Насос'1", 1, "-12.25", 0, 0, 192, rtl::EncodeDateTime(2024, 3, 1, 10, 15, 30, 45), 0);
    // The text differs from the previous one, so a second row is queued. The exponent checks that
    // a tiny value is not flattened to 0.
    SetNewValueToPeremNomer("Насос'1", 1, "3.5E-7", 0, 0, 192, rtl::EncodeDateTime(2024, 3, 1, 10, 15, 31, 0), 0);
    const std::vector<std::string> rows = Retro_events().Snapshot();
    // Must stop the test here on a wrong count, since both rows are indexed below.
    ASSERT_EQ(rows.size(), 2u);

    const std::string script = ChgCreateTableSql(form, ChgTableName(t.id_p), t.perem.Get()) + "\n" + rows[0] +
                               "\n" + rows[1] +
                               "\nSELECT dt_p, id_p, val_p, quality_p, periodik_p, millisec_p FROM chg_2;\n";
    EXPECT_EQ(Sqlite(home_ / "arch.db", script),
              "2024-03-01 10:15:30.045|47|-12.25|192|0|45\n"
              "2024-03-01 10:15:31.000|47|3.5e-07|192|0|0\n");
}

TEST_F(ArchiveSqliteTest, AQuotedTextCannotChangeTheStatement) {
    const TArchiveSqlForm form = ArchiveSqlFormOf("sqlite-3");
    // If the apostrophe were left single, the text would end the literal, drop the table and
    // comment out the rest, and the SELECT would then print an error. The final backslash must
    // come back as one character.
    const std::string evil = "x'); DROP TABLE t; --\\";
    const std::string script = "CREATE TABLE t (v TEXT);\nINSERT INTO t (v) VALUES (" + SqlQuoteValue(evil, form) +
                               ");\nSELECT v FROM t;\n";
    EXPECT_EQ(Sqlite(home_ / "q.db", script), evil + "\n");
}

}  // namespace
}  // namespace tarvik::core::test
