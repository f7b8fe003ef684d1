// CTransGuard: begin, commit and roll back on a caller's pooled connection.
#include "fmdb/auto_transaction/CTransGuard.h"

#include "fmdb/common/FMDBTrace.h"
#include "fmdb/platform/host/DBTypes.h"
#include "fmdb/platform/sqlapi/SAException.h"

namespace Orvofmdb {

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
            m_bInTrans = true;
        }
    } catch (SAException& e) {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB, "CTransGuard::begin_tran>> %s!",
                   DBExeptionToStr(e).c_str());
    }
}

void CTransGuard::commit_tran() {
    try {
        connection()->Commit();
        m_bInTrans = false;
    } catch (SAException& e) {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "CTransGuard::commit_tran>> %s!", DBExeptionToStr(e).c_str());
    }
}

CTransGuard::~CTransGuard() {
    if (m_bInTrans) {
        try {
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
    m_pConn = nullptr;
}

}  // namespace Orvofmdb
