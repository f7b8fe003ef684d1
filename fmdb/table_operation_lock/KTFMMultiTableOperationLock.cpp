// KTFMMultiTableOperationLock: registration and forwarding of a set of tables to the lock manager.
#include "fmdb/table_operation_lock/KTFMMultiTableOperationLock.h"

#include "fmdb/table_operation_lock/KTFMTableOperationLockManager.h"

// Keeps its own copy of the names, so the caller's list may change or go afterwards, and registers
// them before any acquire(), since unregistered names are skipped.
KTFMMultiTableOperationLock::KTFMMultiTableOperationLock(const std::list<std::string>& tables)
    : m_listTables(tables) {
    KTFMTableOperationLockManager::instance()->registerTable(m_listTables);
}

// Copies the names only: the epoch of an acquisition stays with the other lock, and nothing is
// registered again.
KTFMMultiTableOperationLock::KTFMMultiTableOperationLock(const KTFMMultiTableOperationLock& other)
    : m_listTables(other.m_listTables) {}

KTFMMultiTableOperationLock& KTFMMultiTableOperationLock::operator=(
    const KTFMMultiTableOperationLock& other) {
    m_listTables = other.m_listTables;
    return *this;
}

int KTFMMultiTableOperationLock::acquire() {
    return KTFMTableOperationLockManager::instance()->acquire(m_listTables, m_nEpoch);
}

int KTFMMultiTableOperationLock::release() {
    // Saved before the member is cleared: with m_nEpoch 7, the first release passes 7 and an
    // immediate second one passes 0.
    const unsigned long epoch = m_nEpoch;
    m_nEpoch = 0;
    return KTFMTableOperationLockManager::instance()->release(m_listTables, epoch);
}
