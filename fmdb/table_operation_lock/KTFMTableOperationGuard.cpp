// KTFMTableOperationGuard: scoped acquisition of one table's operation lock.
#include "fmdb/table_operation_lock/KTFMTableOperationGuard.h"

#include "fmdb/table_operation_lock/KTFMTableOperationLock.h"

namespace {

// The guard's own lock of table, registered and acquired in one call of the manager.
OperationGuardState<KTFMTableOperationLock> ownAcquiredLock(const std::string& table) {
    int locked = 0;
    KTFMTableOperationLock* lock = KTFMTableOperationLock::newAcquired(table, locked);
    return OperationGuardState<KTFMTableOperationLock>(lock, 1, locked);
}

}  // namespace

KTFMTableOperationGuard::KTFMTableOperationGuard(const std::string& table)
    : m_state(ownAcquiredLock(table)) {}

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
