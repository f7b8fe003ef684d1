// The SQLite catalog of a connection: table descriptions, table existence and the sysobjects
// view as later schema changes shape it; on either engine, the case an unquoted name is stored in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAConnection.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/catalog.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestEngine.h"

namespace {

using CatalogTest = fmdbtest::DbFixture;

// Flattens a column into one text such as "a|varchar( 20 )|20|null", with "|key" added for a key
// column, so a failed comparison prints every property at once.
std::string describe(const sqlapi::driver::ColumnInfo& c) {
    return c.m_strName + "|" + c.m_strType + "|" + std::to_string(c.m_iLength) + "|" +
           (c.m_bNullable ? "null" : "not null") + (c.m_bPrimaryKey ? "|key" : "");
}

TEST_F(CatalogTest, DescribeTableListsColumnsInTableOrderSqliteOnly) {
    // The columns cover the ways a type can be written. Its text is kept with inner blanks, the
    // length is the first number in the parentheses (12 of numeric(12,3)), and a column without a
    // type has an empty type and length -1. k is a key and still nullable, because SQLite admits
    // NULL in a primary key that is not an INTEGER one unless NOT NULL is declared.
    exec(
        "create table t(z integer not null, a varchar( 20 ), m numeric(12,3), n, "
        "k char(4) primary key)");
    std::unique_ptr<SAConnection> conn = openConnection();
    std::vector<std::string> described;
    for (const auto& c : conn->driverConnection().describeTable("t"))
        described.push_back(describe(c));
    EXPECT_EQ(described, (std::vector<std::string>{
                             "z|INTEGER|-1|not null", "a|varchar( 20 )|20|null",
                             "m|numeric(12,3)|12|null", "n||-1|null", "k|char(4)|4|null|key"}));
}

// A name means the table that SQLite's own SQL means by it: ASCII letters in any case, nothing
// else folded (the second quoted table is t, A with diaeresis, b).
TEST_F(CatalogTest, MissingTablesThrowAndNamesIgnoreAsciiCaseSqliteOnly) {
    exec(
        "create table Alarm(a integer); create view v as select a from Alarm; create index ix on "
        "Alarm(a);"
        "create table \"o'b\"(a); create table \"t\xC3\x84\x62\"(a);");
    std::unique_ptr<SAConnection> conn = openConnection();
    sqlapi::driver::Connection& driver = conn->driverConnection();
    SACommand(conn.get(), "create temp table tmp(a)").Execute();

    // The name, and the name stored for it (null: none).
    const std::pair<const char*, const char*> names[] = {
        {"Alarm", "Alarm"},
        {"alarm", "Alarm"},
        {"ALARM", "Alarm"},
        {"V", "v"},
        {"O'B", "o'b"},
        {"t\xC3\x84\x62", "t\xC3\x84\x62"},
        {"t\xC3\xA4\x62", nullptr},
        {"ix", nullptr},
        {"tmp", nullptr},
        {"nosuch", nullptr},
        {"x' or '1'='1", nullptr},
        {"alarm%", nullptr},
        {"", nullptr},
    };
    for (const auto& [name, stored] : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(driver.tableExists(name), stored != nullptr);
        EXPECT_EQ(driver.storedTableName(name), stored != nullptr ? stored : name);
        if (stored != nullptr) {
            EXPECT_EQ(driver.describeTable(name).size(), 1u);
        } else {
            EXPECT_THROW(driver.describeTable(name), SAException);
        }
        // The catalog view compares its names alike.
        SACommand count(conn.get(), "select count(*) from sysobjects where name = :1");
        count.ParamByIndex(0).setAsString() = name;
        count.Execute();
        ASSERT_TRUE(count.FetchNext());
        EXPECT_EQ(count.Field(1).asLong(), stored != nullptr ? 1 : 0);
    }
    try {
        driver.describeTable("nosuch");
    } catch (const SAException& e) {
        EXPECT_NE(e.ErrText().str().find("nosuch"), std::string::npos) << e.ErrText().str();
    }
}

TEST_F(CatalogTest, SysobjectsFollowsLaterChangesSqliteOnly) {
    std::unique_ptr<SAConnection> conn = openConnection();
    // Each call runs a new command and reads it to its end, so every result shows the schema at
    // that moment and no open cursor is left on the connection.
    auto catalog = [&conn] {
        SACommand cmd(conn.get(), "select type || ':' || name from sysobjects order by name");
        cmd.Execute();
        std::vector<std::string> rows;
        while (cmd.FetchNext())
            rows.push_back(cmd.Field(1).asString().str());
        return rows;
    };
    EXPECT_TRUE(catalog().empty());
    // a and b are made through the fixture, c and d through conn itself. The view has to show a, b
    // and c, while the temporary d stays out.
    exec("create table a(x integer); create view b as select x from a;");
    SACommand(conn.get(), "create table c(x integer)").Execute();
    SACommand(conn.get(), "create temp table d(x)").Execute();
    EXPECT_EQ(catalog(), (std::vector<std::string>{"U:a", "V:b", "U:c"}));
    exec("drop view b");
    EXPECT_EQ(catalog(), (std::vector<std::string>{"U:a", "U:c"}));
    EXPECT_EQ(queryInt("select count(*) from sqlite_master where name = 'sysobjects'"), 0)
        << "the view lives in the connection's temporary schema, not in the file";
}

// The view is installed by the first statement that names it. Installed inside a transaction that
// is then rolled back, it is gone with it, and the same text (or another) must find it again.
TEST_F(CatalogTest, SysobjectsOutlivesTheRollbackOfItsFirstUseSqliteOnly) {
    exec("create table a(x integer)");
    std::unique_ptr<SAConnection> conn = openConnection();
    auto count = [&conn](const char* sql) {
        SACommand cmd(conn.get(), sql);
        cmd.Execute();
        EXPECT_TRUE(cmd.FetchNext()) << sql;
        return cmd.Field(1).asLong();
    };
    const char* const catalog = "select count(*) from SysObjects where type = 'U'";
    EXPECT_EQ(count("select count(*) from temp.sqlite_master"), 0)
        << "no temporary schema before the catalog is named";
    for (const char* end : {"rollback", "commit"}) {
        SCOPED_TRACE(end);
        conn->BeginTrans();
        EXPECT_EQ(count(catalog), 1);
        if (std::string(end) == "rollback")
            conn->Rollback();
        else
            conn->Commit();
        EXPECT_EQ(count(catalog), 1);
        EXPECT_EQ(count("select count(*) from sysobjects where name = 'a'"), 1);
    }
    // Once installed outside a transaction, a rollback no longer takes it away.
    conn->BeginTrans();
    SACommand(conn.get(), "create table b(x integer)").Execute();
    conn->Rollback();
    EXPECT_EQ(count(catalog), 1);
}

// On either engine: a table made from an unquoted name is in sysobjects under the name's
// unquotedIdentifierCase, which is what lets a catalog pattern find the tables a caller made.
TEST_F(CatalogTest, SysobjectsHoldsAnUnquotedNameInItsUnquotedIdentifierCase) {
    std::unique_ptr<SAConnection> conn = openConnection();
    // The last is t, A with diaeresis, b: the server folds only ASCII letters of a UTF-8 name.
    const char* const names[] = {"T_Mixed_7", "lower_1", "UPPER",
                                 "t\xC3\x84"
                                 "b"};
    // The last name is written as two literals because a hex escape takes in every hex digit that
    // follows, and the b would become part of \x84.
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // The name goes in without quotes on purpose: quoted, the engine would keep its case and
        // there would be no folding to compare with.
        SACommand(conn.get(), (std::string("create table ") + name + "(x integer)").c_str())
            .Execute();
        // The comparison in the query below is exact, so a name folded differently from the way
        // the engine stores it gives a count of 0 instead of 1.
        const std::string stored = conn->unquotedIdentifierCase(name).str();
        SACommand count(conn.get(),
                        ("select count(*) from sysobjects where name = '" + stored + "'").c_str());
        count.Execute();
        ASSERT_TRUE(count.FetchNext());
        EXPECT_EQ(count.Field(1).asLong(), 1) << stored;
    }
    // A LIKE pattern keeps its escapes and wildcards.
    EXPECT_EQ(conn->unquotedIdentifierCase("t/_Nefdn/_%").str(),
              fmdbtest::onPostgreSQL() ? "t/_nefdn/_%" : "t/_Nefdn/_%");
}

TEST(CatalogVersionTest, ServerVersionNamesTheEngine) {
    // The expected number is asked of the linked library, so the test holds with whatever SQLite
    // it is built against.
    EXPECT_EQ(sqlapi::sqlite::serverVersion(), std::string("SQLite ") + sqlite3_libversion());
}

}  // namespace
