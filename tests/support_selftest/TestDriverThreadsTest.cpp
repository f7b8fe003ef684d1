// The test driver under several threads: every execution recorded once, a fault firing exactly
// as often as its matching occurrences say, while other threads read the record and kill
// connections.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fmdb/platform/sqlapi/SAException.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestDriver.h"

namespace fmdbtest {
namespace {

using sqlapi::driver::ConnectParams;
using sqlapi::driver::Registry;

// Two stress tests share this fixture, which supplies the database and the query helpers. Each
// creates its table, installs the test driver, then starts workers that open their own connections
// through the registry and insert rows. Results are compared after the workers are joined, so the
// expected counts don't depend on how the threads interleave.
class TestDriverThreads : public DbFixture {};

TEST_F(TestDriverThreads, RecordAndFaultsStayExactUnderManyThreads) {
    // Runs before the install, so this statement can't enter the record whose exact size is
    // checked below.
    exec("CREATE TABLE t(thread INTEGER, i INTEGER)");
    auto scope = TestDriver::install();
    const int kThreads = 8;
    const int kRounds = 100;
    // Thread 3's statements fail at every second execution from the second on.
    const int id = scope->inject(Fault::at(FaultPoint::Execute, Match::containing("VALUES(3,"))
                                     .nth(2)
                                     .always()
                                     .error(5, "busy"));
    // Counts every SAException a worker catches, so a genuine database error would also break the
    // exact comparison below.
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};

    std::thread reader([&] {
        while (!done.load())
            (void)scope->statements().size();
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while earlier workers still run.
        workers.emplace_back([&, t] {
            ConnectParams params;
            params.m_strDatabase = dbPath();
            auto connection = Registry::instance().find(SA_SQLite_Client)->connect(params);
            for (int i = 0; i < kRounds; ++i) {
                try {
                    connection
                        ->prepare("INSERT INTO t VALUES(" + std::to_string(t) + ", " +
                                  std::to_string(i) + ")")
                        ->execute();
                } catch (const SAException&) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    // Set after the workers are joined, so the reader keeps polling the record for as long as they
    // add to it.
    done = true;
    reader.join();

    // Failed executions are recorded too: 8 * 100 = 800.
    EXPECT_EQ(static_cast<int>(scope->statements().size()), kThreads * kRounds);
    EXPECT_EQ(failures.load(), kRounds - 1);
    EXPECT_EQ(scope->fired(id), kRounds - 1);
    // Thread 3 gets one row in and fails 99 times, which leaves 800 - 99 = 701 rows.
    EXPECT_EQ(queryInt("SELECT count(*) FROM t"), kThreads * kRounds - (kRounds - 1));
    EXPECT_EQ(queryInt("SELECT count(*) FROM t WHERE thread = 3"), 1);
}

TEST_F(TestDriverThreads, KillWhileOtherThreadsWorkLeavesEveryConnectionDead) {
    exec("CREATE TABLE t(i INTEGER)");
    auto scope = TestDriver::install();
    const int kThreads = 6;
    std::atomic<int> ready{0};
    std::atomic<bool> killed{false};
    // Ints rather than bools: vector<bool> packs bits, so threads writing neighbouring elements
    // would race.
    std::vector<int> deadSeen(kThreads, 0);

    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            ConnectParams params;
            params.m_strDatabase = dbPath();
            auto connection = Registry::instance().find(SA_SQLite_Client)->connect(params);
            ++ready;
            // Work until the kill, then see the death on the next call.
            for (;;) {
                // Read before the call: if true, the kill had finished before this insert began.
                // Reading it afterwards could blame an insert that succeeded just before the kill.
                const bool afterKill = killed.load();
                try {
                    connection->prepare("INSERT INTO t VALUES(1)")->execute();
                } catch (const SAException& e) {
                    if (e.ErrNativeCode() == TestDriver::kDeadConnectionCode) {
                        deadSeen[t] = connection->isAlive() ? 0 : 1;
                        return;
                    }
                }
                if (afterKill)
                    return;  // a call after the kill must have failed
            }
        });
    }
    // The kill must wait until all six connections are open, or a late one could escape it.
    while (ready.load() < kThreads)
        std::this_thread::yield();
    scope->killConnections();
    killed = true;
    for (std::thread& w : workers)
        w.join();

    EXPECT_EQ(deadSeen, std::vector<int>(kThreads, 1));
}

}  // namespace
}  // namespace fmdbtest
