// Statement execution with retries: CFMDBTools::ExecuteSQL, ExecuteSqlWithOneTable and
// ExecuteSqlWithMultiTable.
#include <ace/OS_NS_stdio.h>

#include <list>
#include <string>

#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/common/FMDBTrace.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/platform/os/Sleep.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/service_flag/CFMServiceFlag.h"
#include "fmdb/table_operation_lock/KTFMMultiTableOperationGuard.h"
#include "fmdb/table_operation_lock/KTFMTableOperationGuard.h"
#include "fmdb/table_operation_lock/TableLockOrder.h"

namespace Orvofmdb {
namespace {

constexpr unsigned long kRetrySleepMs = 1000;
// The service status in which a failed statement is not tried again.
constexpr int kServiceStopping = 1;

// Logs "<operation>, the system is stopping!" and returns true when the service is stopping.
bool systemIsStopping(const char* operation) {
    if (Orvofm::CFMServiceFlag::instance()->getServiceStatus() != kServiceStopping)
        return false;
    FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB, "%s, the system is stopping!",
               operation);
    return true;
}

// The texts of one locked operation.
struct LockedTexts {
    const char* m_pEntry;      // "..., sql: %s"
    const char* m_pAttempt;    // "..., failed for the %d times, sql string: %s"
    const char* m_pFunction;   // the label of showDBErrMsg and of the stopping line
    const char* m_pExhausted;  // "..., failed"
};

const LockedTexts kOneTableTexts = {
    "ExecuteSqlWithOneTable, sql: %s",
    "ExecuteSqlWithOneTable, failed for the %d times, sql string: %s",
    "CFMDBTools::ExecuteSqlWithOneTable", "ExecuteSqlWithOneTable, failed"};

const LockedTexts kMultiTableTexts = {
    "ExecuteSqlWithMultiTable, sql: %s",
    "ExecuteSqlWithMultiTable, failed for the %d times, sql string: %s",
    "CFMDBTools::ExecuteSqlWithMultiTable", "ExecuteSqlWithMultiTable, failed"};

// The attempt loop of the locked operations. executeLocked(command) takes the table locks,
// executes and releases them, so the locks are held only for the execution itself. The pooled
// transaction is taken before the locks are awaited and given back after they are released,
// before any sleep.
// Tables (a name or a list) that the calling thread holds itself refuse the operation at once,
// without retries: waiting would never end.
template <typename Tables, typename ExecuteLocked>
int executeWithTableLocks(const LockedTexts& texts, const Tables& tables, const std::string& sql,
                          unsigned int tryCount, ExecuteLocked executeLocked) {
    FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB, texts.m_pEntry, sql.c_str());
    if (refuseTableHeldByThisThread(texts.m_pFunction, tables))
        return kFMDBFailure;
    // A 64-bit count, so that a tryCount of UINT_MAX cannot wrap the loop into an endless one.
    for (unsigned long long attempt = 1; attempt <= tryCount; ++attempt) {
        try {
            CFMConnectionGuard guard(FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
            if (!guard)
                return kFMDBFailure;
            SACommand command(guard.ptr(), sql, SA_CmdSQLStmt);
            executeLocked(command);
            return kFMDBSuccess;
        } catch (SAException& e) {
            FMDB_TRACE(Orvocommon::TRACE_DETAIL, FMDB_TRACE_MODULE_FMDB, texts.m_pAttempt,
                       static_cast<int>(attempt), sql.c_str());
            CFMDBTools::showDBErrMsg(e, texts.m_pFunction);
            if (systemIsStopping(texts.m_pFunction))
                return kFMDBFailure;
        }
        fmos::sleepMs(kRetrySleepMs);
    }
    FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB, "%s", texts.m_pExhausted);
    return kFMDBFailure;
}

}  // namespace

int CFMDBTools::ExecuteSQL(const std::string& sql, unsigned int tryCount, bool failOnNoRows) {
    for (unsigned long long attempt = 1; attempt <= tryCount; ++attempt) {
        bool good = true;
        try {
            CFMConnectionGuard guard(FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
            if (!guard)
                return kFMDBFailure;
            SACommand command(guard.ptr(), sql, SA_CmdSQLStmt);
            command.Execute();
            if (command.RowsAffected() <= 0) {
                FMDB_TRACE(Orvocommon::TRACE_INFO, FMDB_TRACE_MODULE_FMDB,
                           "ExecuteSQL, effected row is 0, sql: %s", sql.c_str());
                if (failOnNoRows)
                    good = false;
            }
        } catch (SAException& e) {
            char function[4096] = {0};
            ACE_OS::snprintf(function, sizeof(function),
                             "CFMDBTools::ExecuteSQL,sqlstring(%s)trycount(%d)", sql.c_str(),
                             static_cast<int>(attempt));
            showDBErrMsg(e, function);
            if (systemIsStopping("CFMDBTools::ExecuteSQL"))
                return kFMDBFailure;
            good = false;
        }
        if (good)
            return kFMDBSuccess;
        if (tryCount > 1)
            fmos::sleepMs(kRetrySleepMs);
    }
    return kFMDBFailure;
}

int CFMDBTools::ExecuteSqlWithOneTable(const std::string& table, const std::string& sql,
                                       unsigned int tryCount) {
    return executeWithTableLocks(kOneTableTexts, table, sql, tryCount,
                                 [&table](SACommand& command) {
                                     KTFMTableOperationGuard lock(table);
                                     command.Execute();
                                 });
}

// Several names take the set lock (all or nothing), one name its single lock. An empty list
// names no table to lock, and a caller who passes SQL expects it to run: the statement runs
// without a table lock.
int CFMDBTools::ExecuteSqlWithMultiTable(const std::list<std::string>& tables,
                                         const std::string& sql, unsigned int tryCount) {
    return executeWithTableLocks(kMultiTableTexts, tables, sql, tryCount,
                                 [&tables](SACommand& command) {
                                     if (tables.size() > 1) {
                                         KTFMMultiTableOperationGuard lock(tables);
                                         command.Execute();
                                     } else if (tables.size() == 1) {
                                         const std::string table = tables.front();
                                         KTFMTableOperationGuard lock(table);
                                         command.Execute();
                                     } else {
                                         command.Execute();
                                     }
                                 });
}

}  // namespace Orvofmdb
