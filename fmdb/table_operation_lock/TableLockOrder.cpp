// The order rule of table operation locks: refusing a table the calling thread holds, and the
// once-per-thread report of a connection asked for while holding one.
#include "fmdb/table_operation_lock/TableLockOrder.h"

#include "fmdb/common/FMDBTrace.h"

namespace Orvofmdb {

bool refuseTableIfHeldByThisThread(const char* operation, const std::string& table) {
    if (!KTFMTableOperationLockManager::instance()->heldByCallingThread(table))
        return false;
    FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
               "%s: this thread already holds the table operation lock of %s; refused, since "
               "waiting for it would wait for ever (release it first: the library takes its "
               "connection first, then the table lock)",
               operation, table.c_str());
    return true;
}

bool refuseTableIfHeldByThisThread(const char* operation, const std::list<std::string>& tables) {
    if (!KTFMTableOperationLockManager::instance()->heldByCallingThread(tables))
        return false;
    for (const std::string& table : tables) {
        if (refuseTableIfHeldByThisThread(operation, table))
            return true;
    }
    return true;  // released by another thread meanwhile: refused all the same
}

bool firstConnectionAskedWhileATableIsHeld() {
    thread_local bool reported = false;
    if (reported || !KTFMTableOperationLockManager::instance()->callingThreadHoldsAnyTable())
        return false;
    reported = true;
    return true;
}

}  // namespace Orvofmdb
