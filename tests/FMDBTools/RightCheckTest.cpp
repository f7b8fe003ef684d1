// The object right check on a real SQLite file: matching rows, none, no "*" object, a missing
// table and an unreachable database.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "tests/FMDBTools/SchemaFixture.h"
#include "tests/support/TestDriver.h"
#include "tests/support/TraceCapture.h"

using fmdbtest::TestDriver;
using Orvofmdb::CFMDBTools;

namespace {

// Runs needCheckRight on a real SQLite table and checks its two results, 33000 when a row of the
// given table carries the id of the object named exactly "*", and 33002 otherwise. SetUp leaves
// the object table filled and refs empty, and each case then puts its own rows in refs. Failures
// give 33002 as well, so the trace lines are what tells an error from a plain absence of rows.
class RightCheckTest : public fmdbtest::SchemaFixture {
protected:
    void SetUp() override {
        SchemaFixture::SetUp();
        // Object 7 is the wildcard; 8, named "**", is there to show that the name is compared
        // whole and not as a pattern.
        exec(
            "CREATE TABLE tbl_fdn_mgr(fdnid INTEGER, fdnname TEXT);"
            "INSERT INTO tbl_fdn_mgr VALUES (1, 'NE=1'), (7, '*'), (8, '**');"
            "CREATE TABLE refs(MOid INTEGER, note TEXT)");
    }
};

struct RightCase {
    const char* m_pLabel;
    // Null skips the insert, which leaves refs empty.
    const char* m_pRows;  // rows of refs
    long m_lResult;
};

TEST_F(RightCheckTest, MatchingRowsOfTheWildcardObjectGiveSuccess) {
    const RightCase cases[] = {
        {"one matching row", "(7, 'a'), (1, 'b')", 33000},
        {"two matching rows", "(7, 'a'), (7, 'b')", 33000},
        {"no matching row", "(1, 'a'), (8, 'b')", 33002},
        {"empty table", nullptr, 33002},
    };
    auto driver = TestDriver::install(SA_SQLite_Client);
    for (const RightCase& c : cases) {
        SCOPED_TRACE(c.m_pLabel);
        exec("DELETE FROM refs");
        if (c.m_pRows != nullptr)
            exec(std::string("INSERT INTO refs VALUES ") + c.m_pRows);
        // Clears the record so that the count of 1 below belongs to this case alone.
        driver->clear();
        fmdbtest::TraceCapture capture;
        EXPECT_EQ(CFMDBTools::needCheckRight("refs"), c.m_lResult);
        EXPECT_EQ(driver->count(" select count(*) from tbl_fdn_mgr t1, refs t2 where t2.MOid = "
                                "t1.fdnid and t1.fdnname='*'"),
                  1);
        EXPECT_TRUE(capture.texts(5, 16).empty()) << capture.dump();
    }
    // Without a "*" object nothing matches.
    exec("INSERT INTO refs VALUES (7, 'c'); DELETE FROM tbl_fdn_mgr WHERE fdnname = '*'");
    // The last case left refs empty, so it now holds just (7, 'c'), an id that no longer has an
    // object.
    EXPECT_EQ(CFMDBTools::needCheckRight("refs"), 33002);
}

TEST_F(RightCheckTest, FailuresGiveTheFailureValue) {
    {
        SCOPED_TRACE("missing table");
        fmdbtest::TraceCapture capture;
        EXPECT_EQ(CFMDBTools::needCheckRight("missing"), 33002);
        EXPECT_EQ(dbErrors(capture, "Call Function:CFMDBTools::needCheckRight;"), 1)
            << capture.dump();
    }
    {
        SCOPED_TRACE("table without MOid");
        exec("CREATE TABLE other(id INTEGER)");
        fmdbtest::TraceCapture capture;
        EXPECT_EQ(CFMDBTools::needCheckRight("other"), 33002);
        EXPECT_EQ(dbErrors(capture, "Call Function:CFMDBTools::needCheckRight;"), 1);
    }
    {
        SCOPED_TRACE("unreachable database");
        makeUnreachable();
        fmdbtest::TraceCapture capture;
        EXPECT_EQ(CFMDBTools::needCheckRight("refs"), 33002);
        EXPECT_EQ(capture.count(5, 16, "FMDB_CONNECTION_GUARD Get database connection fail!"), 1);
        // The call fails before a statement runs, so there is no "dberr:" line.
        EXPECT_EQ(dbErrors(capture, ""), 0);
    }
}

}  // namespace
