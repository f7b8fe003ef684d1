// Failover to a standby: four writers (two through ExecuteSqlWithOneTable, two through the bulk
// inserter) keep writing alarms while the primary of a synchronous streaming pair crashes and its
// standby is promoted; the pool and the lock sessions find the new primary by themselves.
//
// Asserted: every row the library reported as written is on the new primary, no row is there
// twice, and every writer goes on writing after the failover within the same process. The time
// from the crash to the first successful write of a call begun after it is printed (and recorded
// as a test property), never asserted.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/StatementHelper/SABulkInserterHelper.h"
#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAConnection.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/service_flag/CFMServiceFlag.h"
#include "fmdb/table_operation_lock/KTFMTableOperationLockManager.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWriters = 4;  // 0 and 1: statements; 2 and 3: batches
constexpr int kBatchRows = 10;
constexpr int kRowsBefore = 30;  // rows each writer reports before the crash
constexpr int kRowsAfter = 30;   // and after it

// Runs scripts/pg-pair.sh with a command on the pair's folder; its exit status, out its output.
int pairScript(const std::string& command, std::string* out = nullptr) {
    const std::string line =
        std::string(FMDB_PAIR_SCRIPT) + " " + command + " " + FMDB_PAIR_DIR + " 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[512];
    std::string text;
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr)
        text += buffer;
    const int status = pclose(pipe);
    if (out != nullptr)
        *out = text;
    return status;
}

// The value of "export NAME=value" in text, or "".
std::string exported(const std::string& text, const std::string& name) {
    const std::string key = "export " + name + "=";
    const std::size_t at = text.find(key);
    if (at == std::string::npos)
        return std::string();
    const std::size_t begin = at + key.size();
    return text.substr(begin, text.find('\n', begin) - begin);
}

std::unique_ptr<SAConnection> connectTo(const std::string& port) {
    auto connection = std::make_unique<SAConnection>(SA_PostgreSQL_Client);
    connection->setOption("serverName", "127.0.0.1");
    connection->setOption("serverPort", SAString(port));
    connection->Connect("alarms", "fmdb", "", SA_PostgreSQL_Client);
    return connection;
}

// What one writer has had reported as written, and when. A row counts as written after a moment
// only when the call that wrote it began after it: a call that committed just before the crash
// may report just after.
struct WriterRecord {
    std::mutex m_mutex;
    std::vector<int> m_vecReported;
    std::vector<Clock::time_point> m_vecStarted;   // per reported row: when its call began
    std::vector<Clock::time_point> m_vecReportAt;  // and when it reported

    void add(const std::vector<int>& ids, Clock::time_point started) {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int id : ids) {
            m_vecReported.push_back(id);
            m_vecStarted.push_back(started);
            m_vecReportAt.push_back(now);
        }
    }
    int countSince(Clock::time_point since) {
        std::lock_guard<std::mutex> lock(m_mutex);
        int count = 0;
        for (const Clock::time_point& started : m_vecStarted)
            count += started > since ? 1 : 0;
        return count;
    }
    // The report of the first row whose call began after since.
    bool firstSince(Clock::time_point since, Clock::time_point& first) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::size_t i = 0; i < m_vecStarted.size(); ++i) {
            if (m_vecStarted[i] > since) {
                first = m_vecReportAt[i];
                return true;
            }
        }
        return false;
    }
};

// The ids among [from, to) present in the table, read through the library's pool; throws
// SAException while no primary answers.
std::set<int> presentIds(int from, int to) {
    Orvofmdb::CDBMaintain* maintain = Orvofmdb::CDBMaintain::instance();
    FMAutoTransaction transaction(maintain->GetDBPool(), maintain->getConnPoolTimeOut());
    SACommand command(transaction.getConnPtr()->ptr(),
                      SAString("select id from alarms where id >= " + std::to_string(from) +
                               " and id < " + std::to_string(to)),
                      SA_CmdSQLStmt);
    command.Execute();
    std::set<int> ids;
    while (command.FetchNext())
        ids.insert(static_cast<int>(command.Field(1).asLong()));
    return ids;
}

class Failover : public ::testing::Test {
protected:
    void SetUp() override {
        pairScript("stop");  // what a killed earlier run may have left
        std::string out;
        ASSERT_EQ(pairScript("start", &out), 0) << out;
        m_strPrimaryPort = exported(out, "FMDB_PAIR_PRIMARY_PORT");
        m_strStandbyPort = exported(out, "FMDB_PAIR_STANDBY_PORT");
        ASSERT_FALSE(m_strPrimaryPort.empty() || m_strStandbyPort.empty()) << out;

        const std::string config =
            "[/orvo/ifms/fmdb/config]\n"
            "connection = 8\nminconnection = 1\nkeepconnection = 1\n"
            "timeout = 600\nconnpooltimeout = 30\ndbsection = alarm\n"
            "tableLockScope = database\n\n"
            "[/orvo/ifms/databaseparam/alarm]\ndbname = ALARMDB\n\n"
            "[dbserver:ALARMDB]\ntype = postgresql\nlib = pq\n"
            "serviceName = alarms\nuser = fmdb\n"
            "serverName = 127.0.0.1,127.0.0.1\nserverPort = " +
            m_strPrimaryPort + "," + m_strStandbyPort +
            "\nconnectTimeoutMs = 2000\n\n"
            "[system]\nlocalDBServerName = ALARMDB\n\n"
            "[trace]\nlevel = 3\nmodules = all\n";
        setenv("FMDB_CONFIG", m_dir.write("fmdb.ini", config).c_str(), 1);
        setenv("FMDB_TRACE_FILE", m_dir.file("fmdb.log").c_str(), 1);
        // Not stopping: a failed statement is tried again.
        Orvofm::CFMServiceFlag::instance()->setServiceStatus(0, 0);
        {
            std::unique_ptr<SAConnection> primary = connectTo(m_strPrimaryPort);
            SACommand create(primary.get(),
                             "create table alarms(id integer, writer integer, note varchar(16))",
                             SA_CmdSQLStmt);
            create.Execute();
        }
        ASSERT_EQ(Orvofmdb::CDBMaintain::instance()->Init(8), Orvofmdb::kFMDBSuccess);
    }
    void TearDown() override {
        m_bStop = true;
        for (std::thread& writer : m_vecThreads)
            writer.join();
        Orvofmdb::CDBMaintain::destroy();
        Orvofm::CFMServiceFlag::destroy();
        KTFMTableOperationLockManager::destory();
        pairScript("stop");
        unsetenv("FMDB_CONFIG");
        unsetenv("FMDB_TRACE_FILE");
    }

    // Statements, each its own row, tried again (a new call) until the library reports it.
    void statementWriter(int writer) {
        for (int k = 0; !m_bStop; ++k) {
            const std::string id = std::to_string(idOf(writer, k));
            // Idempotent: a statement whose commit reached the standby but whose answer was lost
            // in the crash is tried again without writing the row twice.
            const std::string sql =
                "insert into alarms(id, writer, note) select " + id + ", " +
                std::to_string(writer) +
                ", 'one' where not exists (select 1 from alarms where id = " + id + ")";
            Clock::time_point started = Clock::now();
            while (!m_bStop && Orvofmdb::CFMDBTools::ExecuteSqlWithOneTable("alarms", sql, 3) !=
                                   Orvofmdb::kFMDBSuccess) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                started = Clock::now();
            }
            if (!m_bStop)
                m_records[writer].add({idOf(writer, k)}, started);
        }
    }

    // Batches of kBatchRows; after a failed batch the rows already present are left out of the
    // next try (the batch may have committed while its answer was lost).
    void batchWriter(int writer) {
        for (int batch = 0; !m_bStop; ++batch) {
            const int first = idOf(writer, batch * kBatchRows);
            std::vector<int> pending;
            for (int r = 0; r < kBatchRows; ++r)
                pending.push_back(first + r);
            while (!m_bStop && !pending.empty()) {
                std::vector<int> ids = pending;
                std::vector<int> writers(ids.size(), writer);
                std::vector<std::string> notes(ids.size(), "batch");
                const Clock::time_point started = Clock::now();
                SABulkInserterHelper inserter;
                inserter.setTable("alarms");
                inserter.addBuffer(&ids);
                inserter.addBuffer(&writers);
                inserter.addBuffer(&notes);
                inserter.execute(static_cast<int>(ids.size()), nullptr, {});
                if (inserter.getStatus() == 0) {
                    m_records[writer].add(ids, started);
                    break;
                }
                // Tried again only once it is known which rows are in: until a primary
                // answers, nothing is sent.
                if (!leaveOutPresent(first, pending))
                    return;
            }
        }
    }

    // Removes from pending the rows present, asking until a primary answers; false when the
    // writer is told to stop first.
    bool leaveOutPresent(int first, std::vector<int>& pending) {
        while (!m_bStop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            try {
                const std::set<int> present = presentIds(first, first + kBatchRows);
                std::vector<int> missing;
                for (int id : pending) {
                    if (present.count(id) == 0)
                        missing.push_back(id);
                }
                pending.swap(missing);
                return true;
            } catch (SAException&) {
            }
        }
        return false;
    }

    static int idOf(int writer, int k) { return (writer + 1) * 1000000 + k; }

    // Waits, at most limit, until every writer has reported count rows after since.
    bool waitForRows(Clock::time_point since, int count, std::chrono::seconds limit) {
        const Clock::time_point deadline = Clock::now() + limit;
        for (;;) {
            bool all = true;
            for (WriterRecord& record : m_records)
                all = all && record.countSince(since) >= count;
            if (all)
                return true;
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    fmdbtest::TempDir m_dir;
    std::string m_strPrimaryPort;
    std::string m_strStandbyPort;
    std::atomic<bool> m_bStop{false};
    WriterRecord m_records[kWriters];
    std::vector<std::thread> m_vecThreads;
};

TEST_F(Failover, PostgresqlOnlyWritersCarryOnOnThePromotedStandbyAndLoseNoReportedRow) {
    const Clock::time_point begin = Clock::now();
    for (int writer = 0; writer < kWriters; ++writer) {
        m_vecThreads.emplace_back([this, writer] {
            if (writer < 2)
                statementWriter(writer);
            else
                batchWriter(writer);
        });
    }
    ASSERT_TRUE(waitForRows(begin, kRowsBefore, std::chrono::seconds(60)));

    std::string out;
    ASSERT_EQ(pairScript("crash-primary", &out), 0) << out;
    const Clock::time_point crashed = Clock::now();
    ASSERT_EQ(pairScript("promote", &out), 0) << out;
    const Clock::time_point promoted = Clock::now();
    EXPECT_TRUE(waitForRows(crashed, kRowsAfter, std::chrono::seconds(90)))
        << "a writer did not carry on after the failover";

    m_bStop = true;
    for (std::thread& writer : m_vecThreads)
        writer.join();
    m_vecThreads.clear();

    // The first write after the crash, and the moment by which every writer had written again.
    Clock::time_point firstWrite = Clock::time_point::max();
    Clock::time_point allWriting = crashed;
    for (WriterRecord& record : m_records) {
        Clock::time_point first;
        ASSERT_TRUE(record.firstSince(crashed, first));
        firstWrite = std::min(firstWrite, first);
        allWriting = std::max(allWriting, first);
    }
    const auto ms = [](Clock::duration d) {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    std::cout << "failover: promoted " << ms(promoted - crashed)
              << " ms after the crash; first successful write " << ms(firstWrite - crashed)
              << " ms after it; every writer wrote again " << ms(allWriting - crashed)
              << " ms after it\n";
    RecordProperty("first_write_after_crash_ms", std::to_string(ms(firstWrite - crashed)));
    RecordProperty("all_writers_after_crash_ms", std::to_string(ms(allWriting - crashed)));

    std::unique_ptr<SAConnection> primary = connectTo(m_strStandbyPort);
    SACommand rows(primary.get(), "select id from alarms", SA_CmdSQLStmt);
    rows.Execute();
    std::multiset<int> stored;
    while (rows.FetchNext())
        stored.insert(static_cast<int>(rows.Field(1).asLong()));
    std::size_t reported = 0;
    for (WriterRecord& record : m_records) {
        std::lock_guard<std::mutex> lock(record.m_mutex);
        reported += record.m_vecReported.size();
        for (int id : record.m_vecReported)
            EXPECT_EQ(stored.count(id), 1u) << "row " << id << " reported as written";
    }
    std::set<int> distinct(stored.begin(), stored.end());
    EXPECT_EQ(distinct.size(), stored.size()) << "rows stored twice";
    std::cout << "failover: " << reported << " rows reported, " << stored.size() << " stored\n";
}

}  // namespace
