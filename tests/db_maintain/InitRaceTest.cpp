// Concurrent first calls: threads creating the maintainer and running Init at once, while
// others read it.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "tests/db_maintain/MaintainFixture.h"
#include "tests/support/TraceCapture.h"

using Orvofmdb::CDBMaintain;
using Orvofmdb::CFMDBTools;

namespace {

class InitRaceTest : public fmdbtest::MaintainFixture {
protected:
    // The maintainer's lifetime is under test, not how long the engine waits for a locked file:
    // on a slow or busy disk a writer polling the lock loses it again and again to the writers
    // that take it on at once, beyond the default five seconds. No lock wait here ends before
    // the test's own time-out.
    fmdbtest::DbConfig makeConfig() const override {
        fmdbtest::DbConfig config = MaintainFixture::makeConfig();
        config.m_strBusyTimeoutMs = "300000";
        return config;
    }
};

TEST_F(InitRaceTest, ConcurrentFirstInitsShareOnePool) {
    constexpr int kThreads = 8;
    // A start barrier: each worker counts itself in and then waits for the rest, so the first
    // calls to instance() and Init come close together.
    std::atomic<int> ready{0};
    // The vectors are sized up front and each worker writes only its own slot, so they need no
    // lock. The 0 is not a success code, so a slot left unwritten fails the check below.
    std::vector<int> results(kThreads, 0);
    std::vector<CDBMaintain*> instances(kThreads, nullptr);
    std::vector<OrvoDBConnPool*> pools(kThreads, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};

    // Readers of the kind every guarded operation is: pool, time-out, prefix, parameters.
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!stop) {
                // The instance is fetched anew on each pass, so the readers also meet the
                // maintainer before and during Init.
                CDBMaintain* m = CDBMaintain::instance();
                m->GetDBPool();
                m->getConnPoolTimeOut();
                m->getFullTblNamePre();
                m->getAlarmDBParams();
                m->getDBType();
                ++reads;
            }
        });
    }
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            ++ready;
            while (ready < kThreads)
                std::this_thread::yield();
            CDBMaintain* m = CDBMaintain::instance();
            instances[t] = m;
            // Several workers may see no pool and call Init together, while late ones find it
            // ready. Both count as 33000, and all must end up with the same pool.
            if (m->GetDBPool() == nullptr)
                results[t] = m->Init(5);
            else
                results[t] = 33000;
            pools[t] = m->GetDBPool();
            // Eight workers share a pool of at most 5 connections, so a transaction must also be
            // obtained by those that find it busy.
            FMAutoTransaction trans(pools[t], m->getConnPoolTimeOut());
            EXPECT_NE(trans.getTrans(), nullptr);
        });
    }
    for (auto& w : workers)
        w.join();
    // The readers are stopped only after the workers have finished, so that reading overlaps every
    // Init.
    stop = true;
    for (auto& r : readers)
        r.join();

    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[t], 33000) << t;
        EXPECT_EQ(instances[t], instances[0]) << t;
        EXPECT_NE(pools[t], nullptr) << t;
        EXPECT_EQ(pools[t], pools[0]) << t;
    }
    const Orvofmdb::CFMDBConnectParams params = CDBMaintain::instance()->getAlarmDBParams();
    // The maximum is the argument of Init(5).
    EXPECT_EQ(params.m_nMaxConnections, 5u);
    EXPECT_EQ(params.m_strServiceName, dbPath());
    EXPECT_EQ(CDBMaintain::instance()->getFullTblNamePre(), "ALARMDB..");
}

// One thread destroys the maintainer again and again while others run guarded operations: every
// operation works on the instance it started with (or a fresh one), never on a freed one.
TEST_F(InitRaceTest, DestroyWhileGuardedOperationsRun) {
    exec("create table t(id integer primary key, v integer); insert into t values (1, 0);");
    constexpr int kThreads = 4;
    constexpr int kRounds = 100;
    std::atomic<int> running{kThreads};
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    fmdbtest::TraceCapture capture;  // the engine's error of a failed operation
    std::vector<std::thread> workers;
    for (int w = 0; w < kThreads; ++w) {
        workers.emplace_back([&, w] {
            auto expect = [&](int i, const char* what, int result, int wanted) {
                if (result == wanted)
                    return;
                std::lock_guard<std::mutex> lock(failuresMutex);
                failures.push_back("thread " + std::to_string(w) + " round " + std::to_string(i) +
                                   ": " + what + " gave " + std::to_string(result));
            };
            for (int i = 0; i < kRounds; ++i) {
                expect(i, "ExecuteSQL", CFMDBTools::ExecuteSQL("update t set v = v + 1", 1, true),
                       33000);
                // Takes the table's lock, which asks the lock scope on every acquire.
                expect(i, "ExecuteSqlWithOneTable",
                       CFMDBTools::ExecuteSqlWithOneTable("t", "update t set v = v + 1", 1), 33000);
                expect(i, "IsTableExist", CFMDBTools::IsTableExist("t"), true);
                const std::string index = "t_v_" + std::to_string(w) + "_" + std::to_string(i);
                expect(i, "CreateIndex", CFMDBTools::CreateIndex("t", index, {"v"}, false, false),
                       33000);
                expect(i, "StringColumn",
                       CFMDBTools::StringColumn("c", 8, false).m_strName.str() == "c", true);
            }
            --running;
        });
    }
    long destroys = 0;
    while (running > 0) {
        CDBMaintain::destroy();
        ++destroys;
        std::this_thread::yield();
    }
    for (auto& w : workers)
        w.join();
    if (!failures.empty()) {
        std::string errors;
        for (const std::string& text : capture.texts()) {
            if (text.compare(0, 6, "dberr:") == 0)
                errors += "\n" + text;
        }
        ADD_FAILURE() << ::testing::PrintToString(failures) << errors;
    }
    EXPECT_EQ(queryInt("select v from t"), 2 * kThreads * kRounds);
    EXPECT_GT(destroys, 0);
}

}  // namespace
