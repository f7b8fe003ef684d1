// Both inserters against a table held by another thread's table operation guard: they wait,
// touch nothing meanwhile, and insert once the guard is released.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fmdb/StatementHelper/SABulkInserterHelper.h"
#include "fmdb/StatementHelper/SAInserterHelper.h"
#include "fmdb/table_operation_lock/KTFMTableOperationGuard.h"
#include "fmdb/table_operation_lock/KTFMTableOperationLockManager.h"
#include "tests/StatementHelper/HelperFixture.h"
#include "tests/support/TraceCapture.h"

namespace {

// Checks how inserts into T behave against the table operation guard in three situations: another
// thread holds the table, the inserting thread holds it itself, and several threads compete for
// it. Each insert is a callable that builds its own helper and runs it, and its status comes back
// as a char, or as a failure count in the competing case. The assertions run on the test's own
// thread, which reads the rows back from the table. Holding, waiting and releasing must keep their
// order, because a guard kept across a join would block the worker for good.
class InsertersThreadsTest : public fmdbtest::HelperFixture {
protected:
    void SetUp() override {
        HelperFixture::SetUp();
        exec("create table T(a integer, b varchar(32))");
    }

    // Runs insert on a thread while this thread's guard holds T, and checks that it waits
    // until the guard is gone and then inserts rows rows.
    void expectWaitsForTheTable(const std::function<char()>& insert, long long rows) {
        // The optional lets the guard go in the middle of the function. The assertion on it comes
        // before the thread starts, so an early return leaves no joinable thread behind.
        std::optional<KTFMTableOperationGuard> holder;
        holder.emplace("T");
        ASSERT_EQ(holder->locked(), 1);
        std::atomic<bool> done{false};
        // Starts at 1, which differs from the expected 0, so a worker that never stored its result
        // fails the check. A plain char is enough because it is read only after the join; done is
        // read while the worker runs and so is atomic.
        char status = 1;
        std::thread worker([&] {
            status = insert();
            done = true;
        });
        // An insert that ignored the guard has this long to finish and be noticed. A slow machine
        // can hide such an insert but cannot fail a correct one.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(done.load()) << "the insert did not wait for the table";
        EXPECT_EQ(queryInt("select count(*) from T"), 0);
        // Must come before the join: the worker is waiting for this guard, so joining first would
        // never return.
        holder.reset();
        worker.join();
        EXPECT_TRUE(done.load());
        EXPECT_EQ(status, 0);
        EXPECT_EQ(queryInt("select count(*) from T"), rows);
    }
};

// One row (1, "one") into T through a row inserter; its status.
char insertOneRow() {
    SAInserterHelper helper;
    helper.setTable("T");
    helper.addValue(1L);
    helper.addValue("one");
    helper.execute(nullptr);
    return helper.getStatus();
}

TEST_F(InsertersThreadsTest, TheRowInserterWaitsForTheTable) {
    expectWaitsForTheTable(insertOneRow, 1);
}

// A thread keeps the lock of the last table it inserted into from row to row. After that table
// was forgotten by the lock manager (unregistered, or the manager made anew) and registered anew
// by another thread's guard that holds it, the thread's next row still waits for that guard.
TEST_F(InsertersThreadsTest, TheRowInserterWaitsForATableRegisteredAnewSinceItsLastRow) {
    const std::vector<std::pair<const char*, std::function<void()>>> forgettings = {
        {"unregistered", [] { KTFMTableOperationLockManager::instance()->unregisterTable("T"); }},
        {"manager made anew", [] { KTFMTableOperationLockManager::destory(); }},
    };
    for (const auto& forget : forgettings) {
        SCOPED_TRACE(forget.first);
        exec("delete from T");
        std::promise<void> firstDone;
        std::promise<void> goOn;
        std::atomic<bool> secondDone{false};
        char first = 1;
        char second = 1;
        std::thread worker([&] {
            first = insertOneRow();
            firstDone.set_value();
            goOn.get_future().wait();
            second = insertOneRow();
            secondDone = true;
        });
        firstDone.get_future().wait();
        forget.second();
        std::optional<KTFMTableOperationGuard> holder;
        holder.emplace("T");
        ASSERT_EQ(holder->locked(), 1);
        goOn.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(secondDone.load()) << "the row did not wait for the table";
        EXPECT_EQ(queryInt("select count(*) from T"), 1);
        holder.reset();
        worker.join();
        EXPECT_EQ(first, 0);
        EXPECT_EQ(second, 0);
        EXPECT_EQ(queryInt("select count(*) from T"), 2);
    }
}

TEST_F(InsertersThreadsTest, TheBulkInserterWaitsForTheTable) {
    expectWaitsForTheTable(
        [] {
            std::vector<int> a{1, 2, 3};
            std::vector<std::string> b{"one", "two", "three"};
            SABulkInserterHelper helper;
            helper.setTable("T");
            helper.addBuffer(&a);
            helper.addBuffer(&b);
            helper.execute(3, nullptr, std::map<std::string, int>());
            return helper.getStatus();
        },
        3);
}

// A thread that holds T itself and inserts into T: each helper fails at once (status -1) with a
// line saying why, instead of waiting for ever for its own lock.
TEST_F(InsertersThreadsTest, AThreadHoldingTheTableIsRefused) {
    const struct {
        const char* m_pOperation;
        std::function<char()> m_insert;
    } cases[] = {
        {"SAInserterHelper::execute", insertOneRow},
        {"SABulkInserterHelper::execute",
         [] {
             std::vector<int> a{1};
             std::vector<std::string> b{"one"};
             SABulkInserterHelper helper;
             helper.setTable("T");
             helper.addBuffer(&a);
             helper.addBuffer(&b);
             helper.execute(1, nullptr, std::map<std::string, int>());
             return helper.getStatus();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_pOperation);
        fmdbtest::TraceCapture capture;
        std::future<char> result = std::async(std::launch::async, [&c] {
            KTFMTableOperationGuard holder("T");
            return c.m_insert();
        });
        if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            KTFMTableOperationLockManager::instance()->disableLock(0);  // let the waiter go
            result.wait();
            FAIL() << "the insert waited for the lock its own thread holds";
        }
        EXPECT_EQ(result.get(), -1);
        EXPECT_TRUE(capture.hasContaining(
            5, 16,
            std::string(c.m_pOperation) +
                ": this thread already holds the table operation lock of T; refused"))
            << capture.dump();
        EXPECT_EQ(queryInt("select count(*) from T"), 0);
    }
}

// Several threads inserting into one table through both helpers: every row arrives once.
TEST_F(InsertersThreadsTest, ConcurrentInsertersLoseNoRow) {
    constexpr int kThreads = 4;
    constexpr int kRowsEach = 20;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kRowsEach; ++i) {
                SAInserterHelper helper;
                helper.setTable("T");
                // Thread 2 writes 2000 to 2019 here and 2500 to 2519 in its batch, so no value of
                // a repeats across threads or helpers.
                helper.addValue(static_cast<long>(t * 1000 + i));
                helper.addValue("single");
                helper.execute(nullptr);
                // Adds 1 for a failed insert and 0 otherwise.
                failures += helper.getStatus() != 0;
            }
            std::vector<int> a;
            std::vector<std::string> b;
            for (int i = 0; i < kRowsEach; ++i) {
                a.push_back(t * 1000 + 500 + i);
                b.push_back("bulk");
            }
            SABulkInserterHelper bulk;
            bulk.setTable("T");
            bulk.addBuffer(&a);
            bulk.addBuffer(&b);
            bulk.execute(kRowsEach, nullptr, std::map<std::string, int>());
            failures += bulk.getStatus() != 0;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(queryInt("select count(*) from T"), kThreads * kRowsEach * 2);
    // The total is 4 * 20 * 2 = 160. One lost row and one doubled row would still count 160, but
    // only 159 distinct values.
    EXPECT_EQ(queryInt("select count(distinct a) from T"), kThreads * kRowsEach * 2);
}

}  // namespace
