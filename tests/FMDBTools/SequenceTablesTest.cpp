// Sequence-number tables on a real SQLite file: each table state before the call against what
// each operation leaves (columns, key, rows), their lines, a failed truncation and a failed
// creation.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "tests/FMDBTools/SchemaFixture.h"
#include "tests/support/TestDriver.h"
#include "tests/support/TraceCapture.h"

using fmdbtest::Fault;
using fmdbtest::FaultPoint;
using fmdbtest::Match;
using fmdbtest::TestDriver;
using Orvofmdb::CFMDBTools;

namespace {

// Runs the two sequence-table creators of CFMDBTools against a real database and checks what they
// leave behind: columns, key, rows, log lines and, for createCorrIDCsnTable, the return value. The
// fixture supplies the database, and a test driver installed over the SQLite client lets two of
// the tests make chosen statements fail. One test walks a table of start states and operations;
// the others cover key uniqueness, a failed truncation and a failed creation. The driver scope
// lives inside the fixture's own setup and teardown, so it is installed last and released first.
class SequenceTablesTest : public fmdbtest::SchemaFixture {
protected:
    void SetUp() override {
        SchemaFixture::SetUp();
        m_driver.emplace(TestDriver::install(SA_SQLite_Client));
    }
    void TearDown() override {
        m_driver.reset();
        SchemaFixture::TearDown();
    }

    TestDriver& driver() { return m_driver->driver(); }

    // "name|type|pk" of each column, in table order; the names in lower case, as the server keeps
    // the unquoted names that SQLite keeps as written.
    std::vector<std::string> columns(const std::string& table) {
        // pk is the column's place in the primary key counted from 1, or 0 outside it, so the key
        // column devid reads "devid|INTEGER|1". The table name is pasted into a literal unescaped,
        // so pass plain names only.
        return queryRows("select lower(name), type, pk from pragma_table_info('" + table + "')");
    }

    std::optional<TestDriver::Scope> m_driver;
};

// The table state before and what each operation leaves.
struct SequenceCase {
    const char* m_pLabel;
    bool m_bPresent;   // an older table seq(a, b) with two rows is there
    int m_iOperation;  // 0 createDevCsnTable, 1 flag false, 2 flag true
    // In the format of columns(). The cases with a table present expect the older columns, which
    // shows that the table was kept and not built anew.
    std::vector<std::string> m_vecColumns;
    long long m_llRows;
    const char* m_pLine;  // the level-2 line, or null
};

TEST_F(SequenceTablesTest, EachTableStateGivesWhatTheOperationPromises) {
    const std::vector<std::string> older{"a|INTEGER|0", "b|TEXT|0"};
    const SequenceCase cases[] = {
        {"dev, absent", false, 0, {"devid|INTEGER|1", "devcsn|INTEGER|0"}, 0, nullptr},
        {"corr flag false, absent", false, 1, {"csn|INTEGER|1"}, 0, nullptr},
        {"corr flag true, absent", false, 2, {"csn|INTEGER|1"}, 0, nullptr},
        {"dev, present", true, 0, older, 2, "CFMDBTools::createDevCsnTable : table exists"},
        {"corr flag false, present", true, 1, older, 2,
         "CFMDBTools::createCorrIDCsnTable table:seq exists"},
        {"corr flag true, present", true, 2, older, 0,
         "CFMDBTools::createCorrIDCsnTable table:seq exists"},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.m_pLabel);
        // The cases share one table name, so whatever the previous case left must go first.
        exec("DROP TABLE IF EXISTS seq");
        if (c.m_bPresent)
            exec("CREATE TABLE seq(a INTEGER, b TEXT); INSERT INTO seq VALUES (1, 'x'), (2, 'y')");
        fmdbtest::TraceCapture capture;
        if (c.m_iOperation == 0)
            CFMDBTools::createDevCsnTable("seq");
        else
            EXPECT_EQ(CFMDBTools::createCorrIDCsnTable("seq", c.m_iOperation == 2), 33000);
        // With the older table present, flag true takes its two rows to 0 but keeps a and b, while
        // flag false and the dev operation leave both rows.
        EXPECT_EQ(columns("seq"), c.m_vecColumns);
        EXPECT_EQ(queryInt("select count(*) from seq"), c.m_llRows);
        if (c.m_pLine != nullptr) {
            EXPECT_TRUE(capture.has(2, 16, c.m_pLine)) << capture.dump();
        }
        EXPECT_TRUE(capture.texts(5, 16).empty()) << capture.dump();
    }
}

TEST_F(SequenceTablesTest, TheKeysRefuseARepeatedValue) {
    CFMDBTools::createDevCsnTable("dev");
    EXPECT_EQ(CFMDBTools::createCorrIDCsnTable("corr", false), 33000);
    // The first value 7 must be accepted in each table, so that the refusals below can only come
    // from the repeat.
    exec("INSERT INTO dev VALUES (7, 1); INSERT INTO corr VALUES (7)");
    EXPECT_THROW(exec("INSERT INTO dev VALUES (7, 2)"), std::runtime_error);
    EXPECT_THROW(exec("INSERT INTO corr VALUES (7)"), std::runtime_error);
}

TEST_F(SequenceTablesTest, AFailedTruncationIsReported) {
    // The single row is the witness: it must still be counted after the truncation fails.
    exec("CREATE TABLE seq(Csn INTEGER PRIMARY KEY); INSERT INTO seq VALUES (1)");
    driver().inject(Fault::at(FaultPoint::Execute, Match::exact("truncate table seq"))
                        .error(5, "database is locked"));
    fmdbtest::TraceCapture capture;
    EXPECT_EQ(CFMDBTools::createCorrIDCsnTable("seq", true), 33002);
    EXPECT_TRUE(capture.has(
        5, 16, "CFMDBTools::createCorrIDCsnTable createTable:seq truncate temp table Fail!"));
    EXPECT_EQ(queryInt("select count(*) from seq"), 1);
}

TEST_F(SequenceTablesTest, AFailedCreationIsLoggedAndReturned) {
    // The fault has to stay armed because both creations below must hit it.
    driver().inject(Fault::at(FaultPoint::Execute, Match::containing("CREATE TABLE"))
                        .always()
                        .error(13, "database or disk is full"));
    fmdbtest::TraceCapture capture;
    CFMDBTools::createDevCsnTable("dev");
    EXPECT_EQ(CFMDBTools::createCorrIDCsnTable("corr", false), 33002);
    // One error line from each of the two creations.
    EXPECT_EQ(dbErrors(capture, "Call Function:CFMDBTools::CreateTable;"), 2) << capture.dump();
    EXPECT_EQ(queryInt("select count(*) from sqlite_master where type = 'table'"), 0);

    // Now the connection itself fails, ahead of any statement, and the caller gets the same 33002.
    makeUnreachable();
    EXPECT_EQ(CFMDBTools::createCorrIDCsnTable("corr", false), 33002);
}

}  // namespace
