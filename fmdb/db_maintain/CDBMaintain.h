// CDBMaintain: the process-wide maintainer of the alarm database: its connection parameters,
// its client type and the host connection pool opened for it.
#pragma once

#include <ace/Thread_Mutex.h>

#include <atomic>
#include <string>

#include "fmdb/FMDBExport.h"
#include "fmdb/db_maintain/CFMDBConnectParams.h"
#include "fmdb/platform/host/FuncTraceWrapper.h"
#include "fmdb/platform/host/OrvoDBConnPool.h"
#include "fmdb/platform/sqlapi/SAConnection.h"
#include "fmdb/platform/sqlapi/SADataSource.h"
#include "fmdb/platform/sqlapi/SAEnums.h"
#include "fmdb/platform/sqlapi/SAField.h"

namespace Orvofmdb {

// The singleton is made by the first instance() and deleted by destroy(); m_instMutex
// serialises both (creation is double-checked). The pool belongs to the host's pool manager:
// this class never closes it, and destroy() leaves it open.
//
// destroy() while the instance is in use: the library's own paths hold the instance through a
// CDBMaintainHold for as long as they use it. destroy() unpublishes the instance at once (the
// next instance() makes a fresh one) and frees it when the last hold ends, so no path of the
// library uses a freed instance. A caller that keeps the bare pointer of instance() across a
// destroy() of another thread has no such protection: hold it with a CDBMaintainHold instead.
//
// Client type before the first Init: SA_Client_NotSpecified, so the Oracle- and Sybase-only
// branches stay off until the configuration has named the database type.
//
// Init serialises: concurrent calls (the first database operations of several threads) run one
// after the other on m_initMutex, each reading the configuration again and asking the pool
// manager, which hands every one of them the same pool for the same configuration. The record is
// guarded by m_paramsMutex (held only to copy it in or out, never while the pool opens), so the
// accessors may run on any thread while Init runs; the pool pointer, the client type and the
// version cache are atomics.
//
// Results: 33000 success, 33002 failure, 33201 the pool manager gave no pool, 33720 an
// SAException while opening the pool. Only SetClobField and GetClobField let an SAException out.
class CDBMaintainHold;

class FMDB_EXPORT CDBMaintain {
public:
    static CDBMaintain* instance();
    // Deletes the instance; the next instance() makes a fresh one without a pool.
    static void destroy();

    // Copies the record, the pool pointer, the client type and the version cache.
    CDBMaintain(const CDBMaintain& other);
    CDBMaintain& operator=(const CDBMaintain& other);

    // Reads the configuration and opens the pool; a non-zero count replaces the configured
    // maximum number of connections. Does not look whether a pool exists: a successful call
    // replaces the pointer; 33002 and 33720 keep an earlier pool, 33201 leaves none. A pool size
    // beyond what the process can open is refused by the pool manager (33201). Throws nothing:
    // running out of memory gives 33002 and a line.
    int Init(unsigned int count);

    CFMDBConnectParams getAlarmDBParams() const;
    // Null before a successful Init.
    OrvoDBConnPool* GetDBPool() { return m_pConnectionPool; }
    // The pool's data source, or null without a pool.
    SADataSource* GetDatabaseRef() const;
    // Transactions in use, or 0 (and a log line) without a pool.
    unsigned int GetConnectionCount();
    SAClient_t getDBType() const;
    // The table lock scope of the last Init that read the configuration; process before that.
    ETableLockScope getTableLockScope() const { return m_eTableLockScope; }
    // The scope in force for the table locks, which ask on every acquire: database only when a
    // maintainer exists whose last Init read tableLockScope = database and which holds a pool of
    // the PostgreSQL client (an embedded file's write lock already orders processes); process
    // otherwise. Neither creates the maintainer nor traces.
    static ETableLockScope tableLockScopeInForce();
    // Seconds a caller waits for a pooled transaction.
    unsigned int getConnPoolTimeOut() { return m_nConnPoolTimeout; }
    // The database name and "." on Oracle, ".." otherwise (database..table).
    std::string getFullTblNamePre();

    // Asks the server with "select @@version": version 1 Sybase 12, 2 Sybase 15, 3 Sybase 12.5;
    // 33002 with version 2 when the query fails or the text names none of them.
    int getSybaseVersion(SAConnection* conn, int& version);
    // True for a Sybase server older than 15. The server is asked once per instance; a failed
    // query counts as 15 and is not repeated. Other client types ask nothing.
    bool isSybaseLowerVersion(SAConnection* conn);

    // Oracle: puts the field into piecewise large-object reading; otherwise nothing.
    void SetClobField(SAField& field);
    // Oracle and not NULL: appends the value to text in pieces of 65535 bytes. Otherwise text
    // is replaced by the value. SAException passes to the caller.
    void GetClobField(SAField& field, std::string& text);
    // Piece callback of GetClobField: appends the piece, up to its first zero byte, to the
    // std::string that target points at. Does nothing for a null buffer or target or length 0.
    static void ReadCLobBuffer(SAPieceType_t pieceType, void* buffer, unsigned int length,
                               unsigned int blobSize, void* target);

    // Fills params from the settings service and the system configuration; 33000 or 33002.
    // "tableLockScope" is "process" (also when missing or empty) or "database", in any case;
    // another value is refused with a line and 33002, since a misspelt scope taken silently as
    // process would leave the processes unordered.
    // The plain password is encrypted into the record and wiped from every buffer here.
    static int getDBInitPara(CFMDBConnectParams& params);

private:
    friend class CDBMaintainHold;

    CDBMaintain();
    ~CDBMaintain();

    static int getDBServerInfo(const std::string& dbName, CFMDBConnectParams& params);
    // The body of Init, run under m_initMutex.
    int initLocked(unsigned int count);
    // Opens the pool from the record; runs inside Init under m_initMutex.
    int connDatabase();
    // Sets m_eScopeInForce from this instance when it is the singleton.
    void publishScopeInForce();

    CFMDBConnectParams m_stAlarmDBParams;  // guarded by m_paramsMutex
    // A copy of the record's connection-pool time-out, written with the record under
    // m_paramsMutex: every guarded operation reads it, without taking the mutex.
    std::atomic<unsigned int> m_nConnPoolTimeout;
    std::atomic<OrvoDBConnPool*> m_pConnectionPool;  // the host's; never released here
    std::atomic<SAClient_t> m_eDBType;
    std::atomic<ETableLockScope> m_eTableLockScope;
    std::atomic<int> m_iSybaseVersion;  // 0 until the server has been asked
    mutable ACE_Thread_Mutex m_paramsMutex;
    ACE_Thread_Mutex m_initMutex;
    // Twice the number of holds, plus 1 once destroy() has unpublished the instance; whoever
    // brings it to 1 (destroy without holds, or the last hold after destroy) frees the instance.
    std::atomic<unsigned long> m_nHoldState;

    static std::atomic<CDBMaintain*> m_pInstance;
    static ACE_Thread_Mutex m_instMutex;
    // Holds between reading m_pInstance and counting themselves in its m_nHoldState: a
    // CDBMaintainHold takes no mutex, and destroy() waits for this to come to 0 before it may
    // free the instance it unpublished.
    static std::atomic<unsigned long> m_nHoldsEntering;
    // What tableLockScopeInForce answers: set by the singleton's Init once it has its pool, back
    // to process when destroy() unpublishes it.
    static std::atomic<ETableLockScope> m_eScopeInForce;
};

// A counted hold on the maintainer singleton: the current instance (made when there is none, as
// instance() does), kept from being freed by destroy() until the hold ends. Built on the stack
// by the library's own paths; belongs to one thread; not copyable. Traced as instance() is.
//
// The published instance is counted without m_instMutex: between reading the pointer and
// counting the hold, the thread is counted in m_nHoldsEntering, which destroy() waits for after
// unpublishing, so the instance cannot be freed in that gap. Inline while an instance exists (all
// but the first hold of a process and the first after a destroy()): every guarded operation
// takes one.
class FMDB_EXPORT CDBMaintainHold {
public:
    CDBMaintainHold() {
        FuncTraceWrapper trace(kTraceModule, "CDBMaintain::instance");
        CDBMaintain::m_nHoldsEntering.fetch_add(1, std::memory_order_seq_cst);
        CDBMaintain* maintainer = CDBMaintain::m_pInstance.load(std::memory_order_seq_cst);
        if (maintainer != nullptr)
            maintainer->m_nHoldState.fetch_add(2, std::memory_order_relaxed);
        CDBMaintain::m_nHoldsEntering.fetch_sub(1, std::memory_order_release);
        m_pMaintainer = maintainer != nullptr ? maintainer : holdNewInstance();
    }
    ~CDBMaintainHold() {
        // 3: this was the last hold of an instance that destroy() has unpublished.
        if (m_pMaintainer->m_nHoldState.fetch_sub(2, std::memory_order_acq_rel) == 3)
            freeUnpublished(m_pMaintainer);
    }
    CDBMaintainHold(const CDBMaintainHold&) = delete;
    CDBMaintainHold& operator=(const CDBMaintainHold&) = delete;

    CDBMaintain* get() const { return m_pMaintainer; }
    CDBMaintain* operator->() const { return m_pMaintainer; }

private:
    // The trace module of the library's own lines, FMDB_TRACE_MODULE_FMDB (internal to the
    // library; CDBMaintain.cpp checks that the two agree).
    static constexpr int kTraceModule = 16;

    // No instance was published: the one made now (or by another thread meanwhile), held.
    static CDBMaintain* holdNewInstance();
    static void freeUnpublished(CDBMaintain* maintainer);

    CDBMaintain* m_pMaintainer;
};

}  // namespace Orvofmdb
