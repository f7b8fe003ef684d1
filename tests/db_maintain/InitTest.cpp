// Init against real SQLite files: the pool it opens, its clamps and lines, the client type and
// table-name prefix, its failures and what a repeated Init keeps.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAGlobal.h"
#include "tests/db_maintain/MaintainFixture.h"
#include "tests/support/TestDriver.h"

using fmdbtest::DbConfig;
using Orvofmdb::CDBMaintain;

namespace {

// Each test writes a configuration, calls Init on the one shared CDBMaintain and compares the
// result number, the accessors and the captured trace lines with what that configuration should
// give. Init reads the file anew on each call, so writeConfig has to come before it, and a
// TraceCapture has to exist before the calls whose lines it checks. The maintainer only points to
// a pool that the pool manager keeps. A pool therefore outlives a failed Init as well as destroy,
// and several tests rely on getting it back.
class InitTest : public fmdbtest::MaintainFixture {};

// One row of the clamp table. m_nLogged and m_nMax differ only where the floor of three applies: a
// count of 1 is logged as 1 but gives a pool of 3.
struct ClampCase {
    const char* m_pName;
    const char* m_pConnection;  // the "connection" setting
    unsigned int m_nCount;      // Init's argument
    unsigned int m_nLogged;     // the maximum in the connects line, before the clamp
    unsigned int m_nMax;        // the maximum of the record and of the pool
};

// googletest finds this overload by argument lookup and shows the case name in its output; without
// it the struct would be printed as raw bytes.
void PrintTo(const ClampCase& c, std::ostream* os) {
    *os << c.m_pName;
}

class InitClampTest : public fmdbtest::MaintainFixture,
                      public ::testing::WithParamInterface<ClampCase> {};

TEST_P(InitClampTest, PoolHasTheMaximum) {
    const ClampCase& c = GetParam();
    DbConfig config = makeConfig();
    config.m_strConnection = c.m_pConnection;
    writeConfig(config);

    fmdbtest::TraceCapture capture;
    ASSERT_EQ(maintainer()->Init(c.m_nCount), 33000) << capture.dump();
    // The line is written before the floor is applied, so it carries m_nLogged, while the record
    // and the pool below carry m_nMax.
    EXPECT_TRUE(capture.has(3, 16,
                            "CDBMaintain::Init connects[max/init/keep/timeout/connpooltimeout]=[" +
                                std::to_string(c.m_nLogged) + "/1/1/600/600]"))
        << capture.dump();
    EXPECT_EQ(maintainer()->getAlarmDBParams().m_nMaxConnections, c.m_nMax);
    // The limit lies above the expected maximum so that a pool lending too many is seen: for a
    // maximum of 3 the helper would go on to 6 before giving up. The refused attempt that ends the
    // count waits up to a second.
    EXPECT_EQ(lendableTransactions(maintainer()->GetDBPool(), c.m_nMax + 2), c.m_nMax);
}

// With Init(0) the setting counts, and both such rows come out ten higher: 5 gives 15 and -9 gives
// 1. A count other than 0 replaces the setting and is taken as it is, so 5 stays 5. Results below
// three, here the two 1s, are then raised to 3.
INSTANTIATE_TEST_SUITE_P(Cases, InitClampTest,
                         ::testing::Values(ClampCase{"Init0KeepsTheSetting", "5", 0, 15, 15},
                                           ClampCase{"Init5ReplacesIt", "5", 5, 5, 5},
                                           ClampCase{"Init1EndsAtThree", "5", 1, 1, 3},
                                           ClampCase{"Minus9EndsAtThree", "-9", 0, 1, 3}),
                         [](const ::testing::TestParamInfo<ClampCase>& info) {
                             // This becomes part of the test's name, where googletest accepts only
                             // letters, digits and underscores, hence Minus9 rather than -9.
                             return std::string(info.param.m_pName);
                         });

TEST_F(InitTest, OpensAWorkingPool) {
    fmdbtest::TraceCapture capture;
    CDBMaintain* m = maintainer();
    ASSERT_EQ(m->Init(5), 33000) << capture.dump();
    OrvoDBConnPool* pool = m->GetDBPool();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(m->GetDatabaseRef(), pool->getDatabase());
    EXPECT_EQ(m->getConnPoolTimeOut(), 600u);
    EXPECT_EQ(m->getDBType(), SA_SQLite_Client);
    {
        // The block bounds the loan: the connection count is 1 while trans lives and 0 once it is
        // gone, so it counts connections lent, not connections open. There is no explicit commit
        // either; the inserted row must be readable after the block ends.
        FMAutoTransaction trans(pool, m->getConnPoolTimeOut());
        SAPooledConnection conn = trans.getConn();
        ASSERT_NE(conn.ptr(), nullptr);
        EXPECT_EQ(m->GetConnectionCount(), 1u);
        SACommand cmd(conn.ptr(), "create table alarm(id integer)");
        cmd.Execute();
        cmd.setCommandText("insert into alarm values (42)");
        cmd.Execute();
    }
    EXPECT_EQ(m->GetConnectionCount(), 0u);
    EXPECT_EQ(queryInt("select id from alarm"), 42);

    EXPECT_TRUE(capture.has(3, 16,
                            "CDBMaintain::Init, db service:" + dbPath() +
                                " ,username:fm, db name:ALARMDB, dblib:sqlite3, dbType:sqlite"))
        << capture.dump();
    EXPECT_TRUE(
        capture.has(3, 16, std::string("CDBMaintain::Init,GetSQLAPIVersion:") + GetSQLAPIVersion()))
        << capture.dump();
    // These lines come from the calls made above, including the instance() call, which is why the
    // capture is created before maintainer() is first asked.
    for (const char* label : {"CDBMaintain::instance", "CDBMaintain::Init count",
                              "CDBMaintain::connDatabase", "CDBMaintain::getDBInitPara",
                              "CDBMaintain::GetDatabaseRef", "CDBMaintain::GetConnectionCount"}) {
        EXPECT_TRUE(capture.has(2, 16, std::string("enter ") + label)) << label;
        EXPECT_TRUE(capture.has(2, 16, std::string("exit ") + label)) << label;
    }
    EXPECT_TRUE(capture.texts(5, 16).empty()) << capture.dump();
}

TEST_F(InitTest, ClientTypeAndPrefixFollowTheTypeText) {
    struct Row {
        const char* m_pType;
        SAClient_t m_eClient;
        const char* m_pPrefix;
    };
    EXPECT_EQ(maintainer()->getDBType(), SA_Client_NotSpecified);
    // Oracle puts one dot between database and table, the other two put two dots, which leaves the
    // owner out. The capital in Sybase matters too: VersionTest uses the lower-case word and gets
    // the same client.
    for (const Row& row :
         {Row{"sqlite", SA_SQLite_Client, "ALARMDB.."}, Row{"oracle", SA_Oracle_Client, "ALARMDB."},
          Row{"Sybase", SA_Sybase_Client, "ALARMDB.."}}) {
        SCOPED_TRACE(row.m_pType);
        // The Oracle and Sybase clients reach the same SQLite file through the test driver.
        auto scope = fmdbtest::TestDriver::install(row.m_eClient);
        DbConfig config = makeConfig();
        config.m_strType = row.m_pType;
        writeConfig(config);
        ASSERT_EQ(maintainer()->Init(5), 33000);
        EXPECT_EQ(maintainer()->getDBType(), row.m_eClient);
        EXPECT_EQ(maintainer()->getFullTblNamePre(), row.m_pPrefix);
        FMAutoTransaction trans(maintainer()->GetDBPool(), 5);
        EXPECT_EQ(trans.getConn()->Client(), row.m_eClient);
        // Makes the next row start from a new instance. The transaction above is still open here,
        // which works because the pool belongs to the pool manager.
        CDBMaintain::destroy();
    }
}

TEST_F(InitTest, WithoutAPoolTheAccessorsGiveNothing) {
    fmdbtest::TraceCapture capture;
    CDBMaintain* m = maintainer();
    EXPECT_EQ(m->GetDBPool(), nullptr);
    EXPECT_EQ(m->GetDatabaseRef(), nullptr);
    EXPECT_EQ(m->GetConnectionCount(), 0u);
    // Of the three accessors only GetConnectionCount reports the missing pool; the total of one
    // line below shows that the two pointer accessors stay silent.
    EXPECT_EQ(capture.count(5, 16, "CDBMaintain::GetConnectionCount m_pConnectionPool"), 1)
        << capture.dump();
    EXPECT_EQ(capture.texts(5, 16).size(), 1u) << capture.dump();
    // The value before any configuration is read; a successful Init replaces it with the
    // configured 600.
    EXPECT_EQ(m->getConnPoolTimeOut(), 1800u);
    EXPECT_FALSE(m->isSybaseLowerVersion(nullptr));
}

// The blocks build on each other and on the first pool: two failures must leave it in place, the
// third drops it, and the last must find it again.
TEST_F(InitTest, FailuresGiveTheirResultAndWhatARepeatedInitKeeps) {
    auto scope = fmdbtest::TestDriver::install(SA_SQLite_Client);
    CDBMaintain* m = maintainer();
    ASSERT_EQ(m->Init(5), 33000);
    OrvoDBConnPool* first = m->GetDBPool();
    ASSERT_NE(first, nullptr);

    {
        SCOPED_TRACE("unreadable configuration: 33002, the pool stays");
        std::string text = configText(config());
        // 24 is the length of the section header being replaced. The file stays well formed, but
        // the section Init needs is no longer in it.
        text.replace(text.find("[/orvo/ifms/fmdb/config]"), 24, "[/orvo/ifms/fmdb/other]");
        writeConfigText(text);
        fmdbtest::TraceCapture capture;
        EXPECT_EQ(m->Init(5), 33002);
        // The helper returns 0 for a missing or repeated line, so a nonzero value proves both that
        // one line exists and that it ends in an error number.
        EXPECT_NE(resultInLine(capture, "CDBMaintain::getDBInitPara get db config fail!, ret = "),
                  0)
            << capture.dump();
        EXPECT_TRUE(capture.has(5, 16, "CDBMaintain::Init, getDBInitPara fail")) << capture.dump();
        EXPECT_EQ(m->GetDBPool(), first);
    }
    {
        SCOPED_TRACE("the engine refuses the connection: 33720, the pool stays");
        DbConfig config = makeConfig();
        // Another service name calls for another pool and so for a new connection; with the old
        // name the open pool would be found and the fault never reached.
        config.m_strServiceName = dir().file("other.db");
        writeConfig(config);
        scope->inject(fmdbtest::Fault::at(fmdbtest::FaultPoint::Connect,
                                          fmdbtest::Match::containing("other.db"))
                          .always()
                          .error(14, "unable to open database file"));
        fmdbtest::TraceCapture capture;
        EXPECT_EQ(m->Init(5), 33720);
        EXPECT_TRUE(capture.hasContaining(
            5, 16,
            "dberr:Call Function:CDBMaintain::Init;Error Class:3;NativeCode:14;Error "
            "Msg:unable to open database file;Error At:-1"))
            << capture.dump();
        EXPECT_EQ(m->GetDBPool(), first);
        scope->clearFaults();
    }
    {
        SCOPED_TRACE("a type without a driver: 33201, no pool any more");
        DbConfig config = makeConfig();
        config.m_strType = "nosuchengine";
        writeConfig(config);
        fmdbtest::TraceCapture capture;
        // Unlike the two failures before, this one comes after the maintainer has let go of its
        // pool, so the pointer and the client type are both back to their empty values.
        EXPECT_EQ(m->Init(5), 33201);
        EXPECT_TRUE(capture.has(5, 16, "CDBMaintain::Init m_pConnectionPool is null!"))
            << capture.dump();
        EXPECT_EQ(m->GetDBPool(), nullptr);
        EXPECT_EQ(m->getDBType(), SA_Client_NotSpecified);
    }
    {
        SCOPED_TRACE("a corrected configuration opens the same pool again");
        writeConfig(makeConfig());
        EXPECT_EQ(m->Init(5), 33000);
        // The same address shows that the pool manager had kept the pool while the maintainer held
        // none.
        EXPECT_EQ(m->GetDBPool(), first);
    }
}

// A pool size no process could open (a huge setting, or a negative one read as a huge unsigned
// number) is refused by the pool manager with a line of its own; Init reports the missing pool.
TEST_F(InitTest, AbsurdPoolSizeIsRefusedWithALine) {
    // Going by the clamp cases, -9 is raised to 1 and accepted, but -100 stays negative at -90,
    // which as a 32-bit unsigned number is 4294967206. Init is given 0 below because any other
    // count would replace the setting.
    for (const char* connection : {"100000000", "-100"}) {
        SCOPED_TRACE(connection);
        DbConfig config = makeConfig();
        config.m_strConnection = connection;
        writeConfig(config);
        fmdbtest::TraceCapture capture;
        EXPECT_EQ(maintainer()->Init(0), 33201);
        EXPECT_TRUE(capture.hasContaining(5, 16, "connections is more than this process can open"))
            << capture.dump();
        EXPECT_TRUE(capture.has(5, 16, "CDBMaintain::Init m_pConnectionPool is null!"))
            << capture.dump();
        EXPECT_EQ(maintainer()->GetDBPool(), nullptr);
    }
}

TEST_F(InitTest, DestroyGivesAFreshInstanceWithoutAPool) {
    ASSERT_EQ(maintainer()->Init(5), 33000);
    ASSERT_NE(maintainer()->GetDBPool(), nullptr);
    fmdbtest::TraceCapture capture;
    CDBMaintain::destroy();
    EXPECT_TRUE(capture.has(2, 16, "enter CDBMaintain::destroy")) << capture.dump();
    CDBMaintain* fresh = maintainer();
    EXPECT_EQ(fresh->GetDBPool(), nullptr);
    EXPECT_EQ(fresh->getDBType(), SA_Client_NotSpecified);
    // A new record starts at 3, the same number as the floor, and not at the 5 of the Init above.
    EXPECT_EQ(fresh->getAlarmDBParams().m_nMaxConnections, 3u);
    EXPECT_EQ(fresh->getAlarmDBParams().m_strDBName, "");
    EXPECT_EQ(fresh, maintainer());
    // The pool stayed open with the pool manager: initialising again finds it.
    EXPECT_EQ(fresh->Init(5), 33000);
    EXPECT_NE(fresh->GetDBPool(), nullptr);
}

}  // namespace
