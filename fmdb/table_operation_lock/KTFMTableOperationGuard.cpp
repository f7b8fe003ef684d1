// KTFMTableOperationGuard: scoped acquisition of one table's operation lock.
#include "fmdb/table_operation_lock/KTFMTableOperationGuard.h"

#include "fmdb/table_operation_lock/KTFMTableOperationLock.h"

KTFMTableOperationGuard::KTFMTableOperationGuard(const std::string& table)
    : m_pLock(new KTFMTableOperationLock(table)), m_iOwner(1), m_iLocked(0) {
    m_iLocked = m_pLock->acquire();
}

KTFMTableOperationGuard::KTFMTableOperationGuard(KTFMTableOperationLock& lock)
    : m_pLock(&lock), m_iOwner(0), m_iLocked(0) {
    m_iLocked = m_pLock->acquire();
}

KTFMTableOperationGuard::KTFMTableOperationGuard(KTFMTableOperationGuard&& other) noexcept
    : m_pLock(other.m_pLock), m_iOwner(other.m_iOwner), m_iLocked(other.m_iLocked) {
    other.m_pLock = nullptr;
    other.m_iOwner = 0;
    other.m_iLocked = 0;
}

KTFMTableOperationGuard& KTFMTableOperationGuard::operator=(
    KTFMTableOperationGuard&& other) noexcept {
    if (this != &other) {
        reset();
        m_pLock = other.m_pLock;
        m_iOwner = other.m_iOwner;
        m_iLocked = other.m_iLocked;
        other.m_pLock = nullptr;
        other.m_iOwner = 0;
        other.m_iLocked = 0;
    }
    return *this;
}

KTFMTableOperationGuard::~KTFMTableOperationGuard() {
    reset();
}

int KTFMTableOperationGuard::acquire() {
    if (m_iLocked == 1) {
        return m_iLocked;
    }
    m_iLocked = m_pLock != nullptr ? m_pLock->acquire() : 0;
    return m_iLocked;
}

int KTFMTableOperationGuard::release() {
    if (m_iLocked != 1) {
        return 0;
    }
    m_iLocked = 0;
    return m_pLock->release();
}

void KTFMTableOperationGuard::reset() noexcept {
    release();
    if (m_iOwner == 1 && m_pLock != nullptr) {
        delete m_pLock;
    }
    m_pLock = nullptr;
    m_iOwner = 0;
}
