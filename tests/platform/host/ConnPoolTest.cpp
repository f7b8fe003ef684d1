// Tests of the connection-pool manager and its pools on real SQLite files.
#include <gtest/gtest.h>

#include <ace/Time_Value.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fmdb/platform/host/DBTypes.h"
#include "fmdb/platform/host/OrvoDBConnPoolMgr.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestDriver.h"
#include "tests/support/TraceCapture.h"

namespace {

using fmdbtest::Fault;
using fmdbtest::FaultPoint;
using fmdbtest::Match;

// Settings for one pool. Tests change just the fields they are about; the defaults open one
// connection, allow four and use a timeout too long to matter within a test.
struct PoolShape {
    unsigned int m_nMax = 4;
    unsigned int m_nInit = 1;
    unsigned int m_nKeep = 1;
    unsigned int m_nTimeout = 600;
    std::string m_strOptions;
    std::string m_strUser = "fm";
    std::string m_strType = "sqlite";
};

class ConnPoolTest : public fmdbtest::DbFixture {
protected:
    // Asking again with the same database, user and type returns the existing pool, so a test that
    // needs a second pool has to change one of these, as the tests below do with the user.
    OrvoDBConnPool* pool(const PoolShape& shape = PoolShape()) {
        return OrvoDBConnPoolMgr::instance()->createDBConnPool(
            "ALARMDB", dbPath(), shape.m_strUser, "pool-pw-1", shape.m_strType, shape.m_nMax,
            shape.m_nInit, shape.m_nKeep, shape.m_strOptions, shape.m_nTimeout);
    }

    static ACE_Time_Value seconds(long s) { return ACE_Time_Value(s, 0); }
};

TEST_F(ConnPoolTest, SameKeyGivesSamePoolAndOtherUserAnother) {
    PoolShape shape;
    shape.m_nInit = 2;
    OrvoDBConnPool* first = pool(shape);
    ASSERT_NE(first, nullptr);
    // Both initial connections are opened while the pool is created, before anyone asks for one.
    EXPECT_EQ(first->getOpenConnectionCount(), 2u);
    EXPECT_EQ(first->getCurrentTransCount(), 0u);
    EXPECT_EQ(pool(shape), first);
    PoolShape upper = shape;
    // The type is compared without regard to case, so this must not create a second pool.
    upper.m_strType = "SQLITE";  // the same type
    EXPECT_EQ(pool(upper), first);
    PoolShape other = shape;
    other.m_strUser = "other";
    OrvoDBConnPool* second = pool(other);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(std::string(first->getDatabase()->GetDBName()), "ALARMDB");
    EXPECT_EQ(first->getDatabase()->Client(), SA_SQLite_Client);
}

TEST_F(ConnPoolTest, ConcurrentFirstCallsShareOnePool) {
    std::vector<OrvoDBConnPool*> seen(16, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes only its own element and the vector is never resized, so the writes
        // need no lock; i is captured by value because the loop goes on changing it.
        threads.emplace_back([&, i] { seen[i] = pool(); });
    }
    for (auto& t : threads)
        t.join();
    // Checked first, since sixteen null results would also be equal to each other.
    ASSERT_NE(seen[0], nullptr);
    for (OrvoDBConnPool* p : seen)
        EXPECT_EQ(p, seen[0]);
}

TEST_F(ConnPoolTest, TypeWithoutDriverGivesNullAndATraceLine) {
    fmdbtest::TraceCapture capture;
    for (const char* type : {"mysql", "oracle"}) {
        PoolShape shape;
        shape.m_strType = type;
        // A type without a driver is reported by a null result and a trace line at level 5, not by
        // an exception; only a failing connect throws.
        EXPECT_EQ(pool(shape), nullptr) << type;
        EXPECT_TRUE(
            capture.hasContaining(5, 16, std::string("no driver serves the type \"") + type))
            << capture.dump();
    }
}

TEST_F(ConnPoolTest, FailingConnectPassesItsExceptionAndLeavesNoPool) {
    auto scope = fmdbtest::TestDriver::install(SA_SQLite_Client);
    // Set before the pool exists, because the initial connection is opened inside
    // createDBConnPool() and the error has to surface there.
    const int fault = scope->inject(Fault::at(FaultPoint::Connect).error(14, "unable to open"));
    try {
        pool();
        FAIL() << "no exception";
    } catch (SAException& e) {
        EXPECT_EQ(e.ErrNativeCode(), 14);
    }
    EXPECT_EQ(scope->fired(fault), 1);
    scope->clearFaults();
    // Uses the same key as the failed call. Had that call left a half-built pool behind, this one
    // would return it instead of connecting again.
    OrvoDBConnPool* p = pool();  // the next call tries again
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getOpenConnectionCount(), 1u);
}

TEST_F(ConnPoolTest, ConnectionsGetTheOptionsOrTheServerEntrysBusyTimeout) {
    PoolShape shape;
    // Blanks around names and values are dropped and the empty entry between the two semicolons is
    // skipped, leaving busyTimeoutMs=1234 and other=x.
    shape.m_strOptions = " busyTimeoutMs = 1234 ; ;other=x";
    OrvoTransaction* t = pool(shape)->getTransaction(nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t->getConn()->Option("busyTimeoutMs")), "1234");
    EXPECT_EQ(std::string(t->getConn()->Option("other")), "x");

    fmdbtest::DbConfig config;
    config.m_strBusyTimeoutMs = "777";
    writeConfig(config);
    PoolShape fromEntry;
    // A different user gives a new key. With the first user the call would return the pool already
    // opened with 1234, and the new configuration would not show.
    fromEntry.m_strUser = "entry";
    OrvoTransaction* e = pool(fromEntry)->getTransaction(nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->getConn()->Option("busyTimeoutMs")), "777");
}

TEST_F(ConnPoolTest, NeverMoreThanMaxInUseUnderManyThreads) {
    PoolShape shape;
    shape.m_nMax = 4;
    // The pool's lending is under test, not how long the engine waits for a locked file: on a
    // slow or busy disk each commit holds the write lock long, and a waiting writer, which polls
    // the lock with growing sleeps, loses it again and again to the writers that take it on at
    // once, beyond the default five seconds. No lock wait here ends before the test's own time-out.
    shape.m_strOptions = "busyTimeoutMs=300000";
    OrvoDBConnPool* p = pool(shape);
    ASSERT_NE(p, nullptr);
    exec("create table hits(thread integer)");
    std::atomic<int> inUse{0};
    std::atomic<int> highest{0};
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    auto fail = [&](int thread, int round, const std::string& what) {
        std::lock_guard<std::mutex> lock(failuresMutex);
        failures.push_back("thread " + std::to_string(thread) + " round " + std::to_string(round) +
                           ": " + what);
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 32; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 50; ++round) {
                const ACE_Time_Value wait = seconds(30);
                OrvoTransaction* t = p->getTransaction(round % 2 ? &wait : nullptr);
                if (!t) {
                    fail(i, round, "no transaction");
                    continue;
                }
                const int now = ++inUse;
                int seen = highest.load();
                while (now > seen && !highest.compare_exchange_weak(seen, now)) {
                }
                const unsigned int lent = p->getCurrentTransCount();
                if (lent > 4)
                    fail(i, round, std::to_string(lent) + " transactions lent");
                try {
                    SACommand insert(t->getConn().ptr(), "insert into hits values(:1)");
                    insert.ParamByIndex(0).setAsLong() = i;
                    insert.Execute();
                } catch (SAException& e) {
                    fail(i, round, "insert: " + DBExeptionToStr(e));
                }
                --inUse;
                p->releaseTransaction(*t);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
    EXPECT_LE(highest.load(), 4);
    EXPECT_GE(highest.load(), 1);
    EXPECT_LE(p->getOpenConnectionCount(), 4u);
    EXPECT_EQ(p->getCurrentTransCount(), 0u);
    EXPECT_EQ(queryInt("select count(*) from hits"), 32 * 50);
}

TEST_F(ConnPoolTest, BoundedWaitWithEveryConnectionHeldReturnsNullAfterTheWait) {
    PoolShape shape;
    shape.m_nMax = 2;
    OrvoDBConnPool* p = pool(shape);
    OrvoTransaction* a = p->getTransaction(nullptr);
    OrvoTransaction* b = p->getTransaction(nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);

    // A zero wait only tries: with both connections held it returns null at once, unlike a null
    // pointer, which waits without limit.
    const ACE_Time_Value none = seconds(0);
    EXPECT_EQ(p->getTransaction(&none), nullptr);

    const ACE_Time_Value wait = seconds(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p->getTransaction(&wait), nullptr);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The bound is 100 ms below the one-second wait, which leaves room for timer inaccuracy while
    // still catching a call that returns early.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_EQ(p->getCurrentTransCount(), 2u);

    p->releaseTransaction(*b);
    // The first connection is still held, so the one just released is the only one this call can
    // get.
    EXPECT_EQ(p->getTransaction(&wait), b);
}

// A null wait and waits so long that now + wait overflows the clock all block until a release,
// and leave the pool usable by other threads meanwhile.
TEST_F(ConnPoolTest, UnboundedWaitsBlockUntilARelease) {
    PoolShape shape;
    shape.m_nMax = 1;
    OrvoDBConnPool* p = pool(shape);
    const ACE_Time_Value longest = ACE_Time_Value::max_time;
    // Ten seconds below the largest time_t: the value itself is valid, but adding the current time
    // to form a deadline would overflow. A deadline that wrapped into the past would end the wait
    // at once.
    const ACE_Time_Value centuries(std::numeric_limits<time_t>::max() - 10, 0);
    const struct {
        const char* m_pName;
        const ACE_Time_Value* m_pWait;
    } cases[] = {
        {"null", nullptr}, {"max_time", &longest}, {"near the largest second", &centuries}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_pName);
        OrvoTransaction* held = p->getTransaction(nullptr);
        ASSERT_NE(held, nullptr);
        // Read while the waiter may still be running, so it is atomic; got is read only after
        // join() and can be a plain pointer.
        std::atomic<bool> returned{false};
        OrvoTransaction* got = nullptr;
        std::thread waiter([&] {
            got = p->getTransaction(c.m_pWait);
            returned = true;
        });
        // Gives a wait that wrongly ends early time to return and set the flag.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(returned.load());
        // The waiter sleeps on the condition: the pool's lock is free for everyone else.
        EXPECT_EQ(p->getCurrentTransCount(), 1u);
        p->releaseTransaction(*held);
        waiter.join();
        EXPECT_EQ(got, held);
        EXPECT_EQ(p->getCurrentTransCount(), 1u);
        // A failed EXPECT_EQ does not stop the test, so a null result can get here and must not be
        // dereferenced.
        if (got != nullptr)
            p->releaseTransaction(*got);
    }
}

TEST_F(ConnPoolTest, ReleaseRollsBackATransactionLeftOpen) {
    PoolShape shape;
    // With a single connection the next borrower is bound to get the same one, so any state left
    // on it would show.
    shape.m_nMax = 1;
    OrvoDBConnPool* p = pool(shape);
    exec("create table t(v integer)");
    OrvoTransaction* t = p->getTransaction(nullptr);
    ASSERT_NE(t, nullptr);
    // Ends autocommit for this connection; both inserts stay uncommitted when it is given back.
    t->getConn()->BeginTrans();
    SACommand(t->getConn().ptr(), "insert into t values(1)").Execute();
    SACommand(t->getConn().ptr(), "insert into t values(2)").Execute();
    ASSERT_TRUE(t->getConn()->isInTransaction());
    {
        // The capture covers just the release, so the line has to come from there.
        fmdbtest::TraceCapture capture;
        p->releaseTransaction(*t);
        EXPECT_TRUE(capture.hasContaining(3, 16, "rolled back a transaction left open"))
            << capture.dump();
    }
    EXPECT_EQ(queryInt("select count(*) from t"), 0);

    OrvoTransaction* next = p->getTransaction(nullptr);
    ASSERT_EQ(next, t);
    // The rollback must also end the transaction. Otherwise the next insert would join it and stay
    // uncommitted.
    EXPECT_FALSE(next->getConn()->isInTransaction());
    SACommand(next->getConn().ptr(), "insert into t values(3)").Execute();  // autocommit again
    p->releaseTransaction(*next);
    // The count is read outside the borrowed connection, so it sees the row only if the insert was
    // really committed.
    EXPECT_EQ(queryInt("select count(*) from t"), 1);
}

// A borrower that gives the connection back with a cursor still open (a reader kept between
// fetches) must not leave the next borrower on its read snapshot.
TEST_F(ConnPoolTest, ReleaseResetsStatementsStillRunning) {
    PoolShape shape;
    shape.m_nMax = 1;
    OrvoDBConnPool* p = pool(shape);
    exec("create table t(v integer); insert into t values(1), (2)");
    OrvoTransaction* first = p->getTransaction(nullptr);
    ASSERT_NE(first, nullptr);
    SACommand reader(first->getConn().ptr(), "select v from t");
    reader.Execute();
    // Fetching one of the two rows leaves the select unfinished, which is what keeps its snapshot
    // open.
    ASSERT_TRUE(reader.FetchNext());
    p->releaseTransaction(*first);

    exec("insert into t values(3)");  // another connection commits meanwhile
    OrvoTransaction* next = p->getTransaction(nullptr);
    ASSERT_EQ(next, first);
    SACommand count(next->getConn().ptr(), "select count(*) from t");
    count.Execute();
    ASSERT_TRUE(count.FetchNext());
    // Rows 1, 2 and the 3 committed meanwhile. A connection still on the old snapshot would count
    // 2.
    EXPECT_EQ(count.Field(1).asLong(), 3);
    EXPECT_NO_THROW(SACommand(next->getConn().ptr(), "insert into t values(4)").Execute());
    EXPECT_THROW(reader.FetchNext(), SAException);  // the old cursor does not start over
    p->releaseTransaction(*next);
    EXPECT_EQ(queryInt("select count(*) from t"), 4);
}

// A borrower that gives the connection back in the middle of a batch leaves none of it to the next
// borrower: the release ends the batch, its rows undone, and whatever the old command does with
// it afterwards (go on, or just go) leaves the next borrower's transaction alone.
TEST_F(ConnPoolTest, ReleaseEndsABatchLeftOpen) {
    PoolShape shape;
    shape.m_nMax = 1;
    OrvoDBConnPool* p = pool(shape);
    exec("create table t(v integer)");
    for (const bool goesOn : {true, false}) {
        SCOPED_TRACE(goesOn ? "the old command goes on with its batch" : "the old command goes");
        exec("delete from t");
        OrvoTransaction* first = p->getTransaction(nullptr);
        ASSERT_NE(first, nullptr);
        auto batch = std::make_unique<SACommand>(first->getConn().ptr(), SAString());
        batch->SetExecBatch(true);
        batch->SetTable("t");
        for (int v = 1; v <= 1500; ++v) {  // the first chunk is out
            batch->ParamByIndex(0).setAsLong() = v;
            batch->EndRow();
        }
        p->releaseTransaction(*first);
        EXPECT_EQ(queryInt("select count(*) from t"), 0);

        OrvoTransaction* next = p->getTransaction(nullptr);
        ASSERT_EQ(next, first);
        EXPECT_FALSE(next->getConn()->isInTransaction());
        next->getConn()->BeginTrans();
        SACommand(next->getConn().ptr(), "insert into t values(-1)").Execute();
        if (goesOn) {
            EXPECT_THROW(batch->Execute(1500), SAException);
        }
        batch.reset();
        ASSERT_TRUE(next->getConn()->isInTransaction());
        next->getConn()->Commit();
        p->releaseTransaction(*next);
        EXPECT_EQ(queryRows("select v from t"), std::vector<std::string>{"-1"});
    }
}

TEST_F(ConnPoolTest, DeadConnectionIsReopenedBeforeItIsHandedOut) {
    // Installed before the pool is opened so that its connects are counted and its connections can
    // be killed.
    auto scope = fmdbtest::TestDriver::install(SA_SQLite_Client);
    PoolShape shape;
    shape.m_nMax = 1;
    OrvoDBConnPool* p = pool(shape);
    ASSERT_NE(p, nullptr);
    exec("create table t(v integer)");
    // The pool's initial connection. The exec() just above does not add to this count.
    EXPECT_EQ(scope->connectCount(), 1);
    scope->killConnections();
    fmdbtest::TraceCapture capture;
    OrvoTransaction* t = p->getTransaction(nullptr);
    ASSERT_NE(t, nullptr);
    // One connect when the pool was created and one for the reopening; the borrower sees no error.
    EXPECT_EQ(scope->connectCount(), 2);
    EXPECT_TRUE(t->getConn()->isAlive());
    SACommand(t->getConn().ptr(), "insert into t values(1)").Execute();
    p->releaseTransaction(*t);
    EXPECT_EQ(queryInt("select count(*) from t"), 1);
    EXPECT_TRUE(capture.hasContaining(5, 16, "is dead; reopening it")) << capture.dump();
    // Two connects were made but one connection is open, so the reopened one took the place of the
    // dead one.
    EXPECT_EQ(scope->openConnections(), 1);
}

TEST_F(ConnPoolTest, FailedReopenGivesTheSlotBack) {
    auto scope = fmdbtest::TestDriver::install(SA_SQLite_Client);
    PoolShape shape;
    shape.m_nMax = 1;
    OrvoDBConnPool* p = pool(shape);
    scope->killConnections();
    scope->inject(Fault::at(FaultPoint::Connect).error(14, "cannot reopen"));
    EXPECT_THROW(p->getTransaction(nullptr), SAException);
    // The slot must be given back when the reopening throws. With a maximum of one, a slot still
    // marked as lent would make the next call, which has a null wait, block forever.
    EXPECT_EQ(p->getCurrentTransCount(), 0u);
    // The injected fault was used up by the failed attempt, so this connect succeeds.
    OrvoTransaction* t = p->getTransaction(nullptr);  // opens the closed slot again
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->getConn()->isAlive());
}

TEST_F(ConnPoolTest, IdleConnectionsAboveKeepCloseAfterTheTimeout) {
    PoolShape shape;
    shape.m_nMax = 4;
    // Nothing is opened at creation; the first connection comes with the first checkout.
    shape.m_nInit = 0;
    shape.m_nKeep = 1;
    shape.m_nTimeout = 1;
    OrvoDBConnPool* p = pool(shape);
    EXPECT_EQ(p->getOpenConnectionCount(), 0u);
    // Holding all three at the same time forces three connections; borrowing and releasing in turn
    // would reuse one.
    std::vector<OrvoTransaction*> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(p->getTransaction(nullptr));
    for (OrvoTransaction* t : held)
        p->releaseTransaction(*t);
    EXPECT_EQ(p->getOpenConnectionCount(), 3u);  // not yet timed out

    // Longer than the timeout of one second, so all three idle connections are now due for
    // closing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    OrvoTransaction* t = p->getTransaction(nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->getConn()->isAlive());
    p->releaseTransaction(*t);
    // Two of the three were closed and one remains, as keep asks. The one handed out above was
    // alive, so closing does not hit a connection on its way to a borrower.
    EXPECT_EQ(p->getOpenConnectionCount(), 1u);
}

TEST_F(ConnPoolTest, ZeroTimeoutKeepsIdleConnections) {
    PoolShape shape;
    shape.m_nInit = 3;
    shape.m_nKeep = 0;
    // Zero turns closing off instead of meaning at once. With keep at 0, all three connections
    // could otherwise be closed.
    shape.m_nTimeout = 0;
    OrvoDBConnPool* p = pool(shape);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    p->releaseTransaction(*p->getTransaction(nullptr));
    EXPECT_EQ(p->getOpenConnectionCount(), 3u);
}

TEST_F(ConnPoolTest, ForeignOrRepeatedReleaseChangesNothing) {
    PoolShape shape;
    shape.m_nMax = 2;
    OrvoDBConnPool* p = pool(shape);
    OrvoTransaction* t = p->getTransaction(nullptr);
    OrvoTransaction* u = p->getTransaction(nullptr);
    fmdbtest::TraceCapture capture;
    OrvoTransaction stranger{SAPooledConnection()};
    p->releaseTransaction(stranger);
    // A transaction that another pool lent stays that pool's.
    PoolShape otherShape = shape;
    otherShape.m_strUser = "other";
    OrvoDBConnPool* other = pool(otherShape);
    OrvoTransaction* foreign = other->getTransaction(nullptr);
    p->releaseTransaction(*foreign);
    EXPECT_EQ(other->getCurrentTransCount(), 1u);
    p->releaseTransaction(*t);
    p->releaseTransaction(*t);
    EXPECT_EQ(p->getCurrentTransCount(), 1u);
    EXPECT_TRUE(capture.hasContaining(5, 16, "did not lend")) << capture.dump();
    EXPECT_TRUE(capture.hasContaining(5, 16, "released twice")) << capture.dump();
    p->releaseTransaction(*u);
    EXPECT_EQ(p->getCurrentTransCount(), 0u);
    other->releaseTransaction(*foreign);
    EXPECT_EQ(other->getCurrentTransCount(), 0u);
}

// Two threads that give one transaction back at the same moment: one release wins and the other
// is reported as a release twice, so the slot goes back to the idle list once and the pool never
// lends one connection to two callers afterwards.
TEST_F(ConnPoolTest, TwoThreadsReleasingOneTransactionAtOnceFreeItOnce) {
    PoolShape shape;
    shape.m_nMax = 2;
    shape.m_nInit = 2;
    shape.m_nKeep = 2;
    OrvoDBConnPool* p = pool(shape);
    ASSERT_NE(p, nullptr);
    fmdbtest::TraceCapture capture;
    const int rounds = 300;
    for (int round = 0; round < rounds; ++round) {
        OrvoTransaction* t = p->getTransaction(nullptr);
        ASSERT_NE(t, nullptr);
        std::atomic<int> waiting{2};
        auto release = [&] {
            --waiting;
            while (waiting.load() > 0) {
            }
            p->releaseTransaction(*t);
        };
        std::thread first(release);
        std::thread second(release);
        first.join();
        second.join();
        ASSERT_EQ(p->getCurrentTransCount(), 0u) << "round " << round;

        const ACE_Time_Value none = seconds(0);
        OrvoTransaction* a = p->getTransaction(&none);
        OrvoTransaction* b = p->getTransaction(&none);
        OrvoTransaction* c = p->getTransaction(&none);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(a->getConn().ptr(), b->getConn().ptr()) << "round " << round;
        EXPECT_EQ(c, nullptr) << "round " << round << ": a third connection of two";
        for (OrvoTransaction* lent : {a, b, c}) {
            if (lent != nullptr)
                p->releaseTransaction(*lent);
        }
        if (::testing::Test::HasFailure())
            break;
    }
    EXPECT_EQ(capture.countContaining(5, 16, "released twice"), rounds);
    EXPECT_EQ(p->getCurrentTransCount(), 0u);
}

TEST_F(ConnPoolTest, AConnectionClosedByItsUserIsReopened) {
    PoolShape shape;
    shape.m_nMax = 1;
    OrvoDBConnPool* p = pool(shape);
    OrvoTransaction* t = p->getTransaction(nullptr);
    // Closes the connection behind the pool's back. The pool has to notice on release, so that the
    // open count falls to 0 and the next checkout opens the slot again.
    t->getConn()->Disconnect();
    p->releaseTransaction(*t);
    EXPECT_EQ(p->getOpenConnectionCount(), 0u);
    OrvoTransaction* again = p->getTransaction(nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->getConn()->isAlive());
}

}  // namespace
