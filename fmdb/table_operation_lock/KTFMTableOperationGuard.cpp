// KTFMTableOperationGuard: scoped acquisition of one table's operation lock.
#include "fmdb/table_operation_lock/KTFMTableOperationGuard.h"

#include "fmdb/table_operation_lock/KTFMTableOperationLock.h"

// The two constructors differ in the second argument: 1 makes the shared state delete the lock
// built here at its end, 0 leaves the caller's lock to the caller. Acquiring, releasing and the
// hand-over on a move all happen inside that state.
KTFMTableOperationGuard::KTFMTableOperationGuard(const std::string& table)
    : m_state(new KTFMTableOperationLock(table), 1) {}

KTFMTableOperationGuard::KTFMTableOperationGuard(KTFMTableOperationLock& lock)
    : m_state(&lock, 0) {}

KTFMTableOperationGuard::KTFMTableOperationGuard(KTFMTableOperationGuard&& other) noexcept =
    default;

KTFMTableOperationGuard& KTFMTableOperationGuard::operator=(
    KTFMTableOperationGuard&& other) noexcept = default;

KTFMTableOperationGuard::~KTFMTableOperationGuard() = default;

int KTFMTableOperationGuard::acquire() {
    return m_state.acquire();
}

int KTFMTableOperationGuard::release() {
    return m_state.release();
}
