// Views and temporary tables on a real SQLite file: the view texts of each client, the drop of a
// missing view, temporary tables of ids in batches with their index, a failed fill, the drop of
// the temporary tables by name prefix, and the failure values.
#include <gtest/gtest.h>

#include <list>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/platform/sqlapi/drivers/MemoryStatement.h"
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

class ViewsAndTempTablesTest : public fmdbtest::SchemaFixture {
protected:
    void SetUp() override {
        SchemaFixture::SetUp();
        exec(
            "CREATE TABLE tbl_cur_alm(id INTEGER, fdn TEXT);"
            "INSERT INTO tbl_cur_alm VALUES (1, 'NE=1'), (2, 'NE=2')");
    }
    void TearDown() override {
        m_driver.reset();
        SchemaFixture::TearDown();
    }

    // Serves client through a fresh test driver and configures the maintainer for typeText.
    TestDriver& useClient(const char* typeText, SAClient_t client) {
        Orvofmdb::CDBMaintain::destroy();
        m_driver.reset();
        m_driver.emplace(TestDriver::install(client));
        EXPECT_EQ(configure(typeText), 33000);
        return m_driver->driver();
    }
    TestDriver& driver() { return m_driver->driver(); }

    // The record without the pool's own statements and transactions: the texts holding one of
    // the words of interest.
    std::vector<std::string> record(const std::vector<std::string>& words) {
        std::vector<std::string> kept;
        for (const std::string& s : driver().statements())
            for (const std::string& w : words)
                if (s.find(w) != std::string::npos) {
                    kept.push_back(s);
                    break;
                }
        return kept;
    }

    bool objectExists(const std::string& type, const std::string& name) {
        return queryInt("select count(*) from sqlite_master where type = '" + type +
                        "' and name = '" + name + "'") == 1;
    }

    // Whether "select count(*) from <name>" finds a table, the name written as a statement writes
    // it (quoted or not), so the engine resolves it as it resolves the caller's texts.
    bool tableThere(const std::string& name) {
        try {
            queryInt("select count(*) from " + name);
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }

    static std::set<long> idsUpTo(long count) {
        std::set<long> ids;
        for (long i = 0; i < count; ++i)
            ids.insert(count - i);  // inserted in descending order; the set sorts them
        return ids;
    }

    std::optional<TestDriver::Scope> m_driver;
};

struct ViewCase {
    const char* m_pType;
    SAClient_t m_eClient;
    std::vector<std::string> m_vecSent;
};

TEST_F(ViewsAndTempTablesTest, ViewTextsByClient) {
    // A lower-case name: the server folds the unquoted names of these texts to lower case.
    const std::string drop =
        "if exists (select * from sysobjects where name = 'v' and type = 'V') drop VIEW v ";
    const ViewCase cases[] = {
        {"oracle", SA_Oracle_Client, {"CREATE OR REPLACE VIEW v AS select * from tbl_cur_alm"}},
        {"sybase", SA_Sybase_Client, {drop, "CREATE VIEW v AS select * from tbl_cur_alm"}},
        {"sqlite", SA_SQLite_Client, {drop, "CREATE VIEW v AS select * from tbl_cur_alm"}},
    };
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.m_pType);
        TestDriver& d = useClient(c.m_pType, c.m_eClient);
        // SQLite has no CREATE OR REPLACE: the Oracle text gets a scripted answer.
        d.answer(Match::containing("CREATE OR REPLACE VIEW"), sqlapi::driver::MemoryStatement());
        fmdbtest::TraceCapture capture;
        EXPECT_EQ(CFMDBTools::createCurAlmTableView("v"), 33000);
        EXPECT_EQ(record({"VIEW"}), c.m_vecSent);
        EXPECT_EQ(capture.texts(3, 16),
                  (std::vector<std::string>{"createCurAlmTableView ,sql:" + c.m_vecSent.back(),
                                            "createCurAlmTableView ,create view v success"}));
    }
    // The view made on the engine shows the table, and making it again replaces it.
    EXPECT_EQ(queryRows("select id, fdn from v order by id"),
              (std::vector<std::string>{"1|NE=1", "2|NE=2"}));
}

TEST_F(ViewsAndTempTablesTest, DropViewRunsWhetherOrNotTheViewIsThere) {
    useClient("sybase", SA_Sybase_Client);
    exec("CREATE VIEW old AS SELECT id FROM tbl_cur_alm");
    fmdbtest::TraceCapture capture;
    EXPECT_TRUE(CFMDBTools::dropView("old"));
    EXPECT_FALSE(objectExists("view", "old"));
    EXPECT_TRUE(CFMDBTools::dropView("missing"));
    // A table of that name is not a view and stays.
    EXPECT_TRUE(CFMDBTools::dropView("tbl_cur_alm"));
    EXPECT_TRUE(objectExists("table", "tbl_cur_alm"));
    // A quote in the name stays inside the literal: the condition finds nothing to drop.
    EXPECT_TRUE(CFMDBTools::dropView("x' or name = 'old2"));
    EXPECT_TRUE(capture.texts(5, 16).empty()) << capture.dump();
}

TEST_F(ViewsAndTempTablesTest, ViewFailures) {
    {
        SCOPED_TRACE("the Oracle database refuses the conditional drop");
        TestDriver& d = useClient("oracle", SA_Oracle_Client);
        d.inject(Fault::at(FaultPoint::Prepare, Match::containing("if exists"))
                     .always()
                     .error(900, "ORA-00900: invalid SQL statement"));
        fmdbtest::TraceCapture capture;
        EXPECT_FALSE(CFMDBTools::dropView("V"));
        EXPECT_EQ(dbErrors(capture, "Call Function:CFMDBTools::dropView;"), 1);
        EXPECT_TRUE(capture.has(5, 16, "drop View exception, viewName=V"));
    }
    {
        SCOPED_TRACE("the create fails");
        TestDriver& d = useClient("sybase", SA_Sybase_Client);
        d.inject(Fault::at(FaultPoint::Execute, Match::containing("CREATE VIEW"))
                     .error(2714, "There is already an object named 'V'"));
        fmdbtest::TraceCapture capture;
        EXPECT_EQ(CFMDBTools::createCurAlmTableView("V"), 33002);
        EXPECT_EQ(dbErrors(capture, "Call Function:createCurAlmTableView;"), 1);
        EXPECT_FALSE(capture.hasContaining(3, 16, "success"));
    }
    {
        SCOPED_TRACE("unreachable database");
        makeUnreachable();
        fmdbtest::TraceCapture capture;
        EXPECT_FALSE(CFMDBTools::dropView("V"));
        EXPECT_EQ(CFMDBTools::createCurAlmTableView("V"), 33002);
        // The drop of the create's first step, then the create itself.
        EXPECT_EQ(capture.count(5, 16, "FMDB_CONNECTION_GUARD Get database connection fail!"), 3);
        EXPECT_EQ(dbErrors(capture, ""), 0) << capture.dump();
    }
}

struct TempTableCase {
    long m_lIds;
    std::vector<std::string> m_vecBatches;
};

TEST_F(ViewsAndTempTablesTest, TempTableIsFilledInBatchesOfAThousandAfterItsIndex) {
    const TempTableCase cases[] = {
        {2500,
         {"INSERT BATCH t_fdn_tmp 1000", "INSERT BATCH t_fdn_tmp 1000",
          "INSERT BATCH t_fdn_tmp 500"}},
        {999, {"INSERT BATCH t_fdn_tmp 999"}},
        {1000, {"INSERT BATCH t_fdn_tmp 1000"}},
        {0, {}},
    };
    useClient("sqlite", SA_SQLite_Client);
    // An older table of the name, of another shape, is replaced.
    exec("CREATE TABLE t_fdn_tmp(a TEXT, b TEXT); INSERT INTO t_fdn_tmp VALUES ('x', 'y')");
    for (const TempTableCase& c : cases) {
        SCOPED_TRACE(c.m_lIds);
        driver().clear();
        fmdbtest::TraceCapture capture;
        EXPECT_TRUE(CFMDBTools::initTempTable(idsUpTo(c.m_lIds), "t_fdn_tmp"));

        std::vector<std::string> expected{"create table t_fdn_tmp(id int)",
                                          "create index t_fdn_tmpindex  on t_fdn_tmp(id)"};
        expected.insert(expected.end(), c.m_vecBatches.begin(), c.m_vecBatches.end());
        EXPECT_EQ(record({"create ", "INSERT BATCH"}), expected);
        EXPECT_TRUE(capture.has(5, 16,
                                "CFMDBTools::initTempTable create strSql: create table "
                                "t_fdn_tmp(id int)"));

        EXPECT_EQ(queryRows("select name from pragma_table_info('t_fdn_tmp')"),
                  std::vector<std::string>{"id"});
        EXPECT_EQ(queryRows("select name from pragma_index_info('t_fdn_tmpindex')"),
                  std::vector<std::string>{"id"});
        EXPECT_EQ(queryInt("select count(*) from t_fdn_tmp"), c.m_lIds);
        EXPECT_EQ(queryInt("select count(distinct id) from t_fdn_tmp"), c.m_lIds);
        if (c.m_lIds > 0) {
            EXPECT_EQ(queryInt("select min(id) from t_fdn_tmp"), 1);
            EXPECT_EQ(queryInt("select max(id) from t_fdn_tmp"), c.m_lIds);
        }
    }
    // Ids of any sign and size.
    const std::set<long> wide{-7, 0, 2147483647, -2147483647 - 1};
    EXPECT_TRUE(CFMDBTools::initTempTable(wide, "t_fdn_tmp"));
    EXPECT_EQ(queryRows("select id from t_fdn_tmp order by id"),
              (std::vector<std::string>{"-2147483648", "-7", "0", "2147483647"}));
}

TEST_F(ViewsAndTempTablesTest, AFailedFillLeavesTheTableWithoutAnyOfTheIds) {
    TestDriver& d = useClient("sqlite", SA_SQLite_Client);
    d.inject(Fault::at(FaultPoint::InsertBatch, Match::exact("t_fdn_tmp"))
                 .nth(2)
                 .error(13, "database or disk is full"));
    fmdbtest::TraceCapture capture;
    EXPECT_FALSE(CFMDBTools::initTempTable(idsUpTo(2500), "t_fdn_tmp"));
    EXPECT_EQ(dbErrors(capture, "Call Function:CFMDBTools::initTempTable ;"), 1) << capture.dump();
    EXPECT_EQ(d.count("ROLLBACK"), 1);
    EXPECT_TRUE(objectExists("table", "t_fdn_tmp"));
    EXPECT_EQ(queryInt("select count(*) from t_fdn_tmp"), 0);

    // The next call starts afresh.
    d.clearFaults();
    EXPECT_TRUE(CFMDBTools::initTempTable(idsUpTo(1500), "t_fdn_tmp"));
    EXPECT_EQ(queryInt("select count(*) from t_fdn_tmp"), 1500);
}

TEST_F(ViewsAndTempTablesTest, TempTableFailures) {
    TestDriver& d = useClient("sqlite", SA_SQLite_Client);
    d.inject(Fault::at(FaultPoint::Execute, Match::containing("create index"))
                 .error(1, "index already exists"));
    fmdbtest::TraceCapture capture;
    EXPECT_FALSE(CFMDBTools::initTempTable(idsUpTo(10), "t_fdn_tmp"));
    EXPECT_EQ(dbErrors(capture, "Call Function:CFMDBTools::initTempTable ;"), 1);
    // Left as far as it got: created, not indexed, not filled.
    EXPECT_TRUE(objectExists("table", "t_fdn_tmp"));
    EXPECT_EQ(d.countContaining("INSERT BATCH"), 0);

    makeUnreachable();
    capture.clear();
    EXPECT_FALSE(CFMDBTools::initTempTable(idsUpTo(10), "t_fdn_tmp"));
    EXPECT_GE(capture.count(5, 16, "FMDB_CONNECTION_GUARD Get database connection fail!"), 1);
    EXPECT_EQ(dbErrors(capture, "initTempTable"), 0) << capture.dump();
}

// A table made by "create table <m_pCreated>" and whether dropTempTable removes it, on either
// engine: names are compared as the catalog stores them, and the server stores an unquoted name
// in lower case.
struct PrefixCase {
    const char* m_pCreated;
    bool m_bDropped;
};

TEST_F(ViewsAndTempTablesTest, DropTempTableDropsTheTablesOfBothPrefixesOnly) {
    const PrefixCase cases[] = {
        {"t_fdn_a", true},
        // Unquoted: the server keeps it as t_nefdn_b, which the pattern as written misses.
        {"t_Nefdn_b", true},
        {"\"t_Nefdn_q\"", true},
        {"t_fdnx", false},
        {"t_Nefdnb", false},
        {"xt_fdn_c", false},
        // Another case of the prefix, kept as written: no table of the prefix on either engine.
        {"\"t_NEFDN_x\"", false},
    };
    TestDriver& d = useClient("sqlite", SA_SQLite_Client);
    EXPECT_EQ(CFMDBTools::dropTempTable(), 33000);  // none there
    for (const PrefixCase& c : cases)
        exec(std::string("CREATE TABLE ") + c.m_pCreated + "(id INTEGER)");
    exec("INSERT INTO t_fdn_a VALUES (1)");
    d.clear();

    EXPECT_EQ(CFMDBTools::dropTempTable(), 33000);
    for (const PrefixCase& c : cases)
        EXPECT_EQ(tableThere(c.m_pCreated), !c.m_bDropped) << c.m_pCreated;
    EXPECT_TRUE(tableThere("tbl_cur_alm"));

    // SQLite keeps the case of names: the two listings as ever. On the server the listing of
    // t_Nefdn_ also asks for t_nefdn_, the tables made from unquoted names.
    std::vector<std::string> listings{
        " select name from sysobjects where  type = 'U'  and name like 't/_fdn/_%' escape('/')",
        " select name from sysobjects where  type = 'U'  and name like 't/_Nefdn/_%' "
        "escape('/')"};
    if (fmdbtest::onPostgreSQL())
        listings.push_back(
            " select name from sysobjects where  type = 'U'  and name like 't/_nefdn/_%' "
            "escape('/')");
    EXPECT_EQ(record({"sysobjects"}), listings);

    makeUnreachable();
    EXPECT_EQ(CFMDBTools::dropTempTable(), 33000);
}

}  // namespace
