// FMAutoTransaction against a real pool on a SQLite file: taking, giving back, failing, moving.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <type_traits>

#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/platform/host/DBTypes.h"
#include "fmdb/platform/host/OrvoDBConnPoolMgr.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestDriver.h"
#include "tests/support/TraceCapture.h"

namespace {

static_assert(!std::is_copy_constructible_v<FMAutoTransaction>, "a copy would release twice");
static_assert(!std::is_copy_assignable_v<FMAutoTransaction>, "a copy would release twice");

const char* const kNoConnection = "FMAutoTransaction::getConn: not enough connections.";

class AutoTransactionTest : public fmdbtest::DbFixture {
protected:
    // A pool of at most max connections on the fixture's file, one opened at once.
    OrvoDBConnPool* openPool(unsigned int max) {
        OrvoDBConnPool* pool = OrvoDBConnPoolMgr::instance()->createDBConnPool(
            config().m_strDbName, dbPath(), config().m_strUser, "", "sqlite", max, 1, 1, "", 600);
        EXPECT_NE(pool, nullptr);
        return pool;
    }

    // Whether both accessors throw the library's "no transaction" exception.
    static void expectNoConnection(FMAutoTransaction& trans) {
        EXPECT_EQ(trans.getTrans(), nullptr);
        for (int accessor = 0; accessor < 2; ++accessor) {
            SCOPED_TRACE(accessor == 0 ? "getConn" : "getConnPtr");
            try {
                if (accessor == 0)
                    trans.getConn();
                else
                    trans.getConnPtr();
                ADD_FAILURE() << "no exception";
            } catch (SAException& e) {
                EXPECT_EQ(e.ErrNativeCode(), -1);
                EXPECT_STREQ(e.ErrText().GetMultiByteChars(), kNoConnection);
            }
        }
    }
};

TEST_F(AutoTransactionTest, NullPoolLogsOnceAndHasNoTransaction) {
    fmdbtest::TraceCapture capture;
    {
        FMAutoTransaction trans(nullptr, 30);
        expectNoConnection(trans);
    }
    EXPECT_EQ(capture.count(5, 88, "FMAutoTransaction ::FMAutoTransaction poll is NUL"), 1)
        << capture.dump();
    EXPECT_EQ(capture.entries().size(), 1u) << capture.dump();
}

TEST_F(AutoTransactionTest, TakesAWorkingConnectionAndGivesItBack) {
    OrvoDBConnPool* pool = openPool(2);
    {
        FMAutoTransaction trans(pool, 30);
        ASSERT_NE(trans.getTrans(), nullptr);
        EXPECT_EQ(pool->getCurrentTransCount(), 1u);
        SAPooledConnection conn = trans.getConn();
        ASSERT_NE(conn.ptr(), nullptr);
        EXPECT_TRUE(conn->isConnected());
        EXPECT_EQ(trans.getConnPtr()->ptr(), conn.ptr());
        SACommand cmd(conn.ptr(), "create table t(a integer)");
        cmd.Execute();
        cmd.setCommandText("insert into t values (7)");
        cmd.Execute();
    }
    EXPECT_EQ(pool->getCurrentTransCount(), 0u);
    EXPECT_EQ(queryInt("select a from t"), 7);
}

TEST_F(AutoTransactionTest, PoolWithNothingFreeLeavesNoTransactionWithoutALine) {
    OrvoDBConnPool* pool = openPool(1);
    FMAutoTransaction held(pool, 30);
    ASSERT_NE(held.getTrans(), nullptr);
    fmdbtest::TraceCapture capture;
    {
        FMAutoTransaction late(pool, 1);
        expectNoConnection(late);
    }
    EXPECT_TRUE(capture.texts(5, 88).empty()) << capture.dump();
    // Destroying the empty one gave nothing back: the held transaction is still the only one.
    EXPECT_EQ(pool->getCurrentTransCount(), 1u);
}

TEST_F(AutoTransactionTest, TimeoutZeroWaitsUntilAConnectionComesBack) {
    OrvoDBConnPool* pool = openPool(1);
    auto held = std::make_unique<FMAutoTransaction>(pool, 30);
    ASSERT_NE(held->getTrans(), nullptr);
    OrvoTransaction* got = nullptr;
    std::thread waiter([&] {
        FMAutoTransaction trans(pool, 0);
        got = trans.getTrans();
    });
    // Give the waiter time to block; a zero taken as "no wait" would come back empty at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    held.reset();
    waiter.join();
    EXPECT_NE(got, nullptr);
    EXPECT_EQ(pool->getCurrentTransCount(), 0u);
}

TEST_F(AutoTransactionTest, PoolExceptionIsLoggedAndSwallowed) {
    auto scope = fmdbtest::TestDriver::install(SA_SQLite_Client);
    OrvoDBConnPool* pool = openPool(2);
    FMAutoTransaction first(pool, 30);
    ASSERT_NE(first.getTrans(), nullptr);
    // The second transaction needs a new connection, which the engine refuses.
    scope->inject(
        fmdbtest::Fault::at(fmdbtest::FaultPoint::Connect).always().error(14, "cannot open"));
    fmdbtest::TraceCapture capture;
    {
        FMAutoTransaction second(pool, 1);
        expectNoConnection(second);
    }
    SAException expected(SA_DBMS_API_Error, 14, "cannot open");
    EXPECT_EQ(
        capture.count(5, 88, "FMAutoTransaction ::FMAutoTransaction:" + DBExeptionToStr(expected)),
        1)
        << capture.dump();
    EXPECT_EQ(pool->getCurrentTransCount(), 1u);
}

TEST_F(AutoTransactionTest, MovingHandsTheTransactionOverSoItIsGivenBackOnce) {
    OrvoDBConnPool* pool = openPool(2);
    {
        FMAutoTransaction source(pool, 30);
        OrvoTransaction* taken = source.getTrans();
        ASSERT_NE(taken, nullptr);
        FMAutoTransaction target(std::move(source));
        EXPECT_EQ(target.getTrans(), taken);
        expectNoConnection(source);
        EXPECT_EQ(pool->getCurrentTransCount(), 1u);

        // Assignment gives back what the target held before taking the other's.
        FMAutoTransaction other(pool, 30);
        OrvoTransaction* second = other.getTrans();
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(pool->getCurrentTransCount(), 2u);
        target = std::move(other);
        EXPECT_EQ(target.getTrans(), second);
        EXPECT_EQ(other.getTrans(), nullptr);
        EXPECT_EQ(pool->getCurrentTransCount(), 1u);
    }
    EXPECT_EQ(pool->getCurrentTransCount(), 0u);

    // Had a transaction gone back twice, the pool would now lend one connection to two holders
    // or more than its two connections.
    FMAutoTransaction a(pool, 30);
    FMAutoTransaction b(pool, 30);
    ASSERT_NE(a.getTrans(), nullptr);
    ASSERT_NE(b.getTrans(), nullptr);
    EXPECT_NE(a.getConn().ptr(), b.getConn().ptr());
    FMAutoTransaction c(pool, 1);
    EXPECT_EQ(c.getTrans(), nullptr);
}

// The engine rolls back the caller's transaction (a trigger here; a full disk or an I/O error
// alike): the commit through the transaction's connection fails instead of committing nothing,
// and the connection goes back to the pool clean for the next user.
TEST_F(AutoTransactionTest, CommitOfATransactionTheEngineRolledBackFails) {
    exec("create table t(v integer)");
    createAbortingTable();
    OrvoDBConnPool* pool = openPool(1);
    {
        FMAutoTransaction trans(pool, 30);
        SAConnection* conn = trans.getConnPtr()->ptr();
        conn->BeginTrans();
        SACommand(conn, "insert into t values (1)").Execute();
        EXPECT_THROW(SACommand(conn, "insert into guarded values (-1)").Execute(), SAException);
        EXPECT_THROW(SACommand(conn, "insert into t values (2)").Execute(), SAException);
        EXPECT_THROW(conn->Commit(), SAException);
    }
    EXPECT_EQ(queryInt("select count(*) from t"), 0);
    FMAutoTransaction next(pool, 30);
    SAConnection* conn = next.getConnPtr()->ptr();
    EXPECT_FALSE(conn->isInTransaction());
    SACommand(conn, "insert into t values (3)").Execute();
    EXPECT_EQ(queryInt("select count(*) from t"), 1);
}

}  // namespace
