// CTransGuard: begin, commit and roll back on a caller's pooled connection.
#include "fmdb/auto_transaction/CTransGuard.h"

#include "fmdb/common/FMDBTrace.h"
#include "fmdb/platform/host/DBTypes.h"
#include "fmdb/platform/sqlapi/SAException.h"

namespace Orvofmdb {

// Turns BEGIN, COMMIT and ROLLBACK on a borrowed connection into steps that log their failures
// instead of throwing them. Each step gets its connection through connection(), which reports a
// missing one as an SAException, so the same catch blocks handle it. commit_tran and the
// destructor share rollback() for undoing work. m_bInTrans links the calls: it is true from a
// successful BEGIN until a successful COMMIT or ROLLBACK.
CTransGuard::CTransGuard(SAPooledConnection* conn) : m_pConn(conn), m_bInTrans(false) {}

SAConnection* CTransGuard::connection() const {
    SAConnection* conn = m_pConn != nullptr ? m_pConn->ptr() : nullptr;
    if (conn == nullptr)
        throw SAException(SA_Library_Error, -1, "CTransGuard: no connection");
    return conn;
}

void CTransGuard::begin_tran() {
    try {
        if (!m_bInTrans) {
            connection()->BeginTrans();
            // Set only after BeginTrans has returned, so a failed begin leaves the guard idle and
            // a later call tries again.
            m_bInTrans = true;
        }
    } catch (SAException& e) {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB, "CTransGuard::begin_tran>> %s!",
                   DBExeptionToStr(e).c_str());
    }
}

bool CTransGuard::commit_tran() {
    try {
        connection()->Commit();
        m_bInTrans = false;
        return true;
    } catch (SAException& e) {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "CTransGuard::commit_tran>> %s!", DBExeptionToStr(e).c_str());
    }
    // The work did not reach the database; a transaction left open would take the caller's next
    // statements into work that can no longer commit.
    rollback();
    return false;
}

void CTransGuard::rollback() noexcept {
    try {
        SAConnection* conn = m_pConn != nullptr ? m_pConn->ptr() : nullptr;
        // The flag alone does not decide, because commit_tran also runs on work this guard never
        // began: with the flag false but the connection reporting an open transaction, the
        // rollback still goes ahead.
        if (!m_bInTrans && (conn == nullptr || !conn->isInTransaction()))
            return;
        connection()->Rollback();
        m_bInTrans = false;
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "CTransGuard::Rollback>>DB rollback!");
    } catch (SAException& e) {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "CTransGuard::Rollback>>DB rollback, %s!", DBExeptionToStr(e).c_str());
    } catch (...) {
    }
}

CTransGuard::~CTransGuard() {
    // A transaction begun elsewhere on the connection is left alone here, since only this guard's
    // own flag counts.
    if (m_bInTrans)
        rollback();
    m_pConn = nullptr;
}

}  // namespace Orvofmdb
