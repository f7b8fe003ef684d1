// The connection guard on real SQLite files: initialising the maintainer on first use, and each
// of its three forms failing without a configuration, without a free connection and with a pool
// that cannot reopen its connection.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/os/ThreadId.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/thread_limit/CFMThreadLimitSingle.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestDriver.h"
#include "tests/support/TraceCapture.h"

using Orvofmdb::CDBMaintain;
using Orvofmdb::CFMConnectionGuard;

namespace {

// Exercises a connection guard from construction to release against an SQLite database. A good
// guard counts its thread in and borrows a pooled transaction, and leaving the scope undoes both;
// a failed one must have undone both while still in scope. The fixture destroys the shared
// maintainer after each test, so the next one starts without a pool. The failure test sets up the
// trouble, starts the trace capture only then so that setup lines stay out of the counts, builds
// two guards, removes the trouble and requires a working guard.
const char* const kInitConnectsLine =
    "CDBMaintain::Init connects[max/init/keep/timeout/connpooltimeout]=";
// Expected for an exhausted pool and for a dead connection alike; in the second case the connect
// error itself is logged separately.
const char* const kNoConnectionText = "FMAutoTransaction::getConn: not enough connections.";

class ConnectionGuardTest : public fmdbtest::DbFixture {
protected:
    // A one-second wait for a pooled transaction keeps the exhaustion cases short.
    fmdbtest::DbConfig makeConfig() const override {
        fmdbtest::DbConfig config;
        // These two values come back as the last two numbers of the connects line, [5/1/1/1/1], so
        // a change here changes that expectation too.
        config.m_strTimeout = "1";
        config.m_strConnPoolTimeout = "1";
        return config;
    }
    void TearDown() override {
        // The maintainer outlives a single test. Without this call the next test would find a pool
        // already there, and the opening null check of the first-use test would fail.
        CDBMaintain::destroy();
        DbFixture::TearDown();
    }

    // Guarded operations the calling thread has counted in.
    static long threadCount() {
        Orvofmdb::SFMLimitSingle record;
        // A thread without a record has no guarded operation open, so a failed lookup reads as
        // zero. The lookup is by thread id, so guards on other threads do not show here.
        if (!Orvofmdb::CFMThreadLimitSingle::GetThreadRecord(fmos::currentThreadId(), record))
            return 0;
        return record.m_lCount;
    }
};

TEST_F(ConnectionGuardTest, FirstCallInitialisesTheMaintainerAndTheSecondReusesItsPool) {
    fmdbtest::TraceCapture capture;
    // Shows that the pool seen later comes from the guard: instance() alone does not create one.
    ASSERT_EQ(CDBMaintain::instance()->GetDBPool(), nullptr);
    // Declared outside the block because the counts are read again after the guard is gone. The
    // pool stays with the maintainer, so the pointer is still valid then.
    OrvoDBConnPool* pool = nullptr;
    {
        CFMConnectionGuard guard(Orvofmdb::FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
        // Fatal on failure, because the lines below dereference the guard and the pool.
        ASSERT_TRUE(guard) << capture.dump();
        pool = CDBMaintain::instance()->GetDBPool();
        ASSERT_NE(pool, nullptr);
        ASSERT_NE(guard.ptr(), nullptr);
        EXPECT_TRUE(guard->isConnected());
        EXPECT_EQ(pool->getCurrentTransCount(), 1u);
        EXPECT_EQ(threadCount(), 1);
        SACommand create(guard.ptr(), "create table alarm(id integer)");
        create.Execute();
        SACommand insert(guard.ptr(), "insert into alarm values (7)");
        insert.Execute();
    }
    // The block calls no commit, so finding 7 here shows that the inserted row outlasts the
    // guard's release.
    EXPECT_EQ(queryInt("select id from alarm"), 7);
    EXPECT_EQ(pool->getCurrentTransCount(), 0u);
    EXPECT_EQ(threadCount(), 0);
    // Init(5): at most five connections whatever the configuration says (5 + 10).
    EXPECT_EQ(capture.count(3, 16, std::string(kInitConnectsLine) + "[5/1/1/1/1]"), 1)
        << capture.dump();
    EXPECT_EQ(CDBMaintain::instance()->getAlarmDBParams().m_nMaxConnections, 5u);

    {
        CFMConnectionGuard guard(Orvofmdb::FMDB_GET_DB_CONNECTION_AND_GUARD, __FILE__, __LINE__);
        ASSERT_TRUE(guard) << capture.dump();
        EXPECT_EQ(CDBMaintain::instance()->GetDBPool(), pool);
    }
    // Still one after two guards, so the second did not run Init again. Searching for the text
    // without its numbers would also reveal a second Init with other values.
    EXPECT_EQ(capture.countContaining(3, 16, kInitConnectsLine), 1) << capture.dump();
    EXPECT_EQ(capture.countContaining(5, 16, "fail"), 0) << capture.dump();
}

// The thread's record names the outermost guard's call site, whichever way the file text comes:
// a literal (its length counted where the guard is built), a text made at run time, null, or a
// text with its length given, which may stop short of the terminating zero.
TEST_F(ConnectionGuardTest, TheThreadsRecordNamesTheCallSiteTheGuardWasGiven) {
    std::string madeAtRunTime = std::string("made/at/") + "run_time.cpp";
    const char* const kLonger = "given_length.cpp.orig";
    struct CallSite {
        const char* m_pFile;
        long m_lLength;  // -1: the zero-terminated text
        const char* m_pExpected;
    };
    const CallSite cases[] = {
        {__FILE__, -1, __FILE__}, {madeAtRunTime.c_str(), -1, "made/at/run_time.cpp"},
        {nullptr, -1, ""},        {kLonger, 16, "given_length.cpp"},
        {nullptr, 0, ""},
    };
    const long self = fmos::currentThreadId();
    long line = 100;
    for (const CallSite& c : cases) {
        SCOPED_TRACE(c.m_pExpected);
        ++line;
        {
            std::optional<CFMConnectionGuard> guard;
            if (c.m_lLength < 0)
                guard.emplace(Orvofmdb::FMDB_CONNECTION_GUARD, c.m_pFile, line);
            else
                guard.emplace(Orvofmdb::FMDB_CONNECTION_GUARD, c.m_pFile,
                              static_cast<std::size_t>(c.m_lLength), line, "");
            ASSERT_TRUE(*guard);
            Orvofmdb::SFMLimitSingle record;
            ASSERT_TRUE(Orvofmdb::CFMThreadLimitSingle::GetThreadRecord(self, record));
            EXPECT_EQ(record.m_lCount, 1);
            EXPECT_EQ(record.m_strFile, c.m_pExpected);
            EXPECT_EQ(record.m_lLine, line);
        }
        EXPECT_EQ(threadCount(), 0);
    }
}

// A guard nested in another on the same thread holds a transaction of its own: each guard's
// connection is the one its transaction lent, for its whole scope, and the outer one's stays
// usable once the inner one has given its transaction back.
TEST_F(ConnectionGuardTest, NestedGuardsEachKeepTheConnectionOfTheirOwnTransaction) {
    CFMConnectionGuard outer(Orvofmdb::FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
    ASSERT_TRUE(outer);
    SAConnection* outerConnection = outer.ptr();
    OrvoDBConnPool* pool = CDBMaintain::instance()->GetDBPool();
    SAPooledConnection kept;
    {
        CFMConnectionGuard inner(Orvofmdb::FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
        ASSERT_TRUE(inner);
        EXPECT_NE(inner.ptr(), outerConnection);
        EXPECT_EQ(inner.connection().ptr(), inner.ptr());
        EXPECT_EQ(pool->getCurrentTransCount(), 2u);
        kept = inner.connection();
        SACommand create(inner.ptr(), "create table alarm(id integer)");
        create.Execute();
    }
    EXPECT_EQ(pool->getCurrentTransCount(), 1u);
    // A copy of the handle taken from a guard still names that connection afterwards.
    EXPECT_NE(kept.ptr(), nullptr);
    EXPECT_NE(kept.ptr(), outerConnection);
    EXPECT_EQ(outer.ptr(), outerConnection);
    EXPECT_EQ(outer.connection().ptr(), outerConnection);
    SACommand insert(outer.ptr(), "insert into alarm values (8)");
    insert.Execute();
    EXPECT_EQ(queryInt("select id from alarm"), 8);
}

// The handle connection() gives is the guard's own: a caller that changes it changes what the
// guard uses, and the pool's connection stays as it was lent, for the next guard.
TEST_F(ConnectionGuardTest, AChangedHandleOfAGuardLeavesThePoolsConnectionAlone) {
    SAConnection* lent = nullptr;
    {
        CFMConnectionGuard guard(Orvofmdb::FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
        ASSERT_TRUE(guard);
        lent = guard.ptr();
        EXPECT_EQ(guard.connection().ptr(), lent);
        guard.connection() = SAPooledConnection();
        EXPECT_EQ(guard.ptr(), nullptr);
    }
    CFMConnectionGuard next(Orvofmdb::FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
    ASSERT_TRUE(next);
    EXPECT_EQ(next.ptr(), lent);
    EXPECT_TRUE(next->isConnected());
    SACommand create(next.ptr(), "create table alarm(id integer)");
    create.Execute();
}

// The texts a form writes for the operation name the guard is given (null reads as "").
struct FormCase {
    const char* m_pName;
    Orvofmdb::EFMConnectionGuardForm m_eForm;
    const char* m_pOperation;
    const char* m_pInitFailLine;
    const char* m_pExceptionLine;
    // Stands after "Call Function:" in the dberr line.
    const char* m_pErrorLabel;
};

// gtest finds this overload by argument-dependent lookup and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const FormCase& c, std::ostream* os) {
    *os << c.m_pName;
}

const FormCase kForms[] = {
    {"Guard", Orvofmdb::FMDB_CONNECTION_GUARD, "SAInserterHelper::execute",
     "FMDB_CONNECTION_GUARD Get database connection fail!",
     "Get database connection throw SAException!", "FMDB_CONNECTION_GUARD"},
    {"GetAndGuard", Orvofmdb::FMDB_GET_DB_CONNECTION_AND_GUARD, "SAInserterHelper::execute",
     "FMDB_GET_DB_CONNECTION_AND_GUARD init database connection fail !",
     "Get database throw SAException!", "FMDB_GET_DB_CONNECTION_AND_GUARD"},
    {"ReturnVoid", Orvofmdb::FMDB_CONNECTION_GUARD_ERR_RETURN_VOID, "SAInserterHelper::execute",
     "SAInserterHelper::execute:FMDB_CONNECTION_GUARD_ERR_RETURN_VOID get database connection "
     "fail!",
     "SAInserterHelper::execute: get database throw SAException!", "SAInserterHelper::execute"},
    {"ReturnVoidUnnamed", Orvofmdb::FMDB_CONNECTION_GUARD_ERR_RETURN_VOID, nullptr,
     ":FMDB_CONNECTION_GUARD_ERR_RETURN_VOID get database connection fail!",
     ": get database throw SAException!", ""},
};

enum class Situation {
    NoConfiguration,     // the configuration file is missing: Init fails on every call
    AllConnectionsHeld,  // the pool's five connections are lent past the one-second wait
    PoolCannotReopen     // the pool's connection is dead and reconnecting throws
};

// The text becomes part of a gtest test name, so it may hold only letters, digits and underscores.
const char* situationName(Situation s) {
    switch (s) {
        case Situation::NoConfiguration:
            return "NoConfiguration";
        case Situation::AllConnectionsHeld:
            return "AllConnectionsHeld";
        case Situation::PoolCannotReopen:
            return "PoolCannotReopen";
    }
    return "";
}

void PrintTo(Situation s, std::ostream* os) {
    *os << situationName(s);
}

class ConnectionGuardFailureTest
    : public ConnectionGuardTest,
      public ::testing::WithParamInterface<std::tuple<Situation, FormCase>> {};

TEST_P(ConnectionGuardFailureTest, WritesTheFormsLinesAndGivesEverythingBack) {
    const Situation situation = std::get<0>(GetParam());
    const FormCase& form = std::get<1>(GetParam());
    auto driver = fmdbtest::TestDriver::install(SA_SQLite_Client);

    std::vector<std::unique_ptr<FMAutoTransaction>> held;
    OrvoDBConnPool* pool = nullptr;
    if (situation == Situation::NoConfiguration) {
        setEnv("FMDB_CONFIG", dir().file("missing.ini"));
    } else {
        ASSERT_EQ(CDBMaintain::instance()->Init(5), 33000);
        pool = CDBMaintain::instance()->GetDBPool();
        ASSERT_NE(pool, nullptr);
        if (situation == Situation::AllConnectionsHeld) {
            for (int i = 0; i < 5; ++i) {
                held.push_back(std::make_unique<FMAutoTransaction>(pool, 1));
                ASSERT_NE(held.back()->getTrans(), nullptr);
            }
        } else {
            driver->killConnections();
            driver->inject(fmdbtest::Fault::at(fmdbtest::FaultPoint::Connect)
                               .always()
                               .error(14, "unable to open database file"));
        }
    }
    const unsigned int inUseBefore = pool ? pool->getCurrentTransCount() : 0;

    fmdbtest::TraceCapture capture;
    // Two calls: the second must find the same trouble (no configuration is retried).
    for (int call = 1; call <= 2; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        CFMConnectionGuard guard(form.m_eForm, __FILE__, __LINE__, form.m_pOperation);
        EXPECT_FALSE(guard);
        EXPECT_FALSE(guard.isConnected());
        EXPECT_EQ(guard.ptr(), nullptr);
        EXPECT_EQ(guard.connection().ptr(), nullptr);
        // The failed step has already counted the thread out and returned the transaction.
        EXPECT_EQ(threadCount(), 0);
        if (pool) {
            EXPECT_EQ(pool->getCurrentTransCount(), inUseBefore);
        }
    }
    EXPECT_EQ(threadCount(), 0);
    if (pool) {
        EXPECT_EQ(pool->getCurrentTransCount(), inUseBefore);
    }

    const std::string dberr = std::string("dberr:Call Function:") + form.m_pErrorLabel +
                              ";Error Class:1;NativeCode:-1;Error Msg:" + kNoConnectionText +
                              ";Error At:-1";
    if (situation == Situation::NoConfiguration) {
        EXPECT_EQ(CDBMaintain::instance()->GetDBPool(), nullptr);
        EXPECT_EQ(capture.countContaining(5, 16, "CDBMaintain::getDBInitPara get db config fail!"),
                  2)
            << capture.dump();
        EXPECT_EQ(capture.count(5, 16, "CDBMaintain::Init, getDBInitPara fail"), 2)
            << capture.dump();
        EXPECT_EQ(capture.count(5, 16, form.m_pInitFailLine), 2) << capture.dump();
        EXPECT_EQ(capture.count(5, 16, form.m_pExceptionLine), 0) << capture.dump();
        EXPECT_EQ(capture.countContaining(5, 16, "dberr:"), 0) << capture.dump();
    } else {
        EXPECT_EQ(capture.count(5, 16, form.m_pInitFailLine), 0) << capture.dump();
        EXPECT_EQ(capture.count(5, 16, form.m_pExceptionLine), 2) << capture.dump();
        EXPECT_EQ(capture.count(5, 16, dberr), 2) << capture.dump();
        EXPECT_EQ(capture.count(5, 88, dberr), 2) << capture.dump();
        EXPECT_EQ(capture.countContaining(3, 16, kInitConnectsLine), 0) << capture.dump();
    }
    if (situation == Situation::PoolCannotReopen) {
        // The pool's own exception is logged where the transaction was asked for.
        EXPECT_EQ(capture.countContaining(5, 88, "FMAutoTransaction ::FMAutoTransaction:"), 2)
            << capture.dump();
        EXPECT_TRUE(capture.anyContains("unable to open database file")) << capture.dump();
    }

    // Once the trouble is gone the next guard works: nothing was left taken.
    held.clear();
    driver->clearFaults();
    setEnv("FMDB_CONFIG", configPath());
    CFMConnectionGuard guard(form.m_eForm, __FILE__, __LINE__, form.m_pOperation);
    EXPECT_TRUE(guard) << capture.dump();
    EXPECT_EQ(threadCount(), 1);
}

// Three situations times three forms give nine tests, named by joining both parts, for example
// AllConnectionsHeldReturnVoid.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectionGuardFailureTest,
                         ::testing::Combine(::testing::Values(Situation::NoConfiguration,
                                                              Situation::AllConnectionsHeld,
                                                              Situation::PoolCannotReopen),
                                            ::testing::ValuesIn(kForms)),
                         [](const ::testing::TestParamInfo<std::tuple<Situation, FormCase>>& info) {
                             return std::string(situationName(std::get<0>(info.param))) +
                                    std::get<1>(info.param).m_pName;
                         });

}  // namespace
