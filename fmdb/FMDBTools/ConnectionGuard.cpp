// The connection guard of every database operation: CFMConnectionGuard.
#include "fmdb/FMDBTools/CFMConnectionGuard.h"

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/common/FMDBTrace.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"

namespace Orvofmdb {
namespace {

// The lines of a failed step, one function a step. Kept out of the constructor, whose path
// without failure is run by every database operation; a null operation name reads as "".
[[gnu::cold]] void traceInitFailure(EFMConnectionGuardForm form, const char* operationName) {
    // The void form passes this pointer to a %s conversion, where null would be undefined
    // behaviour; the other two forms ignore the name.
    if (operationName == nullptr)
        operationName = "";
    switch (form) {
        case FMDB_CONNECTION_GUARD:
            FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                       "FMDB_CONNECTION_GUARD Get database connection fail!");
            break;
        case FMDB_GET_DB_CONNECTION_AND_GUARD:
            FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                       "FMDB_GET_DB_CONNECTION_AND_GUARD init database connection fail !");
            break;
        case FMDB_CONNECTION_GUARD_ERR_RETURN_VOID:
            FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                       "%s:FMDB_CONNECTION_GUARD_ERR_RETURN_VOID get database connection fail!",
                       operationName);
            break;
    }
}

[[gnu::cold]] void traceConnectionException(EFMConnectionGuardForm form, const char* operationName,
                                            SAException& e) {
    // Needed for more than the %s below: showDBErrMsg takes a std::string, and building one from a
    // null pointer is undefined.
    if (operationName == nullptr)
        operationName = "";
    switch (form) {
        case FMDB_CONNECTION_GUARD:
            FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                       "Get database connection throw SAException!");
            CFMDBTools::showDBErrMsg(e, "FMDB_CONNECTION_GUARD");
            break;
        case FMDB_GET_DB_CONNECTION_AND_GUARD:
            FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                       "Get database throw SAException!");
            CFMDBTools::showDBErrMsg(e, "FMDB_GET_DB_CONNECTION_AND_GUARD");
            break;
        case FMDB_CONNECTION_GUARD_ERR_RETURN_VOID:
            FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                       "%s: get database throw SAException!", operationName);
            CFMDBTools::showDBErrMsg(e, operationName);
            break;
    }
}

[[gnu::cold]] void traceNotConnected(EFMConnectionGuardForm form, const char* operationName) {
    if (operationName == nullptr)
        operationName = "";
    // Only the void form prints the operation name; the other two share one text, so their log
    // lines do not tell them apart.
    if (form == FMDB_CONNECTION_GUARD_ERR_RETURN_VOID) {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "%s: get database connection fail!", operationName);
    } else {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "Get database connection fail!");
    }
}

}  // namespace

// Reverse order of taking: the connection handle, the transaction, then the thread count (which
// a limiter counts out once, however often it is released).
void CFMConnectionGuard::giveBack() {
    // The pointer goes back to the guard's own handle before the transaction ends, so it is not
    // left pointing at what getConnPtr returned.
    m_pConnection = &m_ownConnection;
    m_ownConnection = SAPooledConnection();
    m_transaction.reset();
    m_limiter.Release();
}

// Takes the thread count first, then the pool, the transaction and its connection. Each failure
// handled here traces its step, calls giveBack and returns, so the object is still constructed and
// the caller must test it before using ptr().
CFMConnectionGuard::CFMConnectionGuard(EFMConnectionGuardForm form, const char* file,
                                       std::size_t fileLength, long line, const char* operationName)
    : m_limiter(file, fileLength, line) {
    CDBMaintain* maintainer = m_maintainer.get();
    OrvoDBConnPool* pool = maintainer->GetDBPool();
    if (pool == nullptr) {
        if (maintainer->Init(5) != kFMDBSuccess) {
            traceInitFailure(form, operationName);
            // No transaction has been made yet, so its reset does nothing here; what matters is
            // returning the thread count.
            giveBack();
            return;
        }
        // The pointer read before Init was null, so it has to be fetched again.
        pool = maintainer->GetDBPool();
    }

    m_transaction.emplace(pool, maintainer->getConnPoolTimeOut());
    try {
        m_pConnection = m_transaction->getConnPtr();
    } catch (SAException& e) {
        // The exception ends here, so the catch block and retry of a caller such as ExecuteSQL are
        // not reached; it sees a failed guard and returns at once.
        traceConnectionException(form, operationName, e);
        giveBack();
        return;
    }

    SAConnection* connection = m_pConnection->ptr();
    // The null test must come first, since isConnected is called through the pointer.
    if (connection == nullptr || !connection->isConnected()) {
        traceNotConnected(form, operationName);
        giveBack();
        return;
    }
    // Reached only when all steps succeeded; each failure path returns before it.
    m_bConnected = true;
}

}  // namespace Orvofmdb
