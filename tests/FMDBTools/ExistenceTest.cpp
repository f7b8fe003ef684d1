// The existence checks on a real SQLite file: both table checks, the column probe, refused names
// and an unreachable database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "tests/FMDBTools/SchemaFixture.h"
#include "tests/support/TestDriver.h"
#include "tests/support/TraceCapture.h"

using Orvofmdb::CFMDBTools;

namespace {

class ExistenceTest : public fmdbtest::SchemaFixture {
protected:
    void SetUp() override {
        SchemaFixture::SetUp();
        // An empty table, and one whose name holds a quote.
        exec("CREATE TABLE alarm(id INTEGER, severity INTEGER); CREATE TABLE \"it's\"(a INTEGER)");
    }
};

struct TableCase {
    const char* m_pName;
    bool m_bExists;
};

TEST_F(ExistenceTest, TableChecksAnswerWhetherTheTableIsThere) {
    // The name reaches the engine as a bound value: a quote in it is part of the name and can
    // neither end a literal nor widen the question.
    const TableCase cases[] = {
        {"alarm", true},         {"missing", false},   {"it's", true},
        {"x' or '1'='1", false}, {"alarm' --", false},
    };
    fmdbtest::TraceCapture capture;
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.m_pName);
        EXPECT_EQ(CFMDBTools::IsTableExist(c.m_pName), c.m_bExists);
        bool exists = !c.m_bExists;
        EXPECT_EQ(CFMDBTools::IsTableExist(c.m_pName, exists), 33000);
        EXPECT_EQ(exists, c.m_bExists);
    }
    EXPECT_TRUE(capture.texts(5, 16).empty()) << capture.dump();
}

struct ColumnCase {
    const char* m_pLabel;
    const char* m_pTable;
    const char* m_pColumn;
    bool m_bExists;
    const char* m_pProbe;  // the statement sent, or null when none may be sent
};

TEST_F(ExistenceTest, ColumnProbeRunsOnlyForPlainNamesAndAnswersWhetherItRan) {
    const ColumnCase cases[] = {
        {"existing column of an empty table", "alarm", "severity", true,
         "select severity from alarm where 1=0"},
        {"missing column", "alarm", "nosuch", false, "select nosuch from alarm where 1=0"},
        {"missing table", "missing", "severity", false, "select severity from missing where 1=0"},
        // Pasted into the probe, a literal would run and report a column that is not there.
        {"quoted literal as column", "alarm", "'severity'", false, nullptr},
        {"quote in the table name", "it's", "a", false, nullptr},
        {"second statement", "alarm; drop table alarm", "id", false, nullptr},
    };
    auto driver = fmdbtest::TestDriver::install(SA_SQLite_Client);
    for (const ColumnCase& c : cases) {
        SCOPED_TRACE(c.m_pLabel);
        fmdbtest::TraceCapture capture;
        driver->clear();
        EXPECT_EQ(CFMDBTools::isColumnExist(c.m_pTable, c.m_pColumn), c.m_bExists);

        if (c.m_pProbe != nullptr)
            EXPECT_EQ(driver->count(c.m_pProbe), 1);
        else
            EXPECT_EQ(driver->countContaining("where 1=0"), 0);

        const int failureLines = capture.count(5, 16,
                                               std::string("isColumnExist failed, tableName=") +
                                                   c.m_pTable + ", columname=" + c.m_pColumn);
        EXPECT_EQ(failureLines, c.m_bExists ? 0 : 1) << capture.dump();
        EXPECT_EQ(dbErrors(capture, "Call Function:CFMDBTools::isColumnExist;"),
                  c.m_bExists ? 0 : 1)
            << capture.dump();
    }
    EXPECT_EQ(queryInt("select count(*) from sqlite_master where name = 'alarm'"), 1);
}

TEST_F(ExistenceTest, UnreachableDatabaseGivesTheFailureValuesAndLeavesTheFlagAlone) {
    makeUnreachable();
    fmdbtest::TraceCapture capture;
    EXPECT_FALSE(CFMDBTools::IsTableExist("alarm"));
    for (bool before : {true, false}) {
        bool exists = before;
        EXPECT_EQ(CFMDBTools::IsTableExist("alarm", exists), 33002);
        EXPECT_EQ(exists, before);
    }
    EXPECT_FALSE(CFMDBTools::isColumnExist("alarm", "severity"));

    // Only the guard speaks: its line once per call, no failure line of the checks.
    EXPECT_EQ(capture.count(5, 16, "FMDB_CONNECTION_GUARD Get database connection fail!"), 4)
        << capture.dump();
    EXPECT_EQ(capture.countContaining(5, 16, "IsTableExist failed"), 0);
    EXPECT_EQ(capture.countContaining(5, 16, "isColumnExist failed"), 0);
}

}  // namespace
