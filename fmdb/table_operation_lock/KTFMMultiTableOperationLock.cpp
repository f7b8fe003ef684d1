// KTFMMultiTableOperationLock: registration and forwarding of a set of tables to the lock manager.
#include "fmdb/table_operation_lock/KTFMMultiTableOperationLock.h"

#include "fmdb/table_operation_lock/KTFMTableOperationLockManager.h"

KTFMMultiTableOperationLock::KTFMMultiTableOperationLock(const std::list<std::string>& tables)
    : m_listTables(tables) {
    KTFMTableOperationLockManager::instance()->registerTable(m_listTables);
}

int KTFMMultiTableOperationLock::acquire() {
    return KTFMTableOperationLockManager::instance()->acquire(m_listTables);
}

int KTFMMultiTableOperationLock::release() {
    return KTFMTableOperationLockManager::instance()->release(m_listTables);
}
