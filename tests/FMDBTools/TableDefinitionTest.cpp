// Table and index definition on a real SQLite file: what each operation hands the data source,
// the drop that truncates first, the sequence table of createTable, names holding quotes, and
// the failure values and lines of each operation.
#include <gtest/gtest.h>

#include <list>
#include <optional>
#include <string>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/platform/sqlapi/SATableSchema.h"
#include "tests/FMDBTools/SchemaFixture.h"
#include "tests/support/TestDriver.h"
#include "tests/support/TestEngine.h"
#include "tests/support/TraceCapture.h"

using fmdbtest::Fault;
using fmdbtest::FaultPoint;
using fmdbtest::Match;
using fmdbtest::TestDriver;
using Orvofmdb::CFMDBTools;

namespace {

// Drives the table and index operations of CFMDBTools against a seeded SQLite table, alarm, and
// compares three things: the returned value, the statements the test driver recorded and the lines
// in the trace. Reading the file back then shows whether the statements had their effect. Tests
// that count statements or lines clear the record or start a new capture first where earlier calls
// would disturb the count.
class TableDefinitionTest : public fmdbtest::SchemaFixture {
protected:
    void SetUp() override {
        SchemaFixture::SetUp();
        exec("CREATE TABLE alarm(a INTEGER, b TEXT); INSERT INTO alarm VALUES (1, 'x'), (2, 'y')");
        m_driver.emplace(TestDriver::install(SA_SQLite_Client));
    }
    void TearDown() override {
        // The driver scope ends before the base teardown destroys the maintainer.
        m_driver.reset();
        SchemaFixture::TearDown();
    }

    TestDriver& driver() { return m_driver->driver(); }

    // The record without the pool's own statements, from the first statement holding part on.
    std::vector<std::string> recordFrom(const std::string& part) {
        // Once the first match is found everything after it is kept, matching or not. A comparison
        // with the whole result therefore also proves that nothing else followed.
        std::vector<std::string> all = driver().statements();
        std::vector<std::string> from;
        for (const std::string& s : all)
            if (!from.empty() || s.find(part) != std::string::npos)
                from.push_back(s);
        return from;
    }

    // Whether the file holds a table of exactly this name.
    bool tableExists(const std::string& name) {
        return queryInt("select count(*) from sqlite_master where type = 'table' and name = " +
                        literal(name)) == 1;
    }
    // Doubles each single quote so that any table name can stand in a query as a value: it's
    // becomes 'it''s'.
    static std::string literal(const std::string& text) {
        std::string quoted = "'";
        for (char c : text)
            quoted += c == '\'' ? std::string("''") : std::string(1, c);
        return quoted + "'";
    }

    std::optional<TestDriver::Scope> m_driver;
};

TEST_F(TableDefinitionTest, CreateTableCreatesTheSchemaWithItsKey) {
    SATableSchema schema;
    schema.SetTableName("seq");
    CFMDBTools::AddLongColumn(schema, "devid", false);
    CFMDBTools::AddLongColumn(schema, "devcsn", false);
    schema.AppendOneKey("devid");
    EXPECT_EQ(CFMDBTools::CreateTable(schema), 33000);

    EXPECT_EQ(queryRows("select name, type, pk from pragma_table_info('seq')"),
              (std::vector<std::string>{"devid|INTEGER|1", "devcsn|INTEGER|0"}));
    exec("insert into seq values (7, 1)");
    // The key refuses a row without a value and a repeated value: it is not a row number that
    // the engine fills in.
    EXPECT_THROW(exec("insert into seq values (null, 2)"), std::runtime_error);
    EXPECT_THROW(exec("insert into seq values (7, 3)"), std::runtime_error);
    // Both refused rows left nothing behind, and the first row kept its devcsn of 1.
    EXPECT_EQ(queryRows("select devid, devcsn from seq"), std::vector<std::string>{"7|1"});

    fmdbtest::TraceCapture capture;
    // The same schema object can be handed over again; this time the engine refuses it because seq
    // is there.
    EXPECT_EQ(CFMDBTools::CreateTable(schema), 33002);  // exists already
    EXPECT_EQ(dbErrors(capture, "Call Function:CFMDBTools::CreateTable;"), 1) << capture.dump();
}

TEST_F(TableDefinitionTest, DropTableTruncatesThenDrops) {
    EXPECT_EQ(CFMDBTools::DropTable("alarm"), 33000);
    EXPECT_FALSE(tableExists("alarm"));
    // The order matters here: the truncation comes first, with the bare name, then the drop with
    // the quoted name, and no statement after it.
    EXPECT_EQ(recordFrom("truncate table"),
              (std::vector<std::string>{"truncate table alarm", "DROP TABLE \"alarm\""}));
}

TEST_F(TableDefinitionTest, FailingTruncationDoesNotStopTheDrop) {
    // Only the truncation of alarm fails; the DROP TABLE text does not match and runs normally.
    driver().inject(Fault::at(FaultPoint::Execute, Match::exact("truncate table alarm"))
                        .error(5, "database is locked"));
    fmdbtest::TraceCapture capture;
    EXPECT_EQ(CFMDBTools::DropTable("alarm"), 33000);
    EXPECT_FALSE(tableExists("alarm"));
    // The result is 33000 in spite of the error, so this line is the trace the failed truncation
    // leaves.
    EXPECT_EQ(dbErrors(capture, "Call Function:CFMDBUtil::truncateTable:  alarm;"), 1)
        << capture.dump();
    EXPECT_EQ(driver().count("DROP TABLE \"alarm\""), 1);
}

// A name for which there is nothing to drop, and the level-2 line that says why. Both count as
// success.
struct AbsentCase {
    const char* m_pName;
    const char* m_pLine;
};

TEST_F(TableDefinitionTest, DropOfNoTableSucceedsWithoutTouchingIt) {
    const AbsentCase cases[] = {
        {"", "CFMDBTools::DropTable, table is empty"},
        {"missing", "CFMDBTools::DropTable, table is not exist: missing"},
    };
    for (const AbsentCase& c : cases) {
        SCOPED_TRACE(c.m_pLine);
        fmdbtest::TraceCapture capture;
        // Removes the statements of the case before, so the zero counts below speak for this call.
        driver().clear();
        EXPECT_EQ(CFMDBTools::DropTable(c.m_pName), 33000);
        EXPECT_EQ(capture.count(2, 16, c.m_pLine), 1) << capture.dump();
        EXPECT_EQ(driver().countContaining("truncate"), 0);
        EXPECT_EQ(driver().countContaining("DROP"), 0);
    }
    // The empty name does not even open the pool.
    EXPECT_TRUE(tableExists("alarm"));
}

TEST_F(TableDefinitionTest, CreateIndexHandsOverIndexThenTableAndColumnsInListOrder) {
    // The columns are given as b, a while the table has them as a, b, so a result in table order
    // would be noticed. The first flag chooses UNIQUE: true here, false in the next call.
    EXPECT_EQ(CFMDBTools::CreateIndex("alarm", "alarm_ba", {"b", "a"}, true, false), 33000);
    EXPECT_EQ(CFMDBTools::CreateIndex("alarm", "alarm_a", {"a"}, false, false), 33000);
    EXPECT_EQ(driver().count("CREATE UNIQUE INDEX \"alarm_ba\" ON \"alarm\" (\"b\", \"a\")"), 1);
    EXPECT_EQ(driver().count("CREATE INDEX \"alarm_a\" ON \"alarm\" (\"a\")"), 1);
    // Reads the order from the index itself, not just from the statement text.
    EXPECT_EQ(queryRows("select name from pragma_index_info('alarm_ba')"),
              (std::vector<std::string>{"b", "a"}));

    EXPECT_EQ(CFMDBTools::DropIndex("alarm", "alarm_ba"), 33000);
    // The statement names the index alone; the table name given to DropIndex does not appear in
    // it.
    EXPECT_EQ(driver().count("DROP INDEX \"alarm_ba\""), 1);
    EXPECT_EQ(queryInt("select count(*) from sqlite_master where name = 'alarm_ba'"), 0);
}

// Arguments that make CreateIndex fail. The index name is idx in each case, which works because no
// case gets as far as creating it.
struct IndexFailure {
    const char* m_pLabel;
    const char* m_pTable;
    std::list<std::string> m_columns;
};

// Another connection (another process on the same file) drops the table and makes it anew
// without the index: making the index again succeeds. On SQLite the pooled connection kept the
// statement of its first run and compiled against the schema it had read last, so it answered
// "index alarm_ix already exists". A table dropped elsewhere is made again by the same text.
TEST_F(TableDefinitionTest, IndexAndTableMadeAgainAfterAnotherConnectionDroppedThem) {
    ASSERT_EQ(configure("sqlite"), 33000);
    EXPECT_EQ(CFMDBTools::CreateIndex("alarm", "alarm_ix", {"a"}, true, false), 33000);
    exec("DROP TABLE alarm; CREATE TABLE alarm(a INTEGER, b TEXT)");
    EXPECT_EQ(CFMDBTools::CreateIndex("alarm", "alarm_ix", {"a"}, true, false), 33000);
    EXPECT_EQ(queryInt("SELECT count(*) FROM sqlite_master WHERE name = 'alarm_ix'"), 1);

    EXPECT_EQ(CFMDBTools::ExecuteSQL("create table made_twice(a integer)", 1, false), 33000);
    exec("DROP TABLE made_twice");
    EXPECT_EQ(CFMDBTools::ExecuteSQL("create table made_twice(a integer)", 1, false), 33000);
}

TEST_F(TableDefinitionTest, IndexFailuresLogTheTableAndIndex) {
    const IndexFailure cases[] = {
        {"missing table", "missing", {"a"}},
        {"no columns", "alarm", {}},
        {"missing column", "alarm", {"nosuch"}},
    };
    for (const IndexFailure& c : cases) {
        SCOPED_TRACE(c.m_pLabel);
        fmdbtest::TraceCapture capture;
        EXPECT_EQ(CFMDBTools::CreateIndex(c.m_pTable, "idx", c.m_columns, true, false), 33002);
        // A failure writes two lines: the "dberr:" line of the database error, and a plain one
        // naming the table and the index.
        EXPECT_EQ(dbErrors(capture, "Call Function:CFMDBTools::CreateIndex;"), 1) << capture.dump();
        EXPECT_EQ(capture.count(5, 16,
                                std::string("CFMDBTools::CreateIndex fail,table:") + c.m_pTable +
                                    ", strIndexName:idx"),
                  1);
    }

    fmdbtest::TraceCapture capture;
    EXPECT_EQ(CFMDBTools::DropIndex("alarm", "nosuch"), 33002);
    EXPECT_EQ(dbErrors(capture, "Call Function:CFMDBTools::DropIndex;"), 1) << capture.dump();
    EXPECT_EQ(capture.count(5, 16, "DropIndex failed, tableName=alarm, IndexName=nosuch"), 1);
}

TEST_F(TableDefinitionTest, UnreachableDatabaseGivesEachOperationsFailureValue) {
    makeUnreachable();
    fmdbtest::TraceCapture capture;
    SATableSchema schema;
    schema.SetTableName("t");
    CFMDBTools::AddLongColumn(schema, "Csn", false);

    EXPECT_EQ(CFMDBTools::CreateTable(schema), 33002);
    EXPECT_EQ(CFMDBTools::DropIndex("alarm", "idx"), 33002);
    // The existence check cannot be answered: that is not an absent table.
    EXPECT_EQ(CFMDBTools::DropTable("alarm"), 33002);
    // CreateIndex gives 33038 for a missing connection, unlike the 33002 of the other operations
    // and of its own failed statements. It also writes a different guard line, counted once below.
    EXPECT_EQ(CFMDBTools::CreateIndex("alarm", "idx", {"a"}, true, false), 33038);
    EXPECT_EQ(
        capture.count(5, 16, "FMDB_GET_DB_CONNECTION_AND_GUARD init database connection fail !"), 1)
        << capture.dump();
    // One each from CreateTable, DropIndex and DropTable.
    EXPECT_EQ(capture.count(5, 16, "FMDB_CONNECTION_GUARD Get database connection fail!"), 3);
    // Without a connection CreateIndex returns before its own failure line.
    EXPECT_EQ(capture.countContaining(5, 16, "CreateIndex fail"), 0);
    // Neither the "table is empty" nor the "table is not exist" line may appear, since the check
    // had no answer.
    EXPECT_EQ(capture.countContaining(2, 16, "DropTable"), 0);
    EXPECT_TRUE(tableExists("alarm"));
}

TEST_F(TableDefinitionTest, CreateTableRecreatesTheSequenceTableWithItsIndex) {
    for (bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "existing table" : "absent table");
        if (!existed)
            exec("DROP TABLE alarm");
        fmdbtest::TraceCapture capture;
        driver().clear();
        EXPECT_EQ(CFMDBTools::createTable("alarm", "alarm_csn"), 33000);

        EXPECT_EQ(capture.count(2, 16, "table exists,drop it alarm"), existed ? 1 : 0);
        EXPECT_EQ(driver().count("DROP TABLE \"alarm\""), existed ? 1 : 0);
        // The column as an unquoted Csn is stored: the server folds it to lower case.
        const std::string csn = fmdbtest::onPostgreSQL() ? "csn" : "Csn";
        EXPECT_EQ(queryRows("select name, type from pragma_table_info('alarm')"),
                  std::vector<std::string>{csn + "|INTEGER"});
        EXPECT_EQ(queryInt("select count(*) from alarm"), 0);
        EXPECT_EQ(queryRows("select name, \"unique\" from pragma_index_list('alarm')"),
                  std::vector<std::string>{"alarm_csn|1"});
        EXPECT_EQ(queryRows("select name from pragma_index_info('alarm_csn')"),
                  std::vector<std::string>{csn});
        EXPECT_TRUE(capture.texts(5, 16).empty()) << capture.dump();
    }
}

TEST_F(TableDefinitionTest, CreateTableStillTriesTheIndexAndReportsAFailedTableStep) {
    // The quoted name limits the fault to the creation of seq; the text of the index statement
    // does not match it.
    driver().inject(Fault::at(FaultPoint::Execute, Match::containing("CREATE TABLE \"seq\""))
                        .error(13, "database or disk is full"));
    fmdbtest::TraceCapture capture;
    // The 33002 covers the whole call; the lines checked below tell which steps failed.
    EXPECT_EQ(CFMDBTools::createTable("seq", "seq_csn"), 33002);
    EXPECT_EQ(dbErrors(capture, "Call Function:CFMDBTools::CreateTable;"), 1) << capture.dump();
    // The index step ran (and failed, there being no table).
    EXPECT_EQ(driver().countContaining("CREATE UNIQUE INDEX \"seq_csn\" ON \"seq\""), 1);
    EXPECT_EQ(dbErrors(capture, "Call Function:CFMDBTools::CreateIndex;"), 1);
    EXPECT_EQ(capture.countContaining(5, 16, "create table seq failed."), 0);
    EXPECT_FALSE(tableExists("seq"));
}

TEST_F(TableDefinitionTest, NamesWithQuotesReachTheDdlAsQuotedIdentifiers) {
    // Each name is one identifier however it is spelt; nothing in it changes the statement.
    const std::string table = "it's \"odd\"; drop table alarm";
    // Holds both kinds of quote, so the index name is tested like the table name.
    const std::string index = "idx'\"";
    EXPECT_EQ(CFMDBTools::createTable(table, index), 33000);
    EXPECT_TRUE(tableExists(table));
    EXPECT_EQ(queryInt("select count(*) from sqlite_master where type = 'index' and name = " +
                       literal(index)),
              1);
    // Had the text after the semicolon run as a statement of its own, alarm would be gone.
    EXPECT_TRUE(tableExists("alarm"));
    EXPECT_TRUE(CFMDBTools::IsTableExist(table));

    // The drop still works: the truncation refuses the name (logged), the drop goes ahead.
    fmdbtest::TraceCapture capture;
    EXPECT_EQ(CFMDBTools::DropTable(table), 33000);
    // DropTable returns 33000 for an absent table too, so the result alone would not prove the
    // drop.
    EXPECT_FALSE(tableExists(table));
    EXPECT_TRUE(tableExists("alarm"));
    // The refused truncation never reaches the driver as a statement; the "dberr:" line with the
    // full name is what remains of it.
    EXPECT_EQ(driver().countContaining("truncate table it's"), 0);
    EXPECT_EQ(dbErrors(capture, "Call Function:CFMDBUtil::truncateTable:  " + table + ";"), 1)
        << capture.dump();
}

}  // namespace
