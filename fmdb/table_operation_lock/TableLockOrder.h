// The order rule of table operation locks for the library's own operations (internal to libfmdb).
//
// The library takes a pooled connection first and its table lock second. A caller who holds a
// table lock and then calls a library operation reverses that order: on the same table the
// operation would wait for ever for a lock its own thread holds, and on another table it can wait
// the whole pool time-out while the pool's connections belong to threads that wait for the
// caller's table. These checks turn the first into a clear failure and report the second.
//
// Every guarded operation asks both, nearly always while no thread holds a table at all: that
// answer is inline (the manager's unlocked test), the rest out of line.
#pragma once

#include <list>
#include <string>

#include "fmdb/table_operation_lock/KTFMTableOperationLockManager.h"

namespace Orvofmdb {

// The checks below once some thread holds a table (out of line).
bool refuseTableIfHeldByThisThread(const char* operation, const std::string& table);
bool refuseTableIfHeldByThisThread(const char* operation, const std::list<std::string>& tables);
bool firstConnectionAskedWhileATableIsHeld();

// True, with a level-5 line "<operation>: this thread already holds the table operation lock of
// <table>; refused ...", when the calling thread holds table (or a table of tables); the
// operation then fails at once instead of acquiring.
inline bool refuseTableHeldByThisThread(const char* operation, const std::string& table) {
    return KTFMTableOperationLockManager::instance()->anyHeld() &&
           refuseTableIfHeldByThisThread(operation, table);
}
inline bool refuseTableHeldByThisThread(const char* operation,
                                        const std::list<std::string>& tables) {
    return KTFMTableOperationLockManager::instance()->anyHeld() &&
           refuseTableIfHeldByThisThread(operation, tables);
}

// True the first time in the calling thread's life that it asks for a connection while it holds
// a table lock: the caller writes its warning then, once per thread.
inline bool firstConnectionAskedWhileHoldingATable() {
    return KTFMTableOperationLockManager::instance()->anyHeld() &&
           firstConnectionAskedWhileATableIsHeld();
}

}  // namespace Orvofmdb
