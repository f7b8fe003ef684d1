// SADataSource: schema operations built by the connection's driver and run through its prepare,
// so a wrapping driver sees every DDL text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmdb/platform/sqlapi/sqlapi.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestDriver.h"

namespace {

using fmdbtest::DbFixture;

// A size of -1 gives the column no length, and notNull lands in m_bFlag, the flag that makes the
// engine refuse a row without a value.
SAColumn column(int type, const char* name, int size = -1, bool notNull = false) {
    SAColumn c;
    c.m_iType = type;
    c.m_strName = name;
    c.m_iSize = size;
    c.m_bFlag = notNull;
    return c;
}

TEST_F(DbFixture, DataSourceRunsTheDriversDdlOnTheConnection) {
    auto scope = fmdbtest::TestDriver::install();
    auto conn = openConnection();
    SADataSource source("ALARMDB", SA_SQLite_Client);
    EXPECT_EQ(source.GetDBName(), SAString("ALARMDB"));
    EXPECT_FALSE(source.IsTableExist("t_alarm", conn.get()));

    SATableSchema schema;
    schema.SetTableName("t_alarm");
    schema.AppendColumn(column(SA_ColLong, "id", -1, true));
    schema.AppendColumn(column(SA_ColVarchar, "fdn", 64));
    schema.AppendOneKey("id");
    // Empties the record of statements, so that the comparison below starts at CreateTable and
    // whatever ran for the first IsTableExist does not count.
    scope->clear();
    source.CreateTable(schema, conn.get());
    SAArrayList<SAString> columns;
    columns.Append("fdn");
    source.CreateIndex("ix_fdn", "t_alarm", &columns, true, false, conn.get());
    EXPECT_TRUE(source.IsTableExist("t_alarm", conn.get()));

    // The expected texts come from the same driver connection with the same arguments, so the test
    // fixes who builds the DDL and not how it is worded. Asking for a text must not run it, or the
    // record would hold more than two entries.
    const std::string createTable = conn->driverConnection().createTableSql(schema);
    const std::string createIndex =
        conn->driverConnection().createIndexSql("ix_fdn", "t_alarm", {"fdn"}, true, false);
    EXPECT_EQ(scope->statements(), (std::vector<std::string>{createTable, createIndex}));

    // The unique index is the engine's.
    exec("INSERT INTO t_alarm VALUES(1, 'NE=1')");
    EXPECT_THROW(exec("INSERT INTO t_alarm VALUES(2, 'NE=1')"), std::runtime_error);

    // The index goes first: SQLite drops a table's indexes along with the table, and DropIndex
    // would then find nothing to drop.
    source.DropIndex("ix_fdn", "t_alarm", conn.get());
    source.DropTable("t_alarm", conn.get());
    EXPECT_FALSE(source.IsTableExist("t_alarm", conn.get()));
    EXPECT_EQ(queryInt("SELECT count(*) FROM sqlite_master WHERE name IN ('t_alarm', 'ix_fdn')"),
              0);

    EXPECT_THROW(source.DropTable("t_alarm", conn.get()), SAException);  // no longer there
    // A null column list and a null connection are refused with an exception instead of being
    // dereferenced.
    EXPECT_THROW(source.CreateIndex("ix", "t", nullptr, false, false, conn.get()), SAException);
    EXPECT_THROW(source.IsTableExist("t", nullptr), SAException);
}

}  // namespace
