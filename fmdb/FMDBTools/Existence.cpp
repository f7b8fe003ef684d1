// Existence checks of CFMDBTools: IsTableExist (two forms) and isColumnExist.
#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/FMDBTools/SqlNames.h"
#include "fmdb/common/FMDBTrace.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SACommand.h"

namespace Orvofmdb {
namespace {

// Answers whether a table or a column exists, each time over a connection guarded for that one
// check. Tables are looked up through the maintainer's data source, while a column is tested by
// running a select that names it. The two bool checks return false for "absent" and for "could not
// be checked" alike; the form with a result code keeps these apart. Database errors end in the log
// and do not reach the caller.
void logTableCheckFailure(SAException& e, const std::string& tableName) {
    CFMDBTools::showDBErrMsg(e, "CFMDBTools::IsTableExist");
    FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB, "IsTableExist failed, tableName=%s",
               tableName.c_str());
}

}  // namespace

bool CFMDBTools::IsTableExist(const std::string& tableName) {
    try {
        CFMConnectionGuard guard(FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
        if (!guard)
            return false;
        return guard.maintainer()->GetDatabaseRef()->IsTableExist(tableName.c_str(), guard.ptr());
    } catch (SAException& e) {
        logTableCheckFailure(e, tableName);
        return false;
    }
}

// The variable exists is written only when the lookup was answered. On kFMDBFailure it keeps the
// caller's value, so the result code has to be tested first.
long CFMDBTools::IsTableExist(const std::string& tableName, bool& exists) {
    try {
        CFMConnectionGuard guard(FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
        if (!guard)
            return kFMDBFailure;
        exists = guard.maintainer()->GetDatabaseRef()->IsTableExist(tableName.c_str(), guard.ptr());
        return kFMDBSuccess;
    } catch (SAException& e) {
        logTableCheckFailure(e, tableName);
        return kFMDBFailure;
    }
}

bool CFMDBTools::isColumnExist(const std::string& tableName, const std::string& columnName) {
    try {
        // Both names are pasted into the probe: anything but a plain name is refused before a
        // connection is taken.
        requirePlainSqlName("table", tableName);
        requirePlainSqlName("column", columnName);
        CFMConnectionGuard guard(FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
        if (!guard)
            return false;
        SAString probe;
        // For column Csn of table t1 this gives "select Csn from t1 where 1=0". The condition
        // keeps rows out, so the answer lies in whether the engine accepts the statement.
        probe.Format("select %s from %s where 1=0", columnName.c_str(), tableName.c_str());
        SACommand command(guard.ptr(), probe, SA_CmdUnknown);
        command.Execute();
        return true;
    } catch (SAException& e) {
        showDBErrMsg(e, "CFMDBTools::isColumnExist");
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "isColumnExist failed, tableName=%s, columname=%s", tableName.c_str(),
                   columnName.c_str());
        return false;
    }
}

}  // namespace Orvofmdb
