// CFMDBConnectParams: the connection parameters of the alarm database, as read from the host's
// settings service and system configuration.
#pragma once

#include <string>

#include "fmdb/FMDBExport.h"

namespace Orvofmdb {

// Which holders a table operation lock orders: the threads of this process (process, the
// default), or every holder on every host sharing the database server (database; on an embedded
// SQLite file the engine's write lock already orders processes, so there it acts as process).
enum ETableLockScope { TABLE_LOCK_SCOPE_PROCESS = 0, TABLE_LOCK_SCOPE_DATABASE = 1 };

// A plain record copied by value, field by field. m_strPassword never holds the plain password:
// it holds the host cipher's output, which decrypts only in the process that encrypted it.
struct FMDB_EXPORT CFMDBConnectParams {
    std::string m_strServiceName;            // server entry "serviceName" (SQLite: the file path)
    std::string m_strDBLib;                  // server entry "lib"; only logged
    std::string m_strUserName;               // server entry "user"
    std::string m_strPassword;               // server entry "password", encrypted
    std::string m_strDBName;                 // the database name of the configured section
    std::string m_strDBType;                 // server entry "type"; gives the client type
    std::string m_strLocalDBServerName;      // the system's local database server name
    std::string m_strServerName;             // server entry "serverName"
    std::string m_strServerPort;             // server entry "serverPort", as text
    unsigned int m_nInitConnections = 1;     // "minconnection"
    unsigned int m_nKeepConnections = 1;     // "keepconnection"
    unsigned int m_nMaxConnections = 3;      // "connection" + 10
    unsigned int m_nTimeout = 600;           // "timeout", seconds: idle time of surplus connections
    unsigned int m_nConnPoolTimeout = 1800;  // "connpooltimeout", seconds: wait for a transaction
    ETableLockScope m_eTableLockScope = TABLE_LOCK_SCOPE_PROCESS;  // "tableLockScope"
};

}  // namespace Orvofmdb
