// KTFMTableOperationLock: registration and forwarding of one table to the lock manager.
#include "fmdb/table_operation_lock/KTFMTableOperationLock.h"

#include <utility>

#include "fmdb/table_operation_lock/KTFMTableOperationLockManager.h"

// Passes one table's name, epoch and entry to the lock manager, which does the registering and
// waiting.
KTFMTableOperationLock::KTFMTableOperationLock(const std::string& table) : m_strTable(table) {
    KTFMTableOperationLockManager::instance()->registerTable(m_strTable, m_handle);
}

void KTFMTableOperationLock::swap(KTFMTableOperationLock& other) noexcept {
    m_strTable.swap(other.m_strTable);
    // The epoch has to travel with the name: release() passes both, so a guard that took over the
    // name alone would release without the epoch of the acquire that holds the table.
    std::swap(m_nEpoch, other.m_nEpoch);
    std::swap(m_handle, other.m_handle);
}

KTFMTableOperationLock::KTFMTableOperationLock(const KTFMTableOperationLock& other)
    : m_strTable(other.m_strTable) {}

KTFMTableOperationLock& KTFMTableOperationLock::operator=(const KTFMTableOperationLock& other) {
    m_strTable = other.m_strTable;
    m_handle = KTFMTableOperationLockManager::TableHandle();  // named another table's entry
    return *this;
}

int KTFMTableOperationLock::acquire() {
    return KTFMTableOperationLockManager::instance()->acquire(m_strTable, m_nEpoch, m_handle);
}
