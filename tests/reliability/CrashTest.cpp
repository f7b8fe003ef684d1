// Crash trials: a child process writes alarms through the bulk inserter or through pooled
// transactions and reports each commit on a pipe; the parent kills it with SIGKILL at a random
// moment, then checks the file: sound, no batch or transaction partly present, every reported
// commit there. FMDB_CRASH_KILLS sets the kills per trial (50), FMDB_CRASH_SEED the moments.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fmdb/StatementHelper/SABulkInserterHelper.h"
#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/service_flag/CFMServiceFlag.h"
#include "tests/reliability/ReliabilityFixture.h"

namespace {

using fmdbtest::envCount;
using fmdbtest::Pipe;

constexpr int kBatchRows = 10000;
constexpr int kTransactionParts = 3;

// Keeps the file small enough for a quick integrity check after every kill.
constexpr long long kRowsBeforeCleanUp = 200000;

class CrashTest : public fmdbtest::ReliabilityFixture {
protected:
    void SetUp() override {
        ReliabilityFixture::SetUp();
        exec(
            "create table alarm_batch(batch integer, seq integer, text varchar(64));"
            "create table alarm_txn(txn integer, part integer, text varchar(64));");
        m_lKills = envCount("FMDB_CRASH_KILLS", 50);
        m_rng.seed(static_cast<unsigned>(envCount("FMDB_CRASH_SEED", 20261223)));
    }

    // Runs the trial: kills a child running write after a random delay up to maxDelayMs, m_lKills
    // times, and after each kill calls verify with the commits the child reported.
    void runKills(const std::function<void(int fd, long long first)>& write, int maxDelayMs,
                  const std::function<void(const std::vector<std::int64_t>&)>& verify) {
        std::uniform_int_distribution<int> delay(0, maxDelayMs);
        long long next = 1;  // the first key the next child writes
        long killedWhileWriting = 0;
        for (long kill = 0; kill < m_lKills; ++kill) {
            SCOPED_TRACE("kill " + std::to_string(kill + 1));
            Pipe pipe;
            const long long first = next;
            const pid_t pid = fmdbtest::forkChild([&] {
                pipe.closeRead();
                write(pipe.writeEnd(), first);
                return 0;
            });
            pipe.closeWrite();
            std::this_thread::sleep_for(std::chrono::milliseconds(delay(m_rng)));
            ::kill(pid, SIGKILL);
            ASSERT_EQ(fmdbtest::waitChild(pid), 128 + SIGKILL) << "the child ended by itself";
            const std::vector<std::int64_t> reported = pipe.readAll<std::int64_t>();
            killedWhileWriting += reported.empty() ? 0 : 1;
            m_lReported += static_cast<long>(reported.size());
            for (std::int64_t key : reported)
                next = std::max<long long>(next, key + 1);
            next += 1000000;  // keys of an unreported commit cannot come back
            ASSERT_EQ(integrity(), "ok");
            verify(reported);
            if (HasFatalFailure() || HasFailure())
                return;
        }
        std::cout << "kills " << m_lKills << ", after a reported commit " << killedWhileWriting
                  << ", commits reported " << m_lReported << ", rows checked " << m_llRowsChecked
                  << "\n";
    }

    // Every reported key present, no key partly present; the table emptied when it grows large.
    void verifyAtomic(const std::string& table, const std::string& key, int rowsPerKey,
                      const std::vector<std::int64_t>& reported) {
        EXPECT_EQ(queryRows("select " + key + ", count(*) from " + table + " group by " + key +
                            " having count(*) <> " + std::to_string(rowsPerKey)),
                  std::vector<std::string>{})
            << "partly present";
        std::set<std::int64_t> present;
        for (const std::string& row : queryRows("select distinct " + key + " from " + table))
            present.insert(std::stoll(row));
        for (std::int64_t k : reported)
            EXPECT_TRUE(present.count(k)) << "reported commit " << k << " is missing";
        const long long rows = queryInt("select count(*) from " + table);
        m_llRowsChecked += rows;
        if (rows > kRowsBeforeCleanUp)
            exec("delete from " + table);
    }

    long m_lKills = 0;
    long m_lReported = 0;
    long long m_llRowsChecked = 0;
    std::mt19937 m_rng;
};

TEST_F(CrashTest, KilledBulkInsertsLeaveWholeBatchesAndEveryReportedBatch) {
    runKills(
        [](int fd, long long first) {
            Orvofm::CFMServiceFlag::instance()->setServiceStatus(fmdbtest::kServiceRunning, 0);
            std::vector<int> batch(kBatchRows);
            std::vector<int> seq(kBatchRows);
            std::vector<std::string> text(kBatchRows);
            for (long long b = first;; ++b) {
                for (int r = 0; r < kBatchRows; ++r) {
                    batch[r] = static_cast<int>(b);
                    seq[r] = r;
                    text[r] = "alarm " + std::to_string(b) + "/" + std::to_string(r);
                }
                SABulkInserterHelper helper;
                helper.setTable("alarm_batch");
                helper.addBuffer(&batch);
                helper.addBuffer(&seq);
                helper.addBuffer(&text);
                helper.execute(kBatchRows, nullptr, {});
                const std::int64_t key = b;
                if (helper.getStatus() == 0 && !Pipe::writeRecord(fd, &key, sizeof key))
                    return;
            }
        },
        120,
        [this](const std::vector<std::int64_t>& reported) {
            verifyAtomic("alarm_batch", "batch", kBatchRows, reported);
        });
}

TEST_F(CrashTest, KilledTransactionsLeaveWholeTransactionsAndEveryReportedCommit) {
    runKills(
        [](int fd, long long first) {
            Orvofmdb::CDBMaintain* maintain = Orvofmdb::CDBMaintain::instance();
            if (maintain->Init(5) != Orvofmdb::kFMDBSuccess)
                return;
            for (long long t = first;; ++t) {
                FMAutoTransaction trans(maintain->GetDBPool(), maintain->getConnPoolTimeOut());
                SAConnection* connection = trans.getConnPtr()->ptr();
                connection->BeginTrans();
                for (int part = 0; part < kTransactionParts; ++part) {
                    SACommand insert(connection,
                                     "insert into alarm_txn values(:1, :2, 'part of a commit')");
                    insert.ParamByIndex(0).setAsLong() = static_cast<long>(t);
                    insert.ParamByIndex(1).setAsLong() = part;
                    insert.Execute();
                }
                connection->Commit();
                const std::int64_t key = t;
                if (!Pipe::writeRecord(fd, &key, sizeof key))
                    return;
            }
        },
        80,
        [this](const std::vector<std::int64_t>& reported) {
            verifyAtomic("alarm_txn", "txn", kTransactionParts, reported);
        });
}

}  // namespace
