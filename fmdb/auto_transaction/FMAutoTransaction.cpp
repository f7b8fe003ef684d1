// FMAutoTransaction: taking a transaction from a host pool and giving it back.
#include "fmdb/auto_transaction/FMAutoTransaction.h"

#include <ace/Time_Value.h>

#include <utility>

#include "fmdb/common/FMDBTrace.h"
#include "fmdb/platform/host/DBTypes.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/table_operation_lock/TableLockOrder.h"

FMAutoTransaction::FMAutoTransaction(OrvoDBConnPool* pool, unsigned int timeout)
    : m_pTrans(nullptr), m_pPool(pool) {
    if (pool == nullptr) {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_CONN,
                   "FMAutoTransaction ::FMAutoTransaction poll is NUL");
        return;
    }
    if (Orvofmdb::firstConnectionAskedWhileHoldingATable()) {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_CONN,
                   "FMAutoTransaction ::FMAutoTransaction: this thread holds a table operation "
                   "lock while it asks the pool for a connection; threads that hold the pool's "
                   "connections and wait for that table can make it wait the whole time-out "
                   "(take the connection first, then the table lock; reported once per thread)");
    }
    try {
        if (timeout > 0) {
            // timeout seconds and 0 microseconds, set without the constructor's normalising.
            ACE_Time_Value wait;
            wait.sec(static_cast<time_t>(timeout));
            m_pTrans = pool->getTransaction(&wait);
        } else {
            m_pTrans = pool->getTransaction(nullptr);
        }
    } catch (SAException& e) {
        m_pTrans = nullptr;
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_CONN,
                   "FMAutoTransaction ::FMAutoTransaction:%s", DBExeptionToStr(e).c_str());
    }
}

// The exchange empties the source in the same step, so its destructor finds nothing to give back.
FMAutoTransaction::FMAutoTransaction(FMAutoTransaction&& other) noexcept
    : m_pTrans(std::exchange(other.m_pTrans, nullptr)), m_pPool(other.m_pPool) {}

FMAutoTransaction& FMAutoTransaction::operator=(FMAutoTransaction&& other) noexcept {
    // Without this test a self-assignment would give the transaction back and leave the object
    // empty.
    if (this != &other) {
        // Must run before m_pPool is replaced, because the old transaction belongs to the old
        // pool.
        release();
        m_pTrans = std::exchange(other.m_pTrans, nullptr);
        m_pPool = other.m_pPool;
    }
    return *this;
}

void FMAutoTransaction::throwNoTransaction() {
    SAException::throwUserException(-1, "FMAutoTransaction::getConn: not enough connections.");
}
