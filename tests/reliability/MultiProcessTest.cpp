// Several processes on one file: 8 processes of 8 threads insert single rows through
// ExecuteSqlWithOneTable and batches through the bulk inserter, with the service status set to
// running, and report every outcome; afterwards the rows in the file are exactly those reported
// written: none lost, none twice, no failure reported as success. Once under the default busy
// time-out and once under a short one, where busy errors surface. FMDB_MP_PROCESSES,
// FMDB_MP_THREADS, FMDB_MP_SINGLES and FMDB_MP_BATCHES set the sizes (8, 8, 40, 4).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/StatementHelper/SABulkInserterHelper.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/platform/os/Sleep.h"
#include "fmdb/service_flag/CFMServiceFlag.h"
#include "tests/reliability/ReliabilityFixture.h"

namespace {

using fmdbtest::envCount;
using fmdbtest::Pipe;

constexpr int kBatchRows = 100;

// One outcome as a writer reports it: which write, and whether the library said it succeeded.
struct Report {
    std::int32_t m_iProcess;
    std::int32_t m_iThread;
    std::int32_t m_iSeq;
    std::int32_t m_iRows;  // rows the write holds: 1 for a single insert
    std::int32_t m_iOk;
};

using WriteKey = std::tuple<int, int, int>;  // process, thread, seq

class MultiProcessTest : public fmdbtest::ReliabilityFixture,
                         public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        ReliabilityFixture::SetUp();
        fmdbtest::DbConfig c = config();
        c.m_strBusyTimeoutMs = GetParam();
        writeConfig(c);
        exec(
            "create table alarm_mp(process integer, thread integer, seq integer, "
            "row integer, text varchar(32))");
    }

    // The writes of one thread of one child process, each reported on fd.
    static void writeRows(int fd, int process, int thread, int singles, int batches) {
        int seq = 0;
        for (int i = 0; i < singles; ++i, ++seq) {
            const std::string sql = "insert into alarm_mp values(" + std::to_string(process) + "," +
                                    std::to_string(thread) + "," + std::to_string(seq) +
                                    ",0,'single')";
            const int rc = Orvofmdb::CFMDBTools::ExecuteSqlWithOneTable("alarm_mp", sql, 3);
            const Report report{process, thread, seq, 1, rc == Orvofmdb::kFMDBSuccess};
            Pipe::writeRecord(fd, &report, sizeof report);
        }
        std::vector<int> processes(kBatchRows, process);
        std::vector<int> threads(kBatchRows, thread);
        std::vector<int> seqs(kBatchRows);
        std::vector<int> rows(kBatchRows);
        std::vector<std::string> texts(kBatchRows, "batch");
        for (int r = 0; r < kBatchRows; ++r)
            rows[r] = r;
        for (int b = 0; b < batches; ++b, ++seq) {
            seqs.assign(kBatchRows, seq);
            SABulkInserterHelper helper;
            helper.setTable("alarm_mp");
            helper.addBuffer(&processes);
            helper.addBuffer(&threads);
            helper.addBuffer(&seqs);
            helper.addBuffer(&rows);
            helper.addBuffer(&texts);
            helper.execute(kBatchRows, nullptr, {});
            const Report report{process, thread, seq, kBatchRows, helper.getStatus() == 0};
            Pipe::writeRecord(fd, &report, sizeof report);
        }
    }
};

TEST_P(MultiProcessTest, RowsPresentAreExactlyThoseReportedWritten) {
    const int processes = static_cast<int>(envCount("FMDB_MP_PROCESSES", 8));
    const int threads = static_cast<int>(envCount("FMDB_MP_THREADS", 8));
    const int singles = static_cast<int>(envCount("FMDB_MP_SINGLES", 40));
    const int batches = static_cast<int>(envCount("FMDB_MP_BATCHES", 4));

    std::vector<std::unique_ptr<Pipe>> pipes;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pipes.push_back(std::make_unique<Pipe>());
        Pipe& pipe = *pipes.back();
        children.push_back(fmdbtest::forkChild([&, p] {
            pipe.closeRead();
            Orvofm::CFMServiceFlag::instance()->setServiceStatus(fmdbtest::kServiceRunning, 0);
            // The retries' one-second pause, shortened: the trial is about outcomes, not pauses.
            fmos::setSleepHook(
                [](unsigned long) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
            std::vector<std::thread> workers;
            for (int t = 0; t < threads; ++t)
                workers.emplace_back(writeRows, pipe.writeEnd(), p, t, singles, batches);
            for (std::thread& worker : workers)
                worker.join();
            return 0;
        }));
        pipe.closeWrite();
    }

    std::map<WriteKey, int> expected;  // rows each write should have left
    long reports = 0;
    long failures = 0;
    for (int p = 0; p < processes; ++p) {
        for (const Report& r : pipes[p]->readAll<Report>()) {
            expected[{r.m_iProcess, r.m_iThread, r.m_iSeq}] = r.m_iOk ? r.m_iRows : 0;
            ++reports;
            failures += r.m_iOk ? 0 : 1;
        }
        EXPECT_EQ(fmdbtest::waitChild(children[p]), 0) << "process " << p;
    }
    ASSERT_EQ(reports, static_cast<long>(processes) * threads * (singles + batches))
        << "a writer did not report every write";

    std::map<WriteKey, int> present;
    for (const std::string& row :
         queryRows("select process || ' ' || thread || ' ' || seq, count(*) from alarm_mp "
                   "group by process, thread, seq")) {
        int process = 0, thread = 0, seq = 0, count = 0;
        ASSERT_EQ(std::sscanf(row.c_str(), "%d %d %d|%d", &process, &thread, &seq, &count), 4);
        present[{process, thread, seq}] = count;
    }
    long long rowsWritten = 0;
    for (const auto& [key, rows] : expected) {
        const auto it = present.find(key);
        const int found = it == present.end() ? 0 : it->second;
        EXPECT_EQ(found, rows) << "process " << std::get<0>(key) << " thread " << std::get<1>(key)
                               << " write " << std::get<2>(key)
                               << (rows == 0 ? ": reported failed but present"
                                             : ": reported written but not so");
        rowsWritten += rows;
        if (it != present.end())
            present.erase(it);
    }
    EXPECT_TRUE(present.empty()) << present.size() << " writes present that nobody reported";
    EXPECT_EQ(queryInt("select count(*) from alarm_mp"), rowsWritten);
    EXPECT_EQ(integrity(), "ok");
    std::cout << "busy time-out " << GetParam() << " ms: " << processes << " processes x "
              << threads << " threads, " << reports << " writes, " << failures
              << " reported failed, " << rowsWritten << " rows written\n";
}

INSTANTIATE_TEST_SUITE_P(BusyTimeOut, MultiProcessTest, ::testing::Values("5000", "1"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "5000" ? "Default" : "Short";
                         });

}  // namespace
