// CDBMaintain: the process-wide maintainer of the alarm database: its connection parameters,
// its client type and the host connection pool opened for it.
#pragma once

#include <ace/Thread_Mutex.h>

#include <atomic>
#include <string>

#include "fmdb/FMDBExport.h"
#include "fmdb/db_maintain/CFMDBConnectParams.h"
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
    OrvoDBConnPool* GetDBPool();
    // The pool's data source, or null without a pool.
    SADataSource* GetDatabaseRef() const;
    // Transactions in use, or 0 (and a log line) without a pool.
    unsigned int GetConnectionCount();
    SAClient_t getDBType() const;
    // Seconds a caller waits for a pooled transaction.
    unsigned int getConnPoolTimeOut();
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
    // The plain password is encrypted into the record and wiped from every buffer here.
    static int getDBInitPara(CFMDBConnectParams& params);

private:
    CDBMaintain();
    ~CDBMaintain();

    static int getDBServerInfo(const std::string& dbName, CFMDBConnectParams& params);
    // The body of Init, run under m_initMutex.
    int initLocked(unsigned int count);
    // Opens the pool from the record; runs inside Init under m_initMutex.
    int connDatabase();

    CFMDBConnectParams m_stAlarmDBParams;            // guarded by m_paramsMutex
    std::atomic<OrvoDBConnPool*> m_pConnectionPool;  // the host's; never released here
    std::atomic<SAClient_t> m_eDBType;
    std::atomic<int> m_iSybaseVersion;  // 0 until the server has been asked
    mutable ACE_Thread_Mutex m_paramsMutex;
    ACE_Thread_Mutex m_initMutex;

    static std::atomic<CDBMaintain*> m_pInstance;
    static ACE_Thread_Mutex m_instMutex;
};

}  // namespace Orvofmdb
