// KTFMMultiTableOperationGuard: scoped all-or-nothing acquisition of a set of tables.
#include "fmdb/table_operation_lock/KTFMMultiTableOperationGuard.h"

#include "fmdb/table_operation_lock/KTFMMultiTableOperationLock.h"

KTFMMultiTableOperationGuard::KTFMMultiTableOperationGuard(const std::list<std::string>& tables)
    : m_pLock(new KTFMMultiTableOperationLock(tables)), m_iOwner(1), m_iLocked(0) {
    m_iLocked = m_pLock->acquire();
}

KTFMMultiTableOperationGuard::KTFMMultiTableOperationGuard(KTFMMultiTableOperationLock& lock)
    : m_pLock(&lock), m_iOwner(0), m_iLocked(0) {
    m_iLocked = m_pLock->acquire();
}

KTFMMultiTableOperationGuard::KTFMMultiTableOperationGuard(
    KTFMMultiTableOperationGuard&& other) noexcept
    : m_pLock(other.m_pLock), m_iOwner(other.m_iOwner), m_iLocked(other.m_iLocked) {
    other.m_pLock = nullptr;
    other.m_iOwner = 0;
    other.m_iLocked = 0;
}

KTFMMultiTableOperationGuard& KTFMMultiTableOperationGuard::operator=(
    KTFMMultiTableOperationGuard&& other) noexcept {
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

KTFMMultiTableOperationGuard::~KTFMMultiTableOperationGuard() {
    reset();
}

int KTFMMultiTableOperationGuard::acquire() {
    if (m_iLocked == 1) {
        return m_iLocked;
    }
    m_iLocked = m_pLock != nullptr ? m_pLock->acquire() : 0;
    return m_iLocked;
}

int KTFMMultiTableOperationGuard::release() {
    if (m_iLocked != 1) {
        return 0;
    }
    m_iLocked = 0;
    return m_pLock->release();
}

void KTFMMultiTableOperationGuard::reset() noexcept {
    release();
    if (m_iOwner == 1 && m_pLock != nullptr) {
        delete m_pLock;
    }
    m_pLock = nullptr;
    m_iOwner = 0;
}
