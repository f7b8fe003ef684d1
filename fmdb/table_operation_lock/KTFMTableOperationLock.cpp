// KTFMTableOperationLock: registration and forwarding of one table to the lock manager.
#include "fmdb/table_operation_lock/KTFMTableOperationLock.h"

#include "fmdb/table_operation_lock/KTFMTableOperationLockManager.h"

KTFMTableOperationLock::KTFMTableOperationLock(const std::string& table) : m_strTable(table) {
    KTFMTableOperationLockManager::instance()->registerTable(m_strTable);
}

int KTFMTableOperationLock::acquire() {
    return KTFMTableOperationLockManager::instance()->acquire(m_strTable);
}

int KTFMTableOperationLock::release() {
    return KTFMTableOperationLockManager::instance()->release(m_strTable);
}
