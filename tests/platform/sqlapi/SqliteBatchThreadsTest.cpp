// Concurrent writers on one SQLite file: batches from several connections wait for the write
// lock at their start instead of failing halfway, and each one lands whole; connections opened
// at once on a fresh file all connect.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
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

}  // namespace

// Connections opened at once on a file still in the rollback journal all switch it to WAL: the
// engine refuses all but the first switch at once, and they wait for it under the busy time-out.
TEST_F(DbFixture, ConnectionsOpenedAtOnceOnAFreshFileAllConnect) {
    constexpr int kRounds = 20;
    constexpr int kConnections = 8;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::string path = dbPath() + "." + std::to_string(round);
        {
            // A file made outside the library, in the default rollback journal.
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE t(i INTEGER)", nullptr, nullptr, nullptr),
                      SQLITE_OK);
            sqlite3_close(raw);
        }
        std::atomic<int> waiting{kConnections};
        std::vector<std::string> failures(kConnections);
        std::vector<std::thread> threads;
        for (int c = 0; c < kConnections; ++c) {
            threads.emplace_back([&, c] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0)
                    std::this_thread::yield();
                try {
                    const std::unique_ptr<SAConnection> connection =
                        openConnection(path, SA_SQLite_Client);
                    SACommand insert(connection.get(), "INSERT INTO t VALUES(1)");
                    insert.Execute();
                } catch (const SAException& e) {
                    failures[c] = e.ErrText().str();
                }
            });
        }
        for (auto& t : threads)
            t.join();
        for (int c = 0; c < kConnections; ++c)
            EXPECT_EQ(failures[c], "") << "connection " << c;
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
        sqlite3_finalize(stmt);
        sqlite3_close(raw);
        if (::testing::Test::HasFailure())
            break;
    }
}
