// Exhaustion: a pool of N connections and N + 5 callers. N hold a pooled transaction each (one
// with its transaction committed, one with it left open, one with a reader's cursor open); the five
// others run guarded operations, which fail after the connection-pool time-out with their
// documented result and lines. Nothing hangs, and afterwards the pool is whole: no connection in
// use, all N can be taken at once, none in a transaction, none holding a snapshot of the file.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/StatementHelper/SABulkInserterHelper.h"
#include "fmdb/StatementHelper/SABulkReaderHelper.h"
#include "fmdb/StatementHelper/SAInserterHelper.h"
#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "tests/reliability/ReliabilityFixture.h"
#include "tests/support/TraceCapture.h"

namespace {

using Orvofmdb::CDBMaintain;
using Orvofmdb::CFMDBTools;

constexpr unsigned int kPoolSize = 3;
constexpr auto kNoHang = std::chrono::seconds(60);

// Lets the holders go together.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bOpen = true;
        m_cond.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_bOpen; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bOpen = false;
};

class ExhaustionTest : public fmdbtest::ReliabilityFixture {
protected:
    fmdbtest::DbConfig makeConfig() const override {
        fmdbtest::DbConfig config;
        config.m_strConnection = std::to_string(kPoolSize);
        config.m_strTimeout = "1";
        config.m_strConnPoolTimeout = "1";
        return config;
    }
    void SetUp() override {
        ReliabilityFixture::SetUp();
        exec(
            "create table alarm(id integer, text varchar(32)); insert into alarm values(0, 'x');"
            "create table alarm_many(id integer);"
            "with recursive n(i) as (select 1 union all select i + 1 from n where i < 500) "
            "insert into alarm_many select i from n;");
    }

    // Waits for a caller; a caller still running after a minute means a hang, which ends the
    // test program here rather than at the test runner's time-out.
    template <typename T>
    static T settle(std::future<T>& caller, const char* what) {
        if (caller.wait_for(kNoHang) != std::future_status::ready) {
            std::cerr << what << " still waits after a minute: the pool hangs\n";
            std::abort();
        }
        return caller.get();
    }
};

TEST_F(ExhaustionTest, ExtraCallersFailAfterTheTimeOutAndThePoolStaysWhole) {
    fmdbtest::TraceCapture capture;
    CDBMaintain* maintain = CDBMaintain::instance();
    ASSERT_EQ(maintain->Init(kPoolSize), Orvofmdb::kFMDBSuccess) << capture.dump();
    OrvoDBConnPool* pool = maintain->GetDBPool();
    ASSERT_NE(pool, nullptr);
    const unsigned int inUseBefore = pool->getCurrentTransCount();

    // The holders: each takes a transaction and keeps it until the gate opens.
    Gate gate;
    std::mutex heldMutex;
    std::condition_variable heldCond;
    unsigned int held = 0;
    std::vector<std::future<bool>> holders;
    // However the test ends, the holders are let go before their futures are waited for.
    struct GateOpener {
        Gate& m_gate;
        ~GateOpener() { m_gate.open(); }
    } opener{gate};
    // One after the other, so the committing holder is done before the next begins.
    for (unsigned int h = 0; h < kPoolSize; ++h) {
        holders.push_back(std::async(std::launch::async, [&, h] {
            std::vector<int> readIds(SABulkReaderHelper::BATCH_ROWS);
            SABulkReaderHelper reader;  // outlives the transaction, as a careless caller's may
            FMAutoTransaction trans(pool, maintain->getConnPoolTimeOut());
            bool ok = trans.getTrans() != nullptr;
            try {
                if (ok && h < 2) {
                    SAConnection* connection = trans.getConnPtr()->ptr();
                    connection->BeginTrans();
                    SACommand insert(connection, "insert into alarm values(:1, 'held')");
                    insert.ParamByIndex(0).setAsLong() = static_cast<long>(h + 1);
                    insert.Execute();
                    if (h == 0)
                        connection->Commit();  // h == 1 leaves its transaction to the pool
                }
                if (ok && h == 2) {
                    // A reader kept between fetches: its cursor is still open at the release.
                    reader.addTable("alarm_many");
                    reader.addField("id", "");
                    reader.addBuffer(&readIds);
                    reader.execute(trans.getConnPtr()->ptr());
                    ok = reader.fetch() == SABulkReaderHelper::BATCH_ROWS;
                }
            } catch (SAException& e) {
                ADD_FAILURE() << "holder " << h << ": " << e.ErrText().GetMultiByteChars();
                ok = false;
            }
            {
                std::lock_guard<std::mutex> lock(heldMutex);
                ++held;
                heldCond.notify_all();
            }
            gate.wait();
            return ok;
        }));
        std::unique_lock<std::mutex> lock(heldMutex);
        ASSERT_TRUE(heldCond.wait_for(lock, kNoHang, [&] { return held == h + 1; }));
    }
    ASSERT_EQ(pool->getCurrentTransCount(), kPoolSize);

    // The five extra callers, all at once while the pool is empty.
    std::vector<std::pair<const char*, std::function<std::string()>>> extras = {
        {"ExecuteSQL",
         [] {
             return std::to_string(
                 CFMDBTools::ExecuteSQL("update alarm set text = 'extra'", 1, false));
         }},
        {"ExecuteSqlWithOneTable",
         [] {
             return std::to_string(CFMDBTools::ExecuteSqlWithOneTable(
                 "alarm", "insert into alarm values(90, 'extra')", 3));
         }},
        {"IsTableExist", [] { return std::string(CFMDBTools::IsTableExist("alarm") ? "1" : "0"); }},
        {"SAInserterHelper",
         [] {
             SAInserterHelper helper;
             helper.setTable("alarm");
             helper.addValue(91L);
             helper.addValue("extra");
             helper.execute(nullptr);
             return std::to_string(static_cast<int>(helper.getStatus()));
         }},
        {"SABulkInserterHelper",
         [] {
             std::vector<int> ids{92, 93};
             std::vector<std::string> texts{"extra", "extra"};
             SABulkInserterHelper helper;
             helper.setTable("alarm");
             helper.addBuffer(&ids);
             helper.addBuffer(&texts);
             helper.execute(2, nullptr, {});
             return std::to_string(static_cast<int>(helper.getStatus()));
         }},
    };
    std::vector<std::future<std::string>> callers;
    for (auto& extra : extras)
        callers.push_back(std::async(std::launch::async, extra.second));
    const std::vector<std::string> expected = {"33002", "33002", "0", "-1", "-1"};
    for (std::size_t i = 0; i < callers.size(); ++i)
        EXPECT_EQ(settle(callers[i], extras[i].first), expected[i]) << extras[i].first;

    // Each failed at the guard: the exception line of its form and the database error of the
    // empty pool, and nothing reached the table.
    EXPECT_EQ(capture.count(5, 16, "Get database connection throw SAException!"), 3)
        << capture.dump();
    EXPECT_EQ(capture.count(5, 16, "SAInserterHelper::execute: get database throw SAException!"),
              1);
    EXPECT_EQ(
        capture.count(5, 16, "SABulkInserterHelper::execute: get database throw SAException!"), 1);
    EXPECT_EQ(capture.countContaining(5, 16, "not enough connections."), 5);
    EXPECT_EQ(queryInt("select count(*) from alarm where text = 'extra'"), 0);

    gate.open();
    for (auto& holder : holders)
        EXPECT_TRUE(settle(holder, "a holder"));

    // The pool is whole: nothing in use, the committed row kept, the abandoned one undone.
    EXPECT_EQ(pool->getCurrentTransCount(), inUseBefore);
    EXPECT_EQ(queryRows("select id from alarm order by id"), (std::vector<std::string>{"0", "1"}));
    {
        std::vector<std::unique_ptr<FMAutoTransaction>> all;
        for (unsigned int i = 0; i < kPoolSize; ++i) {
            all.push_back(std::make_unique<FMAutoTransaction>(pool, 1));
            ASSERT_NE(all.back()->getTrans(), nullptr) << "connection " << i << " is not free";
            SAConnection* connection = all.back()->getConnPtr()->ptr();
            EXPECT_TRUE(connection->isConnected());
            EXPECT_FALSE(connection->isInTransaction()) << "connection " << i;
            SACommand update(connection, "update alarm set text = 'after' where id = 0");
            update.Execute();
            EXPECT_EQ(update.RowsAffected(), 1);
        }
        EXPECT_EQ(pool->getCurrentTransCount(), kPoolSize);
    }
    // No connection keeps a snapshot of the file: a full checkpoint finds no reader in its way.
    EXPECT_EQ(queryRows("PRAGMA wal_checkpoint(TRUNCATE)").at(0).substr(0, 1), "0");
    EXPECT_EQ(pool->getCurrentTransCount(), inUseBefore);
    EXPECT_EQ(pool->getOpenConnectionCount(), kPoolSize);
}

}  // namespace
