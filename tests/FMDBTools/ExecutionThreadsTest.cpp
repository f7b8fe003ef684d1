// Statement execution across threads: the table locks make a caller wait while another holds
// its table, the set lock holds nothing while it waits, and eight threads updating one table
// through the pool of five connections all get through.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/table_operation_lock/KTFMTableOperationGuard.h"
#include "tests/FMDBTools/ExecutionFixture.h"
#include "tests/support/TraceCapture.h"

using fmdbtest::ExecOp;
using namespace std::chrono_literals;

namespace {

// How long a caller that should be waiting is given to show that it does not.
constexpr auto kQuietPeriod = 300ms;
// The bound on anything that should finish.
constexpr auto kFinish = 30s;

class ExecutionThreadsTest : public fmdbtest::ExecutionFixture {
protected:
    // A statement held up by the file's write lock waits up to a minute instead of failing.
    fmdbtest::DbConfig makeConfig() const override {
        fmdbtest::DbConfig config;
        config.m_strBusyTimeoutMs = "60000";
        return config;
    }

    // Waits until the driver has recorded text at least once; false when it did not come.
    bool waitForStatement(const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + kFinish;
        while (driver().count(text) == 0) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
};

struct LockCase {
    const char* m_pName;
    ExecOp m_eOp;
    bool m_bWaits;  // whether it waits while another caller holds t
};

void PrintTo(const LockCase& c, std::ostream* os) {
    *os << c.m_pName;
}

class ExecutionLockWaitTest : public ExecutionThreadsTest,
                              public ::testing::WithParamInterface<LockCase> {};

TEST_P(ExecutionLockWaitTest, WaitsForTheTableThenExecutes) {
    const LockCase& c = GetParam();
    setServiceStatus(2);
    auto holder = std::make_unique<KTFMTableOperationGuard>("t");
    ASSERT_EQ(holder->locked(), 1);

    std::future<int> result = std::async(
        std::launch::async, [&c] { return fmdbtest::runOp(c.m_eOp, fmdbtest::kHitSql, 1); });
    if (c.m_bWaits) {
        EXPECT_EQ(result.wait_for(kQuietPeriod), std::future_status::timeout);
        EXPECT_EQ(driver().count(fmdbtest::kHitSql), 0);
        if (c.m_eOp == ExecOp::MultiTwo) {
            // The waiting set holds none of its tables: another caller takes t_other meanwhile.
            std::future<int> other = std::async(std::launch::async, [] {
                KTFMTableOperationGuard guard("t_other");
                return guard.locked();
            });
            const bool taken = other.wait_for(kFinish) == std::future_status::ready;
            EXPECT_TRUE(taken) << "t_other is held by the waiting set";
            if (!taken)
                holder.reset();
            EXPECT_EQ(other.get(), 1);
        }
        holder.reset();
    }
    const bool finished = result.wait_for(kFinish) == std::future_status::ready;
    EXPECT_TRUE(finished);
    holder.reset();
    EXPECT_EQ(result.get(), 33000);
    EXPECT_EQ(driver().count(fmdbtest::kHitSql), 1);
    EXPECT_EQ(value(), 1);
    EXPECT_TRUE(sleeps().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ExecutionLockWaitTest,
                         ::testing::Values(LockCase{"OneTable", ExecOp::OneTable, true},
                                           LockCase{"MultiOne", ExecOp::MultiOne, true},
                                           LockCase{"MultiTwo", ExecOp::MultiTwo, true},
                                           LockCase{"MultiNone", ExecOp::MultiNone, false},
                                           LockCase{"Plain", ExecOp::Plain, false}),
                         [](const ::testing::TestParamInfo<LockCase>& info) {
                             return std::string(info.param.m_pName);
                         });

// The first caller's statement is held up inside the engine (another connection holds the
// file's write lock) while it holds the table lock; the second caller on the same table must
// not reach the engine until the first statement is done.
TEST_F(ExecutionThreadsTest, SecondCallerWaitsUntilTheFirstStatementIsDone) {
    setServiceStatus(2);
    const std::string first = "update t set v = v + 1 where id = 1";
    const std::string second = "update t set v = v * 10 where id = 1";

    std::unique_ptr<SAConnection> blocker = openConnection();
    blocker->BeginTrans();
    SACommand hold(blocker.get(), "update t set v = v where id = 1");
    hold.Execute();

    std::future<int> a = std::async(std::launch::async, [&first] {
        return Orvofmdb::CFMDBTools::ExecuteSqlWithOneTable("t", first, 1);
    });
    ASSERT_TRUE(waitForStatement(first));
    std::future<int> b = std::async(std::launch::async, [&second] {
        return Orvofmdb::CFMDBTools::ExecuteSqlWithOneTable("t", second, 1);
    });
    EXPECT_EQ(b.wait_for(kQuietPeriod), std::future_status::timeout);
    EXPECT_EQ(driver().count(second), 0);
    EXPECT_EQ(a.wait_for(0s), std::future_status::timeout);

    blocker->Commit();
    EXPECT_EQ(a.get(), 33000);
    EXPECT_EQ(b.get(), 33000);
    // (0 + 1) * 10: the second statement ran after the first.
    EXPECT_EQ(value(), 10);
    EXPECT_TRUE(sleeps().empty());
}

TEST_F(ExecutionThreadsTest, EightThreadsOnOneTableThroughFiveConnections) {
    setServiceStatus(2);
    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&succeeded] {
            for (int r = 0; r < kRounds; ++r) {
                if (Orvofmdb::CFMDBTools::ExecuteSqlWithOneTable("t", fmdbtest::kHitSql, 3) ==
                    33000)
                    ++succeeded;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(succeeded.load(), kThreads * kRounds);
    EXPECT_EQ(value(), kThreads * kRounds);
    EXPECT_EQ(driver().count(fmdbtest::kHitSql), kThreads * kRounds);
    EXPECT_TRUE(sleeps().empty());
    OrvoDBConnPool* pool = Orvofmdb::CDBMaintain::instance()->GetDBPool();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->getCurrentTransCount(), 0u);
    EXPECT_LE(pool->getOpenConnectionCount(), 5u);
}

// A thread that holds t itself and runs a statement on t: the operation fails at once with a
// line saying why, without retries, instead of waiting for ever for its own lock.
TEST_F(ExecutionThreadsTest, AThreadHoldingItsTableIsRefused) {
    for (ExecOp op : {ExecOp::OneTable, ExecOp::MultiOne, ExecOp::MultiTwo}) {
        SCOPED_TRACE(static_cast<int>(op));
        fmdbtest::TraceCapture capture;
        std::future<int> result = std::async(std::launch::async, [op] {
            KTFMTableOperationGuard holder("t");
            return fmdbtest::runOp(op, fmdbtest::kHitSql, 3);
        });
        if (result.wait_for(kFinish) != std::future_status::ready) {
            KTFMTableOperationLockManager::instance()->disableLock(0);  // let the waiter go
            result.wait();
            FAIL() << "the operation waited for the lock its own thread holds";
        }
        EXPECT_EQ(result.get(), 33002);
        EXPECT_TRUE(capture.hasContaining(
            5, 16,
            "CFMDBTools::" + fmdbtest::opName(op) +
                ": this thread already holds the table operation lock of t; refused"))
            << capture.dump();
        EXPECT_EQ(queryInt("select v from t where id = 1"), 0);
        EXPECT_TRUE(sleeps().empty());
    }
}

// Asking for a connection while holding a table lock (the reverse of the library's order) works,
// and is reported once per thread.
TEST_F(ExecutionThreadsTest, AConnectionAskedForWhileHoldingATableIsReportedOncePerThread) {
    const std::string warning =
        "FMAutoTransaction ::FMAutoTransaction: this thread holds a table operation lock while it "
        "asks the pool for a connection";
    fmdbtest::TraceCapture capture;
    auto holdAndRun = [] {
        KTFMTableOperationGuard holder("t_other");
        int failures = 0;
        for (int i = 0; i < 2; ++i)
            failures += fmdbtest::runOp(ExecOp::OneTable, fmdbtest::kHitSql, 1) != 33000;
        return failures;
    };
    EXPECT_EQ(std::async(std::launch::async, holdAndRun).get(), 0);
    EXPECT_EQ(std::async(std::launch::async, holdAndRun).get(), 0);
    EXPECT_EQ(queryInt("select v from t where id = 1"), 4);
    int lines = 0;
    for (const std::string& text : capture.texts(5, 88))
        lines += text.compare(0, warning.size(), warning) == 0;
    EXPECT_EQ(lines, 2) << capture.dump();
    // Without a table held, nothing is reported.
    EXPECT_EQ(fmdbtest::runOp(ExecOp::OneTable, fmdbtest::kHitSql, 1), 33000);
    lines = 0;
    for (const std::string& text : capture.texts(5, 88))
        lines += text.compare(0, warning.size(), warning) == 0;
    EXPECT_EQ(lines, 2) << capture.dump();
}

}  // namespace
