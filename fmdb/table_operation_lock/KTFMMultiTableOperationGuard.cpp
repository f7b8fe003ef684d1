// KTFMMultiTableOperationGuard: scoped all-or-nothing acquisition of a set of tables.
#include "fmdb/table_operation_lock/KTFMMultiTableOperationGuard.h"

#include "fmdb/table_operation_lock/KTFMMultiTableOperationLock.h"

// The guard forwards to m_state, which pairs a lock pointer with an ownership flag; the 1 passed
// here marks the new lock as the guard's own to delete.
KTFMMultiTableOperationGuard::KTFMMultiTableOperationGuard(const std::list<std::string>& tables)
    : m_state(new KTFMMultiTableOperationLock(tables), 1) {}

// The 0 leaves deletion to the caller.
KTFMMultiTableOperationGuard::KTFMMultiTableOperationGuard(KTFMMultiTableOperationLock& lock)
    : m_state(&lock, 0) {}

KTFMMultiTableOperationGuard::KTFMMultiTableOperationGuard(
    KTFMMultiTableOperationGuard&& other) noexcept = default;

KTFMMultiTableOperationGuard& KTFMMultiTableOperationGuard::operator=(
    KTFMMultiTableOperationGuard&& other) noexcept = default;

// Defaulted here because the header only forward-declares the lock, and deleting an owned one
// needs its complete type.
KTFMMultiTableOperationGuard::~KTFMMultiTableOperationGuard() = default;

int KTFMMultiTableOperationGuard::acquire() {
    return m_state.acquire();
}

int KTFMMultiTableOperationGuard::release() {
    return m_state.release();
}
