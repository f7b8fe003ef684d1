// Concurrent writers on one SQLite file: batches from several connections wait for the write
// lock at their start instead of failing halfway, and each one lands whole.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fmdb/platform/sqlapi/sqlapi.h"
#include "tests/support/DbFixture.h"

namespace {

using fmdbtest::DbFixture;

TEST_F(DbFixture, ConcurrentBatchesFromSeveralConnectionsAllLandWhole) {
    exec("CREATE TABLE alarm(id INTEGER PRIMARY KEY, writer INTEGER, fdn TEXT)");
    constexpr int kWriters = 4;
    constexpr int kBatches = 10;
    constexpr int kRows = 500;
    std::vector<std::unique_ptr<SAConnection>> connections;
    for (int w = 0; w < kWriters; ++w)
        connections.push_back(openConnection());

    std::vector<std::string> failures(kWriters);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            try {
                SACommand cmd(connections[w].get());
                cmd.SetExecBatch(true);
                cmd.SetTable("alarm");
                cmd.SetBatchMaxRowCount(kRows);
                for (int b = 0; b < kBatches; ++b) {
                    for (int r = 0; r < kRows; ++r) {
                        const int id = (w * kBatches + b) * kRows + r;
                        cmd.ParamByIndex(0).setAsLong() = id;
                        cmd.ParamByIndex(1).setAsLong() = w;
                        cmd.ParamByIndex(2).setAsString() = "NE=" + std::to_string(id);
                        cmd.EndRow();
                    }
                    cmd.Execute(kRows);
                    // A reader on the same connection between batches.
                    SACommand count(connections[w].get(), "SELECT count(*) FROM alarm");
                    count.Execute();
                    count.FetchNext();
                }
            } catch (const SAException& e) {
                failures[w] = e.ErrText().str();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(failures[w], "") << "writer " << w;
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), kWriters * kBatches * kRows);
    EXPECT_EQ(queryInt("SELECT count(DISTINCT writer) FROM alarm"), kWriters);
}

// A file made in the engine's first journal mode is switched to WAL by the first connection;
// connections opening meanwhile, while others write, wait for the switch instead of failing
// with "database is locked".
TEST_F(DbFixture, ConnectionsOpenedTogetherOnAFreshFileWaitForTheSwitchToWalSqliteOnly) {
    constexpr int kRounds = 20;
    constexpr int kThreads = 8;
    for (int round = 0; round < kRounds; ++round) {
        const std::string path = dir().file("fresh" + std::to_string(round) + ".db");
        {
            // Back in the engine's first journal mode, as a file made by another tool is.
            std::unique_ptr<SAConnection> maker = openConnection(path, SA_SQLite_Client);
            SACommand create(maker.get(), "CREATE TABLE t(i INTEGER)");
            create.Execute();
            SACommand rollbackJournal(maker.get(), "PRAGMA journal_mode=DELETE");
            rollbackJournal.Execute();
        }
        std::vector<std::string> failures(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                try {
                    std::unique_ptr<SAConnection> connection =
                        openConnection(path, SA_SQLite_Client);
                    for (int i = 0; i < 5; ++i) {
                        SACommand insert(connection.get(), "INSERT INTO t VALUES(1)");
                        insert.Execute();
                    }
                } catch (const SAException& e) {
                    failures[t] = e.ErrText().str();
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < kThreads; ++t)
            ASSERT_EQ(failures[t], "") << "round " << round << ", connection " << t;
    }
}

}  // namespace
