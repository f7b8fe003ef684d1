// KTFMTableOperationGuard: scoped acquisition of one table's operation lock.
#include "fmdb/table_operation_lock/KTFMTableOperationGuard.h"

#include "fmdb/table_operation_lock/KTFMTableOperationLock.h"

// Ties one table's lock to the lifetime of a guard. A guard built from a name points m_state at
// its own member m_ownLock, so the ownership flag is 0, and a move has to repoint the state as
// well as hand it over.
KTFMTableOperationGuard::KTFMTableOperationGuard(const std::string& table)
    : m_ownLock(table, KTFMTableOperationLock::SUnregistered()),
      m_state(&m_ownLock, 0, m_ownLock.registerAndAcquire()) {}

KTFMTableOperationGuard::KTFMTableOperationGuard(KTFMTableOperationLock& lock)
    : m_ownLock(KTFMTableOperationLock::SUnregistered()), m_state(&lock, 0) {}

KTFMTableOperationGuard::KTFMTableOperationGuard(KTFMTableOperationGuard&& other) noexcept
    : m_ownLock(KTFMTableOperationLock::SUnregistered()), m_state(std::move(other.m_state)) {
    takeOwnLockFrom(other);
}

KTFMTableOperationGuard& KTFMTableOperationGuard::operator=(
    KTFMTableOperationGuard&& other) noexcept {
    if (this != &other) {
        m_state = std::move(other.m_state);  // releases what this guard held, through its lock
        takeOwnLockFrom(other);
    }
    return *this;
}

void KTFMTableOperationGuard::takeOwnLockFrom(KTFMTableOperationGuard& other) noexcept {
    // True only when the source was built from a name; a caller's lock stays where it is, and its
    // address remains valid after the move.
    if (m_state.lock() == &other.m_ownLock) {
        m_ownLock.swap(other.m_ownLock);
        m_state.moveLockTo(&m_ownLock);
    }
}

int KTFMTableOperationGuard::acquire() {
    return m_state.acquire();
}

int KTFMTableOperationGuard::release() {
    return m_state.release();
}
