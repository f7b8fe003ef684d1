// Failover: four writers (two through ExecuteSqlWithOneTable, two through the bulk inserter) keep
// writing alarms while the primary goes; the pool and the lock sessions find the new primary by
// themselves. Two set-ups: a synchronous streaming pair whose primary crashes and whose standby is
// promoted by hand (scripts/pg-pair.sh), and a three-node cluster under a cluster manager
// (scripts/pg-cluster.sh: Patroni on etcd, synchronous mode) across a switchover, a stop of the
// leader's manager and a kill -9 of the primary's postmaster.
//
// Asserted: every row the library reported as written is on the new primary, no row is there
// twice, and every writer goes on writing after each event within the same process. The time
// from each event to the first successful write of a call begun after it, and until every writer
// wrote again, is printed (and recorded as a test property), never asserted.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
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
#include "tests/support/Command.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWriters = 4;  // 0 and 1: statements; 2 and 3: batches
constexpr int kBatchRows = 10;
constexpr int kRowsBefore = 30;  // rows each writer reports before the crash
constexpr int kRowsAfter = 30;   // and after it

// Runs script with a command on folder; its exit status, out its output.
int runScript(const char* script, const std::string& command, const char* folder,
              std::string* out = nullptr) {
    return fmdbtest::runCommand(std::string(script) + " " + command + " " + folder, out);
}

int pairScript(const std::string& command, std::string* out = nullptr) {
    return runScript(FMDB_PAIR_SCRIPT, command, FMDB_PAIR_DIR, out);
}

int clusterScript(const std::string& command, std::string* out = nullptr) {
    return runScript(FMDB_CLUSTER_SCRIPT, command, FMDB_CLUSTER_DIR, out);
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

// The writers and the checks; a derived fixture starts and stops the servers.
class Writers : public ::testing::Test {
protected:
    // Starts the servers and returns the server entry's hosts and ports and the primary's port.
    virtual void startServers(std::string& hosts, std::string& ports, std::string& primary) = 0;
    virtual void stopServers() = 0;

    void SetUp() override {
        std::string hosts, ports, primaryPort;
        startServers(hosts, ports, primaryPort);
        if (HasFatalFailure())
            return;
        const std::string config =
            "[/orvo/ifms/fmdb/config]\n"
            "connection = 8\nminconnection = 1\nkeepconnection = 1\n"
            "timeout = 600\nconnpooltimeout = 30\ndbsection = alarm\n"
            "tableLockScope = database\n\n"
            "[/orvo/ifms/databaseparam/alarm]\ndbname = ALARMDB\n\n"
            "[dbserver:ALARMDB]\ntype = postgresql\nlib = pq\n"
            "serviceName = alarms\nuser = fmdb\n"
            "serverName = " +
            hosts + "\nserverPort = " + ports +
            "\nconnectTimeoutMs = 2000\n\n"
            "[system]\nlocalDBServerName = ALARMDB\n\n"
            "[trace]\nlevel = 3\nmodules = all\n";
        setenv("FMDB_CONFIG", m_dir.write("fmdb.ini", config).c_str(), 1);
        setenv("FMDB_TRACE_FILE", m_dir.file("fmdb.log").c_str(), 1);
        // Not stopping: a failed statement is tried again.
        Orvofm::CFMServiceFlag::instance()->setServiceStatus(0, 0);
        {
            std::unique_ptr<SAConnection> primary = connectTo(primaryPort);
            SACommand create(primary.get(),
                             "create table alarms(id integer, writer integer, note varchar(16))",
                             SA_CmdSQLStmt);
            create.Execute();
        }
        ASSERT_EQ(Orvofmdb::CDBMaintain::instance()->Init(8), Orvofmdb::kFMDBSuccess)
            << "the library's trace:\n"
            << traceText();
    }
    // What the library has traced so far, to say why the pool did not open.
    std::string traceText() const {
        std::ifstream in(m_dir.file("fmdb.log"));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void TearDown() override {
        stopWriters();
        Orvofmdb::CDBMaintain::destroy();
        Orvofm::CFMServiceFlag::destroy();
        KTFMTableOperationLockManager::destory();
        stopServers();
        unsetenv("FMDB_CONFIG");
        unsetenv("FMDB_TRACE_FILE");
    }

    void startWriters() {
        for (int writer = 0; writer < kWriters; ++writer) {
            m_vecThreads.emplace_back([this, writer] {
                if (writer < 2)
                    statementWriter(writer);
                else
                    batchWriter(writer);
            });
        }
    }
    void stopWriters() {
        m_bStop = true;
        for (std::thread& writer : m_vecThreads)
            writer.join();
        m_vecThreads.clear();
    }

    // Prints (and records) when the first write after event came, and when every writer had
    // written again.
    void printRecovery(const std::string& what, Clock::time_point event) {
        Clock::time_point firstWrite = Clock::time_point::max();
        Clock::time_point allWriting = event;
        for (WriterRecord& record : m_records) {
            Clock::time_point first;
            ASSERT_TRUE(record.firstSince(event, first)) << what;
            firstWrite = std::min(firstWrite, first);
            allWriting = std::max(allWriting, first);
        }
        const auto ms = [](Clock::duration d) {
            return static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
        };
        std::cout << what << ": first successful write " << ms(firstWrite - event)
                  << " ms after it; every writer wrote again " << ms(allWriting - event)
                  << " ms after it\n";
        RecordProperty(what + "_first_write_ms", std::to_string(ms(firstWrite - event)));
        RecordProperty(what + "_all_writers_ms", std::to_string(ms(allWriting - event)));
    }

    // Every row reported written is stored on the primary at port exactly once.
    void checkStored(const std::string& port) {
        std::unique_ptr<SAConnection> primary = connectTo(port);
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
        std::cout << reported << " rows reported, " << stored.size() << " stored\n";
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
    std::atomic<bool> m_bStop{false};
    WriterRecord m_records[kWriters];
    std::vector<std::thread> m_vecThreads;
};

// A primary and its synchronous standby, promoted by hand.
class Failover : public Writers {
protected:
    void startServers(std::string& hosts, std::string& ports, std::string& primary) override {
        pairScript("stop");  // what a killed earlier run may have left
        std::string out;
        ASSERT_EQ(pairScript("start", &out), 0) << out;
        m_strPrimaryPort = fmdbtest::exportedValue(out, "FMDB_PAIR_PRIMARY_PORT");
        m_strStandbyPort = fmdbtest::exportedValue(out, "FMDB_PAIR_STANDBY_PORT");
        ASSERT_FALSE(m_strPrimaryPort.empty() || m_strStandbyPort.empty()) << out;
        hosts = "127.0.0.1,127.0.0.1";
        ports = m_strPrimaryPort + "," + m_strStandbyPort;
        primary = m_strPrimaryPort;
    }
    void stopServers() override { pairScript("stop"); }

    std::string m_strPrimaryPort;
    std::string m_strStandbyPort;
};

TEST_F(Failover, PostgresqlOnlyWritersCarryOnOnThePromotedStandbyAndLoseNoReportedRow) {
    const Clock::time_point begin = Clock::now();
    startWriters();
    ASSERT_TRUE(waitForRows(begin, kRowsBefore, std::chrono::seconds(60)));

    std::string out;
    ASSERT_EQ(pairScript("crash-primary", &out), 0) << out;
    const Clock::time_point crashed = Clock::now();
    ASSERT_EQ(pairScript("promote", &out), 0) << out;
    const Clock::time_point promoted = Clock::now();
    EXPECT_TRUE(waitForRows(crashed, kRowsAfter, std::chrono::seconds(90)))
        << "a writer did not carry on after the failover";
    stopWriters();
    std::cout << "failover: promoted "
              << std::chrono::duration_cast<std::chrono::milliseconds>(promoted - crashed).count()
              << " ms after the crash\n";
    printRecovery("crash", crashed);
    checkStored(m_strStandbyPort);
}

// Three nodes under a cluster manager; the server entry names all three.
class Cluster : public Writers {
protected:
    void startServers(std::string& hosts, std::string& ports, std::string& primary) override {
        clusterScript("stop");  // what a killed earlier run may have left
        std::string out;
        ASSERT_EQ(clusterScript("start", &out), 0) << out;
        hosts = fmdbtest::exportedValue(out, "FMDB_CLUSTER_HOSTS");
        ports = fmdbtest::exportedValue(out, "FMDB_CLUSTER_PORTS");
        ASSERT_FALSE(hosts.empty() || ports.empty()) << out;
        // The pool opens once the cluster has its leader and a synchronous standby that follows
        // it: a cluster just started may still restart or reconfigure its members.
        std::string settled;
        ASSERT_EQ(clusterScript("settle", &settled), 0) << settled;
        for (std::size_t at = 0; at <= ports.size();) {
            const std::size_t comma = std::min(ports.find(',', at), ports.size());
            m_vecPorts.push_back(ports.substr(at, comma - at));
            at = comma + 1;
        }
        primary = leaderPort();
        ASSERT_FALSE(primary.empty());
        ASSERT_TRUE(primaryReachable(hosts, ports));
    }
    void stopServers() override { clusterScript("stop"); }

    // Whether a connection through the whole host list, as the pool makes it, reaches a server
    // that takes writes within 60 s: a member the manager has just reconfigured may refuse
    // connections for a moment after the cluster looks settled. Each refusal is printed.
    static bool primaryReachable(const std::string& hosts, const std::string& ports) {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
        for (;;) {
            try {
                SAConnection connection(SA_PostgreSQL_Client);
                connection.setOption("serverName", SAString(hosts));
                connection.setOption("serverPort", SAString(ports));
                connection.setOption("connectTimeoutMs", "2000");
                connection.Connect("alarms", "fmdb", "", SA_PostgreSQL_Client);
                return true;
            } catch (SAException& e) {
                std::cout << "no primary through " << hosts << " / " << ports
                          << " yet: " << e.ErrText().GetMultiByteChars() << std::endl;
            }
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }

    // The port of the node that leads now, or "".
    std::string leaderPort() {
        std::string out;
        if (clusterScript("leader", &out) != 0 || out.size() < 2 || out[0] != 'n')
            return std::string();
        const std::size_t node = static_cast<std::size_t>(out[1] - '1');
        return node < m_vecPorts.size() ? m_vecPorts[node] : std::string();
    }

    std::vector<std::string> m_vecPorts;  // of n1, n2, n3
};

TEST_F(Cluster, PostgresqlOnlyWritersCarryOnAcrossEveryChangeOfPrimaryAndLoseNoReportedRow) {
    const Clock::time_point begin = Clock::now();
    startWriters();
    ASSERT_TRUE(waitForRows(begin, kRowsBefore, std::chrono::seconds(60)));
    for (const char* event : {"switchover", "stop-leader-manager", "kill-primary"}) {
        std::string out;
        // Each change starts from a cluster whose members follow the leader.
        ASSERT_EQ(clusterScript("settle", &out), 0) << out;
        const Clock::time_point asked = Clock::now();
        ASSERT_EQ(clusterScript(event, &out), 0) << event << ": " << out;
        // The change has happened: from here on only a new primary takes writes.
        const Clock::time_point at = Clock::now();
        std::cout << event << ": done "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(at - asked).count()
                  << " ms after it was asked for\n";
        EXPECT_TRUE(waitForRows(at, kRowsAfter, std::chrono::seconds(120)))
            << "a writer did not carry on after " << event;
        printRecovery(event, at);
    }
    stopWriters();
    std::string out;
    ASSERT_EQ(clusterScript("settle", &out), 0) << out;
    const std::string primary = leaderPort();
    ASSERT_FALSE(primary.empty());
    checkStored(primary);
}

}  // namespace
