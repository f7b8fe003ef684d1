// ExecutionFixture: a database fixture for statement execution: the test driver serving SQLite,
// a table t with the row (1, 0), the one-second sleeps recorded instead of slept, and the three
// execution operations behind one switch.
#pragma once

#include <gtest/gtest.h>

#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/os/Sleep.h"
#include "fmdb/service_flag/CFMServiceFlag.h"
#include "fmdb/table_operation_lock/KTFMTableOperationLockManager.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestDriver.h"

namespace fmdbtest {

// The operation a case runs: ExecuteSQL, ExecuteSqlWithOneTable on "t", or
// ExecuteSqlWithMultiTable on ("t"), ("t_other", "t") or an empty list.
enum class ExecOp { Plain, OneTable, MultiOne, MultiTwo, MultiNone };

inline bool isLocked(ExecOp op) {
    return op != ExecOp::Plain;
}

// The operation's name as its log lines spell it.
inline std::string opName(ExecOp op) {
    switch (op) {
        case ExecOp::Plain:
            return "ExecuteSQL";
        case ExecOp::OneTable:
            return "ExecuteSqlWithOneTable";
        case ExecOp::MultiOne:
        case ExecOp::MultiTwo:
        case ExecOp::MultiNone:
            return "ExecuteSqlWithMultiTable";
    }
    return "";
}

inline int runOp(ExecOp op, const std::string& sql, unsigned int tryCount,
                 bool failOnNoRows = false) {
    using Orvofmdb::CFMDBTools;
    switch (op) {
        case ExecOp::Plain:
            return CFMDBTools::ExecuteSQL(sql, tryCount, failOnNoRows);
        case ExecOp::OneTable:
            return CFMDBTools::ExecuteSqlWithOneTable("t", sql, tryCount);
        case ExecOp::MultiOne:
            return CFMDBTools::ExecuteSqlWithMultiTable({"t"}, sql, tryCount);
        case ExecOp::MultiTwo:
            return CFMDBTools::ExecuteSqlWithMultiTable({"t_other", "t"}, sql, tryCount);
        case ExecOp::MultiNone:
            return CFMDBTools::ExecuteSqlWithMultiTable({}, sql, tryCount);
    }
    return -1;
}

// An update of the one row of t, and one that matches no row.
inline constexpr const char* kHitSql = "update t set v = v + 1 where id = 1";
inline constexpr const char* kMissSql = "update t set v = v + 1 where id = 99";

class ExecutionFixture : public DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        m_driver.emplace(TestDriver::install(SA_SQLite_Client));
        exec("create table t(id integer primary key, v integer); insert into t values (1, 0);");
        fmos::setSleepHook([this](unsigned long ms) {
            std::lock_guard<std::mutex> lock(m_sleepMutex);
            m_vecSleeps.push_back(ms);
        });
    }
    void TearDown() override {
        fmos::setSleepHook({});
        Orvofmdb::CDBMaintain::destroy();
        Orvofm::CFMServiceFlag::destroy();
        KTFMTableOperationLockManager::destory();
        m_driver.reset();
        DbFixture::TearDown();
    }

    TestDriver& driver() { return m_driver->driver(); }
    std::vector<unsigned long> sleeps() {
        std::lock_guard<std::mutex> lock(m_sleepMutex);
        return m_vecSleeps;
    }
    long long value() const { return queryInt("select v from t where id = 1"); }
    static void setServiceStatus(int status) {
        Orvofm::CFMServiceFlag::instance()->setServiceStatus(status, 0);
    }

private:
    std::optional<TestDriver::Scope> m_driver;
    std::mutex m_sleepMutex;
    std::vector<unsigned long> m_vecSleeps;
};

}  // namespace fmdbtest
