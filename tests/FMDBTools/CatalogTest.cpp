// The table catalog and truncation: the catalog statement of each client byte for byte, listing
// tables by pattern on a real SQLite file and through scripted Oracle answers, quotes in
// patterns and names, and the failures of each operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/platform/sqlapi/drivers/MemoryStatement.h"
#include "tests/FMDBTools/SchemaFixture.h"
#include "tests/support/TestDriver.h"
#include "tests/support/TraceCapture.h"

using fmdbtest::Fault;
using fmdbtest::FaultPoint;
using fmdbtest::Match;
using fmdbtest::TestDriver;
using Orvofmdb::CFMDBTools;

namespace {

// Runs the catalog and truncation functions of CFMDBTools and checks their return code, their
// result and the lines they trace. SetUp() creates the tables that the patterns must tell apart:
// names differing only after t_fdn, a view that must not be listed, a name with a quote, and three
// rows to truncate. The SQLite tests work on those tables, while the Oracle and Sybase cases
// install a TestDriver for their client before configure(). Lists and strings passed in hold a
// marker beforehand, which shows whether a call appends, replaces or leaves them alone.
class CatalogTest : public fmdbtest::SchemaFixture {
protected:
    void SetUp() override {
        SchemaFixture::SetUp();
        exec(
            "CREATE TABLE t_fdn_a(id INTEGER); CREATE TABLE t_fdn_b(id INTEGER);"
            "CREATE TABLE t_fdnx(id INTEGER); CREATE TABLE other(id INTEGER);"
            "CREATE VIEW t_fdn_v AS SELECT id FROM t_fdn_a; CREATE TABLE \"it's_here\"(id INTEGER);"
            "INSERT INTO t_fdn_a VALUES (1), (2), (3)");
    }

    // Takes a range instead of the list, so that a caller can skip the names that were there
    // before the call. It sorts because the catalog statement has no order by, so the engine may
    // return the names in any order.
    static std::vector<std::string> sorted(std::list<std::string>::const_iterator from,
                                           std::list<std::string>::const_iterator to) {
        std::vector<std::string> names(from, to);
        std::sort(names.begin(), names.end());
        return names;
    }
};

struct StatementCase {
    const char* m_pType;    // configured type text
    // Lower case in the Oracle rows: the expected OWNER = 'ALARMDB' shows that the name is
    // upper-cased for that client.
    const char* m_pDbName;  // configured database name
    const char* m_pPattern;
    const char* m_pStatement;
};

TEST_F(CatalogTest, CatalogStatementOfEachClientByteForByte) {
    // The configured type picks the statement. Sybase and SQLite share the sysobjects text and
    // keep the pattern's case; Oracle reads all_tables and upper-cases the pattern, so t/_fdn/_%
    // becomes T/_FDN/_%. The slash is the escape character in both, which makes /_ a literal
    // underscore.
    const StatementCase cases[] = {
        {"sybase", "ALARMDB", "t/_fdn/_%",
         " select name from sysobjects where  type = 'U'  and name like 't/_fdn/_%' escape('/')"},
        {"sybase", "ALARMDB", "t/_Nefdn/_%",
         " select name from sysobjects where  type = 'U'  and name like 't/_Nefdn/_%' "
         "escape('/')"},
        {"sqlite", "ALARMDB", "t/_Nefdn/_%",
         " select name from sysobjects where  type = 'U'  and name like 't/_Nefdn/_%' "
         "escape('/')"},
        {"oracle", "alarmdb", "t/_fdn/_%",
         " select TABLE_NAME from all_tables where OWNER = 'ALARMDB' and TABLE_NAME like "
         "'T/_FDN/_%' escape('/')"},
        {"oracle", "alarmdb", "t/_Nefdn/_%",
         " select TABLE_NAME from all_tables where OWNER = 'ALARMDB' and TABLE_NAME like "
         "'T/_NEFDN/_%' escape('/')"},
        // A quote in the pattern is doubled: the pattern stays one literal.
        {"sybase", "ALARMDB", "x' or name like '%",
         " select name from sysobjects where  type = 'U'  and name like 'x'' or name like ''%' "
         "escape('/')"},
        {"oracle", "alarmdb", "it's%",
         " select TABLE_NAME from all_tables where OWNER = 'ALARMDB' and TABLE_NAME like "
         "'IT''S%' escape('/')"},
    };
    // Both drivers stay installed for the whole loop, since its rows switch between the clients.
    // Without one for Oracle, configure() would not return 33000, as the next test shows.
    auto oracle = TestDriver::install(SA_Oracle_Client);
    auto sybase = TestDriver::install(oracle.shared(), SA_Sybase_Client);
    for (const StatementCase& c : cases) {
        SCOPED_TRACE(std::string(c.m_pType) + " " + c.m_pPattern);
        ASSERT_EQ(configure(c.m_pType, c.m_pDbName), 33000);
        // If the statement were appended to the string instead of replacing it, the marker would
        // stay in front and the comparison would fail.
        std::string statement = "before";
        EXPECT_EQ(CFMDBTools::getDbTableSqlCondition(c.m_pPattern, statement), 33000);
        EXPECT_EQ(statement, c.m_pStatement);
    }
}

TEST_F(CatalogTest, OracleWithoutAPoolFailsBeforeTouchingTheDatabase) {
    // No driver serves the Oracle client here, so Init leaves the maintainer without a pool.
    ASSERT_NE(configure("oracle"), 33000);
    // The client type is set although configure() failed, so the calls below fail for want of a
    // pool and not for an unknown client.
    ASSERT_EQ(Orvofmdb::CDBMaintain::instance()->getDBType(), SA_Oracle_Client);
    fmdbtest::TraceCapture capture;

    std::string statement = "before";
    EXPECT_EQ(CFMDBTools::getDbTableSqlCondition("t/_fdn/_%", statement), 33002);
    EXPECT_EQ(statement, "before");
    EXPECT_EQ(capture.texts(5, 16),
              std::vector<std::string>{"FmIDMapMgr::getFMDbTables GetDatabaseRef return NULL "});

    // Cleared because getFMDbTables first builds the statement and so logs the same line again,
    // followed by its own.
    capture.clear();
    std::list<std::string> names{"kept"};
    EXPECT_EQ(CFMDBTools::getFMDbTables(names, "t/_fdn/_%"), 33002);
    EXPECT_EQ(names, std::list<std::string>{"kept"});
    EXPECT_EQ(capture.texts(5, 16),
              (std::vector<std::string>{"FmIDMapMgr::getFMDbTables GetDatabaseRef return NULL ",
                                        "CFMDBTools::getFMDbTables getSqlCondition return fail "}));
}

struct ListCase {
    const char* m_pPattern;
    std::vector<std::string> m_vecNames;  // sorted
};

TEST_F(CatalogTest, ListsTheUserTablesMatchingAPatternAfterWhatTheListHolds) {
    // In t_fdn% the underscore is a wildcard and nothing is required after fdn, so t_fdnx is
    // listed too. The view t_fdn_v fits the first two patterns by name and is kept out only by its
    // type.
    const ListCase cases[] = {
        // The escaped underscores are literal: t_fdnx does not match, nor does the view.
        {"t/_fdn/_%", {"t_fdn_a", "t_fdn_b"}},
        {"t_fdn%", {"t_fdn_a", "t_fdn_b", "t_fdnx"}},
        {"nothing%", {}},
        // A quote is part of the pattern; pasted as it is, the second pattern would list every
        // table.
        {"it's%", {"it's_here"}},
        {"x' or name like '%", {}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.m_pPattern);
        std::list<std::string> names{"kept", "also kept"};
        EXPECT_EQ(CFMDBTools::getFMDbTables(names, c.m_pPattern), 33000);
        // Stops this test before front() and the iterator steps below, which are undefined on a
        // list with fewer entries.
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(names.front(), "kept");
        EXPECT_EQ(*std::next(names.begin()), "also kept");
        // For a pattern without matches the range past the two markers is empty, which equals the
        // empty expected vector.
        EXPECT_EQ(sorted(std::next(names.begin(), 2), names.end()), c.m_vecNames);
    }
}

TEST_F(CatalogTest, OracleNamesComeFromTheOwnersCatalog) {
    auto oracle = TestDriver::install(SA_Oracle_Client);
    // The rows are scripted with B before A, so the check below also shows that names are appended
    // in the order of the answer, unsorted and in the catalog's upper case.
    oracle->answer(Match::exact(" select TABLE_NAME from all_tables where OWNER = 'ALARMDB' and "
                                "TABLE_NAME like 'T/_FDN/_%' escape('/')"),
                   sqlapi::driver::MemoryStatement()
                       .addResultSet({"TABLE_NAME"})
                       .addRow({"T_FDN_B"})
                       .addRow({"T_FDN_A"}));
    ASSERT_EQ(configure("oracle", "alarmdb"), 33000);

    std::list<std::string> names{"kept"};
    EXPECT_EQ(CFMDBTools::getFMDbTables(names, "t/_fdn/_%"), 33000);
    EXPECT_EQ(names, (std::list<std::string>{"kept", "T_FDN_B", "T_FDN_A"}));
}

TEST_F(CatalogTest, ListingFailures) {
    {
        SCOPED_TRACE("unreachable database");
        makeUnreachable();
        fmdbtest::TraceCapture capture;
        std::list<std::string> names{"kept"};
        // A connection that cannot be had gives 33038 here, while a failing query gives 33002 in
        // the block below.
        EXPECT_EQ(CFMDBTools::getFMDbTables(names, "t/_fdn/_%"), 33038);
        EXPECT_EQ(names, std::list<std::string>{"kept"});
        EXPECT_EQ(capture.count(5, 16, "FMDB_CONNECTION_GUARD Get database connection fail!"), 1);
    }
    {
        SCOPED_TRACE("the catalog query fails");
        // Writes the fixture's configuration again after makeUnreachable(), so that the call gets
        // as far as executing the query.
        writeConfig(config());
        auto driver = TestDriver::install(SA_SQLite_Client);
        // The fault hits only statements on sysobjects, the catalog that the SQLite client's
        // statement names.
        driver->inject(Fault::at(FaultPoint::Execute, Match::containing("from sysobjects"))
                           .error(11, "database disk image is malformed"));
        fmdbtest::TraceCapture capture;
        std::list<std::string> names{"kept"};
        EXPECT_EQ(CFMDBTools::getFMDbTables(names, "t/_fdn/_%"), 33002);
        EXPECT_EQ(names, std::list<std::string>{"kept"});
        // The log label names FmIDMapMgr, not CFMDBTools, so a search of the log must use that
        // text.
        EXPECT_EQ(dbErrors(capture, "Call Function:FmIDMapMgr::getFMDbTables;"), 1)
            << capture.dump();
    }
}

TEST_F(CatalogTest, TruncateEmptiesATable) {
    auto driver = TestDriver::install(SA_SQLite_Client);
    EXPECT_EQ(CFMDBTools::truncateTable("t_fdn_a"), 33000);
    // The driver's count checks the statement text that was sent, and the query after it checks
    // the effect on the three rows from SetUp().
    EXPECT_EQ(driver->count("truncate table t_fdn_a"), 1);
    EXPECT_EQ(queryInt("select count(*) from t_fdn_a"), 0);

    // A UTF-8 name is a plain name too.
    exec(
        "CREATE TABLE \"t_\xc3\xa9t\xc3\xa9\"(id INTEGER); INSERT INTO \"t_\xc3\xa9t\xc3\xa9\" "
        "VALUES (1)");
    EXPECT_EQ(CFMDBTools::truncateTable("t_\xc3\xa9t\xc3\xa9"), 33000);
    EXPECT_EQ(queryInt("select count(*) from \"t_\xc3\xa9t\xc3\xa9\""), 0);
}

struct TruncateFailure {
    const char* m_pLabel;
    const char* m_pTable;
    bool m_bSent;  // whether a truncate statement reaches the engine
};

TEST_F(CatalogTest, TruncateFailuresAreLoggedUnderTheLabelWithTheTableName) {
    // The quoted name belongs to a table that exists, so its failure comes from the name check and
    // not from a missing table. In the byte cases, FF never occurs in UTF-8, C3 announces a second
    // byte that does not follow, C0 AF is a two-byte form of the slash 2F, and ED A0 80 would
    // encode the surrogate D800.
    const TruncateFailure cases[] = {
        {"missing table", "missing", true},
        // A name that would end the statement early is refused before it reaches SQL.
        {"quote in the name", "it's_here", false},
        {"second statement", "t_fdn_a; drop table other", false},
        // Bytes above 127 are let through for UTF-8 names only.
        {"not UTF-8", "\xff\xfe", false},
        {"UTF-8 cut short", "t_\xc3", false},
        {"overlong UTF-8", "t_\xc0\xaf", false},
        {"UTF-16 surrogate in UTF-8", "t_\xed\xa0\x80", false},
    };
    auto driver = TestDriver::install(SA_SQLite_Client);
    for (const TruncateFailure& c : cases) {
        SCOPED_TRACE(c.m_pLabel);
        // Each case starts with an empty statement record, so the count below is 0 or 1 for this
        // case alone.
        driver->clear();
        fmdbtest::TraceCapture capture;
        EXPECT_EQ(CFMDBTools::truncateTable(c.m_pTable), 33002);
        // Return code and error label are the same for every case; only this count and the refusal
        // line tell a name refused beforehand from one that the engine rejected.
        EXPECT_EQ(driver->countContaining("truncate table"), c.m_bSent ? 1 : 0);
        EXPECT_EQ(dbErrors(capture, std::string("Call Function:CFMDBUtil::truncateTable:  ") +
                                        c.m_pTable + ";"),
                  1)
            << capture.dump();
        if (!c.m_bSent) {
            EXPECT_TRUE(capture.hasContaining(5, 16, "refused table name")) << capture.dump();
        }
    }
    // Neither half of "t_fdn_a; drop table other" ran: the rows are still there, and so is the
    // other table.
    EXPECT_EQ(queryInt("select count(*) from t_fdn_a"), 3);
    EXPECT_EQ(queryInt("select count(*) from sqlite_master where name = 'other'"), 1);

    // Comes last, since the queries above need a reachable database. Unlike getFMDbTables,
    // truncateTable reports the lost connection with its general code 33002.
    makeUnreachable();
    fmdbtest::TraceCapture capture;
    EXPECT_EQ(CFMDBTools::truncateTable("t_fdn_a"), 33002);
    EXPECT_EQ(capture.count(5, 16, "FMDB_CONNECTION_GUARD Get database connection fail!"), 1);
}

}  // namespace
