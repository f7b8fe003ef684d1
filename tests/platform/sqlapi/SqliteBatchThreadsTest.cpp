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

}  // namespace
